# A thin front over CMake. `make demo` prints the bundled sample database as a
# table; `make test` builds everything and runs the whole suite: the ordinary
# build, the sanitizer build and the fuzz smoke runs.
BUILD      ?= build
ASAN_BUILD ?= build-asan
FUZZ_BUILD ?= build-fuzz
JOBS       ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE_GEN  := -G Ninja
FUZZ_SECONDS ?= 60

.PHONY: all build demo test test-build test-asan test-fuzz bench clean

all: build

$(BUILD)/build.ninja:
	cmake -S . -B $(BUILD) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DRFX_WERROR=ON

build: $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS)

demo: build
	@$(BUILD)/bin/rfxdump $(BUILD)/sample/sample.rfx

test: test-build test-asan test-fuzz

test-build: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

$(ASAN_BUILD)/build.ninja:
	CC=clang CXX=clang++ cmake -S . -B $(ASAN_BUILD) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Debug \
	  -DRFX_WERROR=ON -DRFX_SANITIZE=ON -DRFX_BENCH=OFF

test-asan: $(ASAN_BUILD)/build.ninja
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  ctest --test-dir $(ASAN_BUILD) --output-on-failure -j $(JOBS)

$(FUZZ_BUILD)/build.ninja:
	CC=clang CXX=clang++ cmake -S . -B $(FUZZ_BUILD) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DRFX_WERROR=ON -DRFX_FUZZ=ON -DRFX_TESTS=OFF -DRFX_BENCH=OFF

test-fuzz: $(FUZZ_BUILD)/build.ninja
	@if [ -x fuzz/smoke.sh ]; then cmake --build $(FUZZ_BUILD) -j $(JOBS) && \
	  FUZZ_SECONDS=$(FUZZ_SECONDS) fuzz/smoke.sh $(FUZZ_BUILD); \
	else echo "no fuzz targets yet"; fi

bench: $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS)
	@if [ -x bench/run.sh ]; then bench/run.sh $(BUILD); else echo "no benchmarks yet"; fi

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(FUZZ_BUILD)
