# The two commands a newcomer needs: `make run` and `make test`.
BUILD := build/host
WINDOWS_BUILD := build/windows
JOBS ?= 2

.PHONY: run test deps web host all test-host test-web test-nginx test-e2e deps-windows windows test-windows clean

run: all
	./scripts/run.sh

test: all
	$(MAKE) --no-print-directory -k test-host test-web test-nginx test-e2e test-windows

all: deps web host

deps:
	@./scripts/deps.sh

node_modules/.package-lock.json: package-lock.json
	npm ci --no-audit --no-fund
	@touch $@

web: node_modules/.package-lock.json
	npm run --silent build
	node tests/e2e/make-app-probe.mjs

host: web
	cmake -S host -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	cmake --build $(BUILD) -j $(JOBS)

test-host:
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

test-web:
	npx vitest run

test-nginx:
	node --test tests/nginx/

# The host cross-built for Windows with mingw-w64; its tests run under Wine in
# the build's own prefix, with one wineserver kept up for the whole run. Wine's
# services start before ctest so that they hold none of its output pipes.
deps-windows:
	@./scripts/deps-windows.sh

windows: deps-windows
	cmake -S host -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	cmake --build $(BUILD) --target embed_web
	cmake -S host -B $(WINDOWS_BUILD) -DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/host/cmake/mingw-w64-x86_64.cmake \
		-DNOMLARK_EMBED_WEB=$(CURDIR)/$(BUILD)/embed_web -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	cmake --build $(WINDOWS_BUILD) -j $(JOBS)

test-windows: windows
	@export WINEPREFIX=$(CURDIR)/$(WINDOWS_BUILD)/wine WINEDEBUG=-all; \
	  [ -d "$$WINEPREFIX/drive_c" ] || wineboot -i >/dev/null 2>&1; \
	  wineserver -p >/dev/null 2>&1; wineboot >/dev/null 2>&1; \
	  ctest --test-dir $(WINDOWS_BUILD) --output-on-failure -j $(JOBS); \
	  status=$$?; wineserver -k; exit $$status

test-e2e:
	@if ls tests/e2e/*.test.mjs >/dev/null 2>&1; then node --test --test-concurrency=1 tests/e2e/; fi

clean:
	rm -rf build dist-web
