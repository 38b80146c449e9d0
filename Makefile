# Thin wrapper around CMake. `make run` and `make test` do all set-up on a fresh Debian machine.
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: all setup configure build run test fuzz clean

all: build

setup:
	@bash scripts/setup

configure: setup
	@cmake -S . -B $(BUILD) $(CMAKE_FLAGS) >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

# The board on the demo content, in build/demo/.
run: build
	@cd $(BUILD)/demo && ../marvilon/marvilon $(ARGS)

test: build
	@ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

# libFuzzer targets for every reader; FUZZ_SECONDS each (default 60).
fuzz: setup
	@bash tests/fuzz/run $(or $(FUZZ_SECONDS),60)

clean:
	@rm -rf $(BUILD)
