# Entry points for a fresh machine: `make demo` and `make test` install what is
# missing, configure, build, and run. `make demo` installs and builds what the
# six programs need only; the tests and their tools come with `make test`, the
# benchmarks with `make bench`, the man pages' help2man with `make install`
# (the groups of scripts/setup.sh).
MAKEFLAGS += --no-print-directory
BUILD ?= build
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
PREFIX ?= /usr/local
# more cache settings for the configure step, e.g. CMAKE_ARGS=-DMEND_WERROR=ON (CI's gate)
CMAKE_ARGS ?=
PROGRAMS = labelMend trainMend evalMend normMend makePhantoms qcMend
# The package groups of scripts/setup.sh beyond the programs' own, from the
# goals of this run (all of them, so that `make demo test` configures with the
# tests' packages already installed).
GOALS = $(or $(MAKECMDGOALS),all)
SETUP_GROUPS ?= $(strip $(if $(filter all build test package,$(GOALS)),test,$(if $(filter install,$(GOALS)),package)) \
  $(if $(filter bench,$(GOALS)),bench))

.PHONY: all setup configure build programs demo test bench install package clean

all: build

setup:
	@./scripts/setup.sh $(SETUP_GROUPS)

configure: setup
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release $(CMAKE_ARGS)

# everything configured: the programs, the tests (and the benchmarks once `make bench` has run)
build: configure
	@cmake --build $(BUILD) -j $(JOBS)

programs: configure
	@cmake --build $(BUILD) -j $(JOBS) --target $(PROGRAMS)

demo: programs
	@./examples/demo.sh $(BUILD)

# (a build without GoogleTest has no tests, and that must not pass)
test: build
	@cd $(BUILD) && ctest --output-on-failure --no-tests=error -j $(JOBS)

# Google Benchmark is optional: without it the benchmarks are left out.
bench: setup
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release -DMEND_BUILD_BENCH=ON
	@if grep -q '^benchmark_DIR:PATH=.*NOTFOUND' $(BUILD)/CMakeCache.txt; then \
	  echo "benchmarks not built (Google Benchmark missing)"; \
	else \
	  cmake --build $(BUILD) -j $(JOBS) --target mendBench && $(BUILD)/bench/mendBench; \
	fi

# programs, man pages (when help2man is installed), docs, workflow and demo
# under $(PREFIX) (make install PREFIX=$$HOME/.local)
install: programs
	@cmake --build $(BUILD) -j $(JOBS) --target manPages
	@cmake --install $(BUILD) --prefix $(PREFIX)

# the Debian package labelmend_VERSION_ARCH.deb in $(BUILD)
package: build
	@cmake --build $(BUILD) --target package

clean:
	rm -rf $(BUILD)
