# The two commands of the README, and helpers.
#   make run    build and open Tolvane Calculator
#   make test   build and run every test
BUILD ?= build
JOBS ?= $(shell nproc)

.PHONY: all deps configure build run test bench bench-accuracy fuzz icons package clean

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
	rm -rf $(BUILD)
