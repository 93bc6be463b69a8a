# Entry points for a fresh machine: `make demo` and `make test` install what is
# missing, configure, build, and run.
MAKEFLAGS += --no-print-directory
BUILD ?= build
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
PREFIX ?= /usr/local

.PHONY: all setup configure build demo test bench install package clean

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

# programs, docs, workflow and demo under $(PREFIX) (make install PREFIX=$$HOME/.local)
install: build
	@cmake --install $(BUILD) --prefix $(PREFIX)

# the Debian package labelmend_VERSION_ARCH.deb in $(BUILD)
package: build
	@cmake --build $(BUILD) --target package

clean:
	rm -rf $(BUILD)
