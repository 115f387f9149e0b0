# A thin front over CMake. `make demo` prints the bundled sample database as a
# table; `make test` builds everything and runs the whole suite: the ordinary
# build (with the checks of the installed tree, pip's install and the Debian
# packages), the sanitizer build, the fuzz smoke runs and the 32-bit build.
# Each first installs the Debian packages it needs and the machine lacks
# (tools/install-deps.sh).
BUILD      ?= build
ASAN_BUILD ?= build-asan
FUZZ_BUILD ?= build-fuzz
COVERAGE_BUILD ?= build-coverage
WEB_BUILD  ?= build-web
BUILD_32   ?= build-32
JOBS       ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE_GEN  := -G Ninja
FUZZ_SECONDS ?= 60
PREFIX     ?= /usr/local
DEPS       := tools/install-deps.sh

.PHONY: all build demo test test-build test-asan test-fuzz test-32 coverage bench package install clean \
        check-reproducible \
        deps-build deps-package deps-test web deps-web test-build-ready test-asan-ready test-repeat

all: build

# Each runs at most once per make run; the later ones find the earlier ones'
# packages in place.
deps-build:
	@$(DEPS) build
deps-package: deps-build
	@$(DEPS) package
deps-test: deps-package
	@$(DEPS) test
deps-web: deps-build
	@$(DEPS) web

$(BUILD)/build.ninja: | deps-build
	cmake -S . -B $(BUILD) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DRFX_WERROR=ON

build: $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS)

# Only rfxdump, the filter it loads and the sample: the tests and benchmarks
# are built by `make build` and `make test`.
demo: $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS) --target rfxdump sample
	@$(BUILD)/bin/rfxdump $(BUILD)/sample/sample.rfx

test: test-build test-asan test-fuzz test-32

test-build: test-build-ready
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

# Configured again first, so that a build folder made before the test
# packages were installed (by `make demo`) finds them. Where emscripten is
# at hand, the web viewer is built first and tested in the browser too.
test-build-ready: $(BUILD)/build.ninja | deps-test
	@if command -v emcc > /dev/null; then $(MAKE) --no-print-directory web; fi
	cmake -S . -B $(BUILD) $$(test -f $(WEB_BUILD)/rfxview.html && echo -DRFX_VIEWER_PAGE=$(CURDIR)/$(WEB_BUILD)/rfxview.html) > /dev/null
	cmake --build $(BUILD) -j $(JOBS)

$(ASAN_BUILD)/build.ninja: | deps-test
	CC=clang CXX=clang++ cmake -S . -B $(ASAN_BUILD) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Debug \
	  -DRFX_WERROR=ON -DRFX_SANITIZE=ON -DRFX_BENCH=OFF

# The sanitizers' settings for the suite: leaks checked, the first fault ends the test.
SANITIZER_ENV := ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

test-asan: test-asan-ready
	$(SANITIZER_ENV) ctest --test-dir $(ASAN_BUILD) --output-on-failure -j $(JOBS)

test-asan-ready: $(ASAN_BUILD)/build.ninja
	cmake --build $(ASAN_BUILD) -j $(JOBS)

# The plain and the sanitizer suites N times each (tools/test-repeat.sh), to
# find a test that fails by chance; LOAD=1 runs one busy loop per core beside
# them. `taskset -c 0,1 make test-repeat N=5 LOAD=1` does it on two cores.
# Prints, per test that failed, in how many rounds.
N    ?= 20
LOAD ?= 0
test-repeat: test-build-ready test-asan-ready
	RFX_LOAD=$(LOAD) RFX_SANITIZER_ENV="$(SANITIZER_ENV)" tools/test-repeat.sh $(N) $(JOBS) $(BUILD) $(ASAN_BUILD)

$(FUZZ_BUILD)/build.ninja: | deps-test
	CC=clang CXX=clang++ cmake -S . -B $(FUZZ_BUILD) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DRFX_WERROR=ON -DRFX_FUZZ=ON -DRFX_TESTS=OFF -DRFX_BENCH=OFF

test-fuzz: $(FUZZ_BUILD)/build.ninja
	@if [ -x fuzz/smoke.sh ]; then cmake --build $(FUZZ_BUILD) --target fuzz_targets -j $(JOBS) && \
	  FUZZ_SECONDS=$(FUZZ_SECONDS) fuzz/smoke.sh $(FUZZ_BUILD); \
	else echo "no fuzz targets yet"; fi

# The library and the host core for i386 (-m32, g++-multilib), with their
# unit tests; what needs a 32-bit package the machine lacks is left out.
$(BUILD_32)/build.ninja: | deps-test
	cmake -S . -B $(BUILD_32) $(CMAKE_GEN) -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-i386.cmake \
	  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DRFX_WERROR=ON -DRFX_BENCH=OFF

test-32: $(BUILD_32)/build.ninja
	cmake --build $(BUILD_32) -j $(JOBS)
	ctest --test-dir $(BUILD_32) --output-on-failure -j $(JOBS)

# Line and branch coverage of the whole suite per folder, from clang's
# source-based coverage (tools/coverage.sh); the report per file and the
# HTML pages go to $(COVERAGE_BUILD)/coverage/.
$(COVERAGE_BUILD)/build.ninja: | deps-test
	CC=clang CXX=clang++ cmake -S . -B $(COVERAGE_BUILD) $(CMAKE_GEN) \
	  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DRFX_WERROR=ON -DRFX_COVERAGE=ON -DRFX_BENCH=OFF

coverage: $(COVERAGE_BUILD)/build.ninja
	cmake --build $(COVERAGE_BUILD) -j $(JOBS)
	tools/coverage.sh $(COVERAGE_BUILD) $(JOBS)

bench: $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS)
	@if [ -x bench/run.sh ]; then bench/run.sh $(BUILD); else echo "no benchmarks yet"; fi

# The Debian packages (debian/), built with dpkg-buildpackage from a copy of
# the tree and written into $(BUILD)/debian/.
package: | deps-package
	RFX_JOBS=$(JOBS) tools/build-debian-packages.sh $(BUILD)/debian

# The Debian packages built twice, in two folders with other time zones,
# locales and umasks, and compared byte for byte (a few minutes: it is not
# part of make test).
check-reproducible: | deps-package
	RFX_JOBS=$(JOBS) tools/check-reproducible.sh $(BUILD)/reproducible

# The library, its header, pkg-config and CMake files, rfxdump, its man page
# and the Python module under PREFIX.
install: build
	cmake --install $(BUILD) --prefix $(PREFIX)

# The viewer in one web page, $(WEB_BUILD)/rfxview.html (emscripten).
web: | deps-web
	emcmake cmake -S web -B $(WEB_BUILD) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Release > /dev/null
	cmake --build $(WEB_BUILD) -j $(JOBS)

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(FUZZ_BUILD) $(BUILD_32) $(WEB_BUILD) $(COVERAGE_BUILD)
