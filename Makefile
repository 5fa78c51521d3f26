# The two commands of the README, and helpers.
#   make run    build and open Tolvane Calculator
#   make test   build and run every test
BUILD ?= build
SANITIZE_BUILD ?= $(BUILD)-sanitize
JOBS ?= $(shell nproc)

.PHONY: all deps configure build run test check-sanitize bench bench-accuracy fuzz icons package clean

all: build

deps:
	@scripts/install-deps

configure: deps
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release >/dev/null

build: configure
	@cmake --build $(BUILD) -j$(JOBS)

run: build
	$(BUILD)/host/tolvane-calculator

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j$(JOBS)

# The native unit tests and the command line's tests again, with everything native built
# under AddressSanitizer and UndefinedBehaviorSanitizer in its own folder. It embeds the
# document of $(BUILD) and makes no WebAssembly engine or fuzzers of its own.
check-sanitize: configure
	@cmake --build $(BUILD) --target ui_document -j$(JOBS)
	@cmake -S . -B $(SANITIZE_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTOLVANE_SANITIZE=ON \
	  -DTOLVANE_WASM=OFF -DTOLVANE_FUZZ=OFF -DTOLVANE_PREBUILT_UI_DOCUMENT=$(abspath $(BUILD))/ui/index.html >/dev/null
	@cmake --build $(SANITIZE_BUILD) -j$(JOBS)
	ASAN_OPTIONS=halt_on_error=1:detect_leaks=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
	  LSAN_OPTIONS=suppressions=$(abspath fuzz/lsan.supp) \
	  ctest --test-dir $(SANITIZE_BUILD) -L native --output-on-failure -j$(JOBS)

bench: build
	@cmake --build $(BUILD) --target bench-host
	@cmake --build $(BUILD) --target bench-ui
	@cmake --build $(BUILD) --target bench

# The Debian package in $(BUILD)/package/; from then on `make test` checks it too.
package: deps
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release -DTOLVANE_PACKAGING=ON >/dev/null
	@cmake --build $(BUILD) -j$(JOBS)
	@cd $(BUILD) && cpack -G DEB

# Each fuzzing target for TOLVANE_FUZZ_SECONDS (300 s by default; FUZZ_SECONDS=N to change).
fuzz: build
	@cmake $(BUILD) $(if $(FUZZ_SECONDS),-DTOLVANE_FUZZ_SECONDS=$(FUZZ_SECONDS)) >/dev/null
	@cmake --build $(BUILD) --target fuzz

# Tempo accuracy on a corpus rendered into the build folder (slow the first time).
bench-accuracy: build
	@cmake --build $(BUILD) --target bench-accuracy

icons: configure
	@cmake --build $(BUILD) --target icons

clean:
	rm -rf $(BUILD) $(SANITIZE_BUILD)
