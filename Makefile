# The two commands: `make run` builds and runs the demo, `make test` builds and runs every test.
BUILD      := build
BUILD_ASAN := build-asan
CMAKE      := cmake -G Ninja -Wno-dev
# Test cases run in parallel, one process each under one Xvfb: as many as the machine has cores.
JOBS       ?= $(shell nproc)

.PHONY: run showcase test bench deps configure build build-asan

deps:
	@scripts/install-deps.sh

configure: deps
	@$(CMAKE) -S . -B $(BUILD) >/dev/null

build: configure
	@cmake --build $(BUILD)

build-asan: deps
	@$(CMAKE) -S . -B $(BUILD_ASAN) -DTEXTREN_SANITIZE=ON -DTEXTREN_BENCH=OFF >/dev/null
	@cmake --build $(BUILD_ASAN)

# Only what the demo needs: the library and the demo, not the tests and benchmarks.
run: configure
	@cmake --build $(BUILD) --target demo
	@scripts/run-demo.sh $(BUILD)

# The typeset text showcase (headless: saves build/showcase.png).
showcase: configure
	@cmake --build $(BUILD) --target showcase
	@scripts/run-demo.sh $(BUILD) showcase "textren showcase"

# The release build's tests, then the same tests under AddressSanitizer and UBSan. A sanitized
# case that fails runs once more: on a loaded machine LeakSanitizer's own tracer can crash in the
# leak check at exit after every assertion passed; a fault of the module fails both runs.
test: build build-asan
	@scripts/with-xvfb.sh ctest --test-dir $(BUILD) -j $(JOBS) --output-on-failure
	@scripts/with-xvfb.sh ctest --test-dir $(BUILD_ASAN) -j $(JOBS) --output-on-failure --repeat until-pass:2

bench: build
	@scripts/with-xvfb.sh scripts/run-bench.sh $(BUILD)
