# Entry points for a fresh machine: `make demo` and `make test` install what is
# missing, configure, build, and run.
MAKEFLAGS += --no-print-directory
BUILD ?= build
JOBS ?= $(shell nproc 2>/dev/null || echo 2)

.PHONY: all setup configure build demo test bench clean

all: build

setup:
	@./scripts/setup.sh

configure: setup
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

demo: build
	@./examples/demo.sh $(BUILD)

test: build
	@cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

bench: build
	@if [ -x $(BUILD)/bench/mendBench ]; then $(BUILD)/bench/mendBench; else echo "benchmarks not built (Google Benchmark missing)"; fi

clean:
	rm -rf $(BUILD)
