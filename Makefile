# The two commands a newcomer needs: `make run` and `make test`.
BUILD := build/host
JOBS ?= 2

.PHONY: run test deps web host all test-host test-web test-nginx test-e2e clean

run: all
	./scripts/run.sh

test: all
	$(MAKE) --no-print-directory -k test-host test-web test-nginx test-e2e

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

test-e2e:
	@if ls tests/e2e/*.test.mjs >/dev/null 2>&1; then node --test --test-concurrency=1 tests/e2e/; fi

clean:
	rm -rf build dist-web
