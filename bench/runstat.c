/*
 * runstat - runs one command and reports its wall time and peak resident
 * size, for the side-by-side timing script.
 *
 * Usage: runstat REPORT COMMAND [ARG...]
 *
 * COMMAND inherits runstat's standard streams. When it has ended, REPORT
 * receives one line "SECONDS PEAK_KIB STATUS". A small launcher is needed
 * because the kernel counts, in a child's peak resident size, the memory of
 * the process it was forked from before it executed the command: forked from
 * an interpreter, even `true` would report the interpreter's size. Forked
 * from this program, the floor is its own few hundred KiB. Exit status:
 * COMMAND's, or 127 when it could not be started, 2 for bad usage.
 */
#define _GNU_SOURCE
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static double seconds_between(const struct timespec *a, const struct timespec *b) {
    return (double)(b->tv_sec - a->tv_sec) + (double)(b->tv_nsec - a->tv_nsec) / 1e9;
}

static int exit_code(int status) {
    if (WIFEXITED(status)) {
        return WEXITSTATUS(status);
    }
    return 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}

int main(int argc, char **argv) {
    if (argc < 3) {
        fprintf(stderr, "usage: runstat REPORT COMMAND [ARG...]\n");
        return 2;
    }
    FILE *report = fopen(argv[1], "w");
    if (report == NULL) {
        fprintf(stderr, "runstat: cannot write '%s': %s\n", argv[1], strerror(errno));
        return 2;
    }
    struct timespec start, end;
    clock_gettime(CLOCK_MONOTONIC, &start);
    pid_t child = fork();
    if (child < 0) {
        fprintf(stderr, "runstat: fork: %s\n", strerror(errno));
        return 127;
    }
    if (child == 0) {
        execvp(argv[2], argv + 2);
        fprintf(stderr, "runstat: cannot run '%s': %s\n", argv[2], strerror(errno));
        _exit(127);
    }
    int status = 0;
    struct rusage usage;
    while (wait4(child, &status, 0, &usage) < 0) {
        if (errno != EINTR) {
            fprintf(stderr, "runstat: wait: %s\n", strerror(errno));
            return 127;
        }
    }
    clock_gettime(CLOCK_MONOTONIC, &end);
    const int code = exit_code(status);
    fprintf(report, "%.6f %ld %d\n", seconds_between(&start, &end), usage.ru_maxrss, code);
    if (fclose(report) != 0) {
        fprintf(stderr, "runstat: cannot write '%s'\n", argv[1]);
        return 2;
    }
    return code;
}
