# The two commands a newcomer needs: `make run` and `make test`.
BUILD := build/host
WINDOWS_BUILD := build/windows
JOBS ?= 2

.PHONY: run test test-lane-windows test-lane-linux bench deps web host all package package-from-build test-package test-host sanitize-build test-asan tsan-build test-tsan test-fuzz fuzz test-web test-nginx test-e2e test-release deps-windows windows installer test-windows clean

run: all
	./scripts/run.sh

# Every suite, in two lanes side by side, each running its suites one after
# another with its builds at -j$(JOBS): the Windows build and its suite (the
# longest chain), then the end-to-end suite; and every other suite. The two
# suites that start many hosts within time limits never run at once, as two
# cores cannot carry both; each runs beside the other lane's builds. Each
# line of output names its suite.
lane_windows := test-windows test-e2e
lane_linux := test-host test-web test-package test-asan test-fuzz test-tsan test-release test-nginx

test: all
	+@$(MAKE) --no-print-directory -k -j2 test-lane-windows test-lane-linux

test-lane-windows test-lane-linux: SHELL := /bin/bash
test-lane-windows test-lane-linux: .SHELLFLAGS := -o pipefail -c
test-lane-windows test-lane-linux: test-lane-%:
	+@status=0; for suite in $(lane_$*); do \
	  MAKEFLAGS= $(MAKE) --no-print-directory $$suite 2>&1 | sed -u "s/^/[$$suite] /" || status=1; \
	done; exit $$status

all: deps web host

# Every benchmark in bench/, their figures in one table at the end.
bench: all
	./bench/run-all.sh

deps:
	@./scripts/deps.sh

node_modules/.package-lock.json: package-lock.json
	npm ci --no-audit --no-fund
	@touch $@

web: node_modules/.package-lock.json
	npm run --silent build
	node tests/e2e/make-app-probe.mjs

# Under another make's job server a build takes its jobs from that pool.
PARALLEL = $(if $(findstring jobserver,$(MAKEFLAGS)),,-j $(JOBS))

host: web
	cmake -S host -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	+cmake --build $(BUILD) $(PARALLEL)

test-host:
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

# The Debian package build/nomlark_<version>_amd64.deb of the Linux build's
# program (host/linux-package/make-deb.cmake): the release build of `host`,
# with the real web build embedded, stripped. The tests package the program
# `make test` built already; the run test starts hosts on the fixed ports.
package: all
	+@$(MAKE) --no-print-directory package-from-build

package-from-build:
	cmake -DPROGRAM=$(CURDIR)/$(BUILD)/nomlark -DWORK=$(CURDIR)/build/package -DOUTDIR=$(CURDIR)/build \
	  -P host/linux-package/make-deb.cmake

test-package: package-from-build
	node --test tests/package/checks.test.mjs
	scripts/own-loopback.sh node --test tests/package/run.test.mjs

# The host's test suites again under sanitizers. Any report fails the run.
# AddressSanitizer and UndefinedBehaviorSanitizer: every suite, built with
# Debian's clang in the folder that also holds the fuzz targets of host/fuzz,
# so that one build of the modules serves both (the libFuzzer instrumentation
# does nothing in a test program).
# ThreadSanitizer: the suites whose code runs threads of its own, in a folder
# of their own (only their test programs are built there).
SANITIZE_BUILD := build/sanitize
TSAN_BUILD := build/tsan
TSAN_SUITES := app_server ota discord widgets native_update host
TSAN_LABELS := ^(app_server|ota|discord|widgets|native_update|host)$$

# The sanitizer builds keep assertions on and only the line tables of debug
# information, which is what a report's stack needs. They and the Windows
# build compile each module's and test folder's sources together (unity
# builds), parsing their shared headers once; the Linux build compiles every
# source alone, so that a missing include or a clash of file-local names still
# fails there.
UNITY := -DNOMLARK_UNITY=ON
SANITIZE_FLAGS := -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g1" $(UNITY)

sanitize-build:
	CC=clang-14 CXX=clang++-14 cmake -S host -B $(SANITIZE_BUILD) -DNOMLARK_FUZZ=ON $(SANITIZE_FLAGS) >/dev/null
	+cmake --build $(SANITIZE_BUILD) $(PARALLEL) --target nomlark_tests nomlark_fuzzers

test-asan: sanitize-build
	ASAN_OPTIONS=halt_on_error=1:detect_leaks=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
	  ctest --test-dir $(SANITIZE_BUILD) --output-on-failure -j $(JOBS)

tsan-build:
	cmake -S host -B $(TSAN_BUILD) -DNOMLARK_SANITIZE=thread $(SANITIZE_FLAGS) >/dev/null
	+cmake --build $(TSAN_BUILD) $(PARALLEL) --target $(TSAN_SUITES:%=test_%)

# GLib, GIO, GnuTLS and libproxy are not instrumented: what TSan sees of their
# own threads' handoffs is suppressed by library (host/tests/tsan-suppressions.txt).
test-tsan: tsan-build
	TSAN_OPTIONS=halt_on_error=1:exitcode=66:second_deadlock_stack=1:suppressions=$(CURDIR)/host/tests/tsan-suppressions.txt \
	  ctest --test-dir $(TSAN_BUILD) --output-on-failure -j $(JOBS) -L '$(TSAN_LABELS)'

# The fuzz targets: `make test` runs each over its seeds and then for a few
# seconds; `make fuzz` for FUZZ_SECONDS each, keeping what it finds in
# $(SANITIZE_BUILD)/corpus for the next run.
FUZZ_SECONDS ?= 60
FUZZ_TEST_SECONDS ?= 3

test-fuzz: sanitize-build
	host/fuzz/run.sh $(SANITIZE_BUILD) $(FUZZ_TEST_SECONDS)

fuzz: sanitize-build
	host/fuzz/run.sh $(SANITIZE_BUILD) $(FUZZ_SECONDS) keep

test-web:
	npx vitest run

test-nginx:
	node --test tests/nginx/

# The signing tests build a small Windows program and its installer.
test-release: deps-windows
	node --test tests/release/

# The end-to-end hosts under Xvfb and the Windows hosts under Wine serve on the
# host's own fixed loopback ports: each suite that starts them runs with a
# loopback of its own (scripts/own-loopback.sh), where no other suite's hosts
# or a host running on the machine can take those ports.

# The host cross-built for Windows with mingw-w64; its tests run under Wine
# (scripts/windows-tests.sh).
deps-windows:
	@./scripts/deps-windows.sh

windows: deps-windows
	@[ -x $(BUILD)/embed_web ] || { cmake -S host -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null && \
	  cmake --build $(BUILD) --target embed_web; }
	cmake -S host -B $(WINDOWS_BUILD) -DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/host/cmake/mingw-w64-x86_64.cmake \
		-DNOMLARK_EMBED_WEB=$(CURDIR)/$(BUILD)/embed_web -DCMAKE_BUILD_TYPE=RelWithDebInfo $(UNITY) >/dev/null
	+cmake --build $(WINDOWS_BUILD) $(PARALLEL)

# The per-user installer, $(WINDOWS_BUILD)/nomlark-setup-<version>.exe.
installer: windows
	cmake --build $(WINDOWS_BUILD) --target installer

test-windows: windows
	@scripts/own-loopback.sh scripts/windows-tests.sh $(WINDOWS_BUILD) $(JOBS)

test-e2e:
	@if ls tests/e2e/*.test.mjs >/dev/null 2>&1; then scripts/own-loopback.sh node --test --test-concurrency=1 tests/e2e/; fi

clean:
	rm -rf build dist-web
