# Thin wrapper over CMake for newcomers: `make run` and `make test` install
# what is missing, configure, build, and then start the program or run the tests.

BUILD_DIR ?= build
JOBS      ?= $(shell nproc)
CMAKE_ARGS ?=
# Continuous integration sets KESTROVA_WERROR=ON: every warning in our own
# targets fails the build (the checking builds' as well).
KESTROVA_WERROR ?= OFF
WARNING_ARGS := -DKESTROVA_WERROR=$(KESTROVA_WERROR)
# The simulated bench folder of `make demo` (see scripts/bench).
DEMO_BENCH ?= $(abspath $(BUILD_DIR))/demo-bench

.PHONY: all deps deps-test configure build build-for-tests run test clean package demo bench \
        test-asan test-tsan soak format tidy

all: build

deps:
	./scripts/install-deps

# The test suite also needs a PostgreSQL server (started by the tests
# themselves) and the USB device emulation; running the program needs neither.
deps-test:
	./scripts/install-deps --test

configure: deps
	cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo $(WARNING_ARGS) $(CMAKE_ARGS)

build: configure
	cmake --build $(BUILD_DIR) -j $(JOBS)

build-for-tests: deps-test build

run: build
	./$(BUILD_DIR)/src/gui/kestrova

test: build-for-tests
	cd $(BUILD_DIR) && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j $(JOBS)

# A Debian package, built without the tests and benchmarks in a folder of its
# own: sudo apt-get install ./$(PACKAGE_DIR)/kestrova_*.deb
PACKAGE_DIR ?= build-package

package: deps
	./packaging/build-package $(PACKAGE_DIR) $(JOBS)

# Kestrova on a simulated bench seeded with two fresh devices and a sample
# configuration; plug and unplug more with scripts/bench.
demo: build
	BUILD_DIR=$(BUILD_DIR) KESTROVA_BENCH=$(DEMO_BENCH) ./scripts/bench seed
	KESTROVA_BENCH=$(DEMO_BENCH) ./$(BUILD_DIR)/src/gui/kestrova

# Performance figures (takes about two minutes; asserts nothing).
bench: build-for-tests
	./benchmarks/run $(BUILD_DIR)

# Checking builds, each in a folder of its own; any sanitizer report fails.
# test-asan: the whole suite under AddressSanitizer (leaks included, but for
# the system libraries' leaks listed in tests/lsan.supp) and
# UndefinedBehaviorSanitizer. A hostile configuration file can make Qt's
# QSettings ask for tens of gigabytes at once; malloc refuses that and Qt
# copes, so ASan is to refuse it too (allocator_may_return_null) instead of
# ending the run.
ASAN_DIR ?= build-asan
ASAN_ENV := ASAN_OPTIONS=detect_leaks=1:halt_on_error=1:allocator_may_return_null=1 \
            LSAN_OPTIONS=suppressions=$(CURDIR)/tests/lsan.supp \
            UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1

test-asan: deps-test
	cmake -S . -B $(ASAN_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKESTROVA_SANITIZE=address,undefined \
	  $(WARNING_ARGS)
	cmake --build $(ASAN_DIR) -j $(JOBS)
	cd $(ASAN_DIR) && $(ASAN_ENV) QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j $(JOBS)

# test-tsan: where threads meet (bench, device calls on several handles at
# once, watcher, device lock, the bench's thread of the window, production
# bench, soak, shutdown, the USB bus, the production record's call deadline
# and its integrity check) under ThreadSanitizer. Qt's
# libraries are not instrumented, so TSan is to check only the calls our own
# code makes (ignore_noninstrumented_modules); without it, it reports Qt's own
# inner workings, such as QtTest's watchdog thread and QThread's end. QProcess
# starts its children with vfork (a clone that shares the parent's memory), so
# TSan's mark of a child "forked from a multi-threaded process" lands in the
# parent too, which would then die at its next new thread (a record's call
# watchdog, say): die_after_fork=0 keeps it running. Qt's own hand-over of
# queued signal arguments between threads is suppressed (tests/tsan.supp).
TSAN_DIR ?= build-tsan
TSAN_TESTS := test_d2xx_simulatedbus test_d2xx_calls test_watcher test_devicewatcher test_readwrite test_production \
              test_production_record test_soak test_shutdown test_usb_calls test_usb_window \
              test_record_deadlines test_record_programming test_usb_station test_record_window \
              test_record_sqlite test_station_window
TSAN_ENV := TSAN_OPTIONS=halt_on_error=1:ignore_noninstrumented_modules=1:die_after_fork=0:suppressions=$(CURDIR)/tests/tsan.supp
empty :=
space := $(empty) $(empty)

test-tsan: deps-test
	cmake -S . -B $(TSAN_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKESTROVA_SANITIZE=thread \
	  $(WARNING_ARGS)
	cmake --build $(TSAN_DIR) -j $(JOBS) --target $(TSAN_TESTS)
	cd $(TSAN_DIR) && $(TSAN_ENV) QT_QPA_PLATFORM=offscreen \
	  ctest --output-on-failure -j $(JOBS) -R '^($(subst $(space),|,$(TSAN_TESTS)))$$'

# A long soak of the production bench (300000 steps, about ten minutes); it
# prints its steps, the faults injected and the invariants checked (-silent
# keeps the offscreen platform's warnings about every prompt out of it, and
# QtTest's watchdog, which ends a test function after five minutes, gets two
# hours). The seed changes from run to run unless given: make soak SOAK_SEED=42.
SOAK_STEPS ?= 300000
SOAK_SEED ?= $(shell date +%s)

soak: build
	cd $(BUILD_DIR) && QT_QPA_PLATFORM=offscreen QTEST_FUNCTION_TIMEOUT=7200000 \
	  KESTROVA_SOAK_STEPS=$(SOAK_STEPS) KESTROVA_SOAK_SEED=$(SOAK_SEED) \
	  $(CURDIR)/tests/sandboxed ./tests/gui/test_soak productionBench -silent

# clang-format (.clang-format) over the lines of C++ files changed since the
# branch left FORMAT_BASE, committed or not (a new file once added to git);
# the rest of the tree keeps its lines, so that branches in flight merge cleanly.
FORMAT_BASE ?= main
GIT_CLANG_FORMAT ?= git clang-format

format:
	$(GIT_CLANG_FORMAT) --extensions cpp,h $$(git merge-base $(FORMAT_BASE) HEAD)

# clang-tidy (.clang-tidy: bugprone and performance checks) over the sources
# under TIDY_PATHS, with the build's compile_commands.json; it builds first,
# since the sources include the code Qt generates (moc, uic).
TIDY_PATHS ?= src/
RUN_CLANG_TIDY ?= run-clang-tidy

tidy: build
	$(RUN_CLANG_TIDY) -p $(BUILD_DIR) -quiet -j $(JOBS) \
	  '$(CURDIR)/($(subst $(space),|,$(strip $(TIDY_PATHS))))'

clean:
	rm -rf $(BUILD_DIR) $(PACKAGE_DIR)
