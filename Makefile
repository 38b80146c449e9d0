# Thin wrapper around CMake. `make run` and `make test` do all set-up on a fresh Debian machine.
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=
# `make test` of only some tests: the programs they need (TEST_TARGETS) and a ctest -R
# pattern of their names (TEST_PATTERN).
TEST_TARGETS ?=
TEST_PATTERN ?=
PREFIX ?= /usr/local
DESTDIR ?=

.PHONY: all setup configure build run test install installable package fuzz clean

all: build

# A new build folder is made without the tests; one that exists keeps its choice.
define configure_kept
	@[ -f $(BUILD)/CMakeCache.txt ] || cmake -S . -B $(BUILD) -DBUILD_TESTING=OFF $(CMAKE_FLAGS) >/dev/null
	@cmake -S . -B $(BUILD) $(CMAKE_FLAGS) >/dev/null
endef

setup:
	@bash scripts/setup test

configure: setup
	@cmake -S . -B $(BUILD) -DBUILD_TESTING=ON $(CMAKE_FLAGS) >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS) $(if $(TEST_TARGETS),--target $(TEST_TARGETS))

# The board on the demo content, in build/demo/. Only the board and the demo are built.
run:
	@bash scripts/setup run
	$(configure_kept)
	@cmake --build $(BUILD) -j $(JOBS) --target marvilon demo
	@cd $(BUILD)/demo && ../marvilon/marvilon $(ARGS)

# A test that hangs ends after ten minutes (the ones that take long set their own limit).
test: build
	@ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS) --timeout 600 $(if $(TEST_PATTERN),-R '$(TEST_PATTERN)')

# The board, its owner tools, the demo, the man pages and the systemd unit under
# $(DESTDIR)$(PREFIX) (`make build`, then `sudo make install` for the default /usr/local). Run
# as root on a build folder of another user, it only installs: the folder stays its owner's.
# $(BUILD)/installed.txt lists what it put on this machine (not into a DESTDIR), for removing
# it: install_manifest.txt is written again by every install, `make package` and `make test`
# among them, and then names other files (after `make package`, the package's in /usr).
install:
	@if [ "$$(id -u)" != 0 ] || [ ! -d $(BUILD) ] || [ "$$(stat -c %u $(BUILD))" = 0 ]; then \
	  $(MAKE) --no-print-directory installable; fi
	@DESTDIR=$(DESTDIR) cmake --install $(BUILD) --prefix $(PREFIX)
	@if [ -z "$(DESTDIR)" ]; then cp $(BUILD)/install_manifest.txt $(BUILD)/installed.txt; fi

installable:
	@bash scripts/setup run
	$(configure_kept)
	@cmake --build $(BUILD) -j $(JOBS)

# A Debian package of the same files under /usr: $(BUILD)/marvilon_<version>_<arch>.deb. Its
# files and changelog carry the time of the last commit (or SOURCE_DATE_EPOCH's, when set), so
# one commit gives one package, byte for byte.
package:
	@bash scripts/setup package
	$(configure_kept)
	@cmake --build $(BUILD) -j $(JOBS)
	@epoch=$${SOURCE_DATE_EPOCH:-$$(git -C "$(CURDIR)" log -1 --format=%ct 2>/dev/null)}; \
	  if [ -n "$$epoch" ]; then export SOURCE_DATE_EPOCH=$$epoch; fi; \
	  cd $(BUILD) && cpack -G DEB

# libFuzzer targets for every reader; FUZZ_SECONDS each (default 60).
fuzz:
	@bash scripts/setup fuzz
	@bash tests/fuzz/run $(or $(FUZZ_SECONDS),60)

clean:
	@rm -rf $(BUILD)
