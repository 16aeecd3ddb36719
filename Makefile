# Two commands do all set-up: `make run` builds and starts the program, `make test` builds and runs every test.
# JOBS=n (in the environment or on the command line) reaches scripts/build as the compile cap.
BUILD ?= build
CMAKE_FLAGS ?=

.PHONY: run test build deps clean bench

deps:
	@bash scripts/install-deps

build: deps
	@bash scripts/build $(BUILD) $(CMAKE_FLAGS)

run: build
	./$(BUILD)/vorn

test: deps
	@bash scripts/test

# The benchmarks also need their corpus and peers (the kernel source package, xterm).
bench:
	@VORN_BENCH=1 bash scripts/install-deps
	@bash scripts/bench

clean:
	rm -rf $(BUILD) build-asan build-tsan
