#!/usr/bin/env bash
# Installs the Debian packages a make target needs and this machine lacks, and
# says which. `make demo` (and every build) asks for `build`, `make package`
# for `package`, `make test` and .ci/run for `test`, the whole list.
#
# Usage: tools/install-deps.sh [build|package|web|test]     (default: test)
#
# Nothing is printed when nothing is missing. As root the missing packages are
# installed with apt-get; otherwise the apt-get command is printed and the
# script fails, so that nothing is built half-equipped. On a machine without
# dpkg, or with RFX_NO_INSTALL_DEPS=1, it does nothing.
set -euo pipefail

# What the build needs: compilers and CMake, SQLite's library for rfxdump,
# GoogleTest and Google Benchmark (the default build has tests and
# benchmarks), Python and pybind11 for the Python module, zlib and, on the
# architectures Debian builds it for (debian/control's list), ISA-L (igzip)
# to deflate rfxdump's workbooks; elsewhere rfxdump deflates with zlib alone.
build=(cmake ninja-build g++ make libsqlite3-dev googletest libgtest-dev libgmock-dev
       libbenchmark-dev python3 python3-dev pybind11-dev zlib1g-dev)
case "$(dpkg --print-architecture 2> /dev/null || true)" in
    amd64 | arm64) build+=(libisal-dev) ;;
esac
# What `make package` adds: Debian's packaging tools (dpkg-buildpackage,
# debhelper, dh-python), the Python build backend the packages use, and what
# the package build's run of the suite needs (debian/control's <!nocheck>
# Build-Depends: the sqlite3 shell, pytest, numpy, pandas, openpyxl).
package=(dpkg-dev debhelper dh-python python3-skbuild python3-build python3-venv
         python3-setuptools sqlite3 python3-pytest python3-numpy python3-pandas
         python3-openpyxl)
# What the tests add (to package's, which has the sqlite3 shell, pytest,
# pandas, numpy and openpyxl the suite needs): clang and its sanitizer and
# fuzzer runtimes, binutils for the exported-name checks, pkg-config and the
# man page renderer for the installed-tree check.
# lintian for the packages, the 32-bit compilers, emscripten for the web
# viewer and chromium and firefox-esr to test it in; LibreOffice Calc and
# Gnumeric to open the workbooks as a spreadsheet user does; llvm's tools
# for make coverage; mypy to check reflexdb's type hints as a user's type
# checker sees them.
test=(clang libclang-rt-14-dev llvm binutils pkg-config man-db groff-base lintian g++-multilib
      emscripten chromium firefox-esr libreoffice-calc-nogui gnumeric python3-mypy)

# What `make web` adds for the viewer page: emscripten (the browser and
# Node.js come with the tests).
web=(emscripten)

case "${1:-test}" in
    build) wanted=("${build[@]}") ;;
    web) wanted=("${build[@]}" "${web[@]}") ;;
    package) wanted=("${build[@]}" "${package[@]}") ;;
    test) wanted=("${build[@]}" "${package[@]}" "${test[@]}") ;;
    *) echo "usage: $0 [build|package|web|test]" >&2; exit 2 ;;
esac

[ "${RFX_NO_INSTALL_DEPS:-0}" = 1 ] && exit 0
if ! command -v dpkg-query > /dev/null; then
    echo "install-deps: not a Debian system; make sure these are installed: ${wanted[*]}" >&2
    exit 0
fi

missing=()
for p in "${wanted[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2> /dev/null | grep -q "install ok installed" ||
        missing+=("$p")
done
# The browser tests need Node.js and npm. A machine may have them from
# elsewhere than Debian (a newer Node with its own npm); asking apt for
# Debian's npm there would conflict, so only a missing command is installed.
if [ "${1:-test}" = test ]; then
    command -v node > /dev/null || missing+=(nodejs)
    command -v npm > /dev/null || missing+=(npm)
fi
[ ${#missing[@]} -eq 0 ] && exit 0

command="apt-get install -y --no-install-recommends ${missing[*]}"
if [ "$(id -u)" -ne 0 ]; then
    echo "install-deps: these Debian packages are missing: ${missing[*]}" >&2
    echo "install them as root, then run make again:" >&2
    echo "  sudo apt-get update && sudo $command" >&2
    exit 1
fi
echo "install-deps: installing ${missing[*]}" >&2
export DEBIAN_FRONTEND=noninteractive
# apt's own lines go to standard error, so that `make demo` prints only its table.
apt-get update -qq >&2
apt-get install -y -qq --no-install-recommends "${missing[@]}" >&2
