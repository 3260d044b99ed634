# make run   : set up, build and open the app
# make test  : set up, build and run every test (unit, integration, page, end-to-end)
# make bench : build and run the benchmarks
JOBS ?= $(shell nproc)
CTEST_JOBS ?= $(JOBS)

.PHONY: all bootstrap build-debug build-release test run bench fuzz bindings clean

all: build-release

bootstrap:
	@scripts/bootstrap

build-debug: bootstrap
	@cmake --preset debug >/dev/null
	@cmake --build build/debug -j $(JOBS)

build-release: bootstrap
	@cmake --preset release >/dev/null
	@cmake --build build/release -j $(JOBS)

test: build-debug
	@cd build/debug && ctest --output-on-failure -j $(CTEST_JOBS)
	@cd apps/desktop/web && npm run --silent test
	@scripts/run-fuzz-smoke

run: build-release
	@scripts/run-app

bench: build-release
	@scripts/run-bench

# Regenerates the page's typed bindings from the command registry.
bindings: build-debug
	@build/debug/apps/desktop/backend/vandrels-bindings apps/desktop/web/src/bindings.ts

fuzz: bootstrap
	@cmake --preset fuzz >/dev/null
	@cmake --build build/fuzz -j $(JOBS)

clean:
	rm -rf build
