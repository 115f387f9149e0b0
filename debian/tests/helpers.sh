# Shared by the tests of the installed packages (debian/tests/control):
# where the installed filter lies, and a build of the tree's test programs.
# Sourced from the source tree's top folder.

fail() { echo "FAIL: $*" >&2; exit 1; }
ok() { echo "ok: $*"; }

work=${AUTOPKGTEST_TMP:-$(mktemp -d)}
# The installed filter, from the package's own list of files.
filter=$(dpkg -L libvs-rfx | grep '/libvs_rfx\.so$') || fail "libvs-rfx holds no libvs_rfx.so"
filterdir=$(dirname "$filter")
case "$filterdir" in
    /usr/lib/*/vs-rfx) ;;
    *) fail "the filter lies in $filterdir, not in a folder of its own" ;;
esac

# build_test_programs TARGET...: the tree's TARGETs built in $work/build (the
# sample database, the test writer, ...). Only these; nothing of the tree is
# installed or used in place of the packages.
build_test_programs() {
    cmake -S . -B "$work/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DRFX_BENCH=OFF \
        -DPython3_EXECUTABLE=/usr/bin/python3 > "$work/configure.log" 2>&1 ||
        { cat "$work/configure.log"; fail "the tree's test programs cannot be configured"; }
    cmake --build "$work/build" --target "$@" > "$work/build.log" 2>&1 ||
        { cat "$work/build.log"; fail "the tree's test programs do not build"; }
}
