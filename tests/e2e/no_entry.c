/* no_entry.c - a shared library that is not a filter: it lacks VwGetRtns, so
 * rfxdump must refuse it with a clear message. */
int rfx_not_a_filter(void) {
    return 0;
}
