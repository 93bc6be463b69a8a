#!/usr/bin/env bash
# Installs the Debian packages the build needs, when they are missing.
#   scripts/setup.sh          what `make demo` needs: the programs' build
#   scripts/setup.sh package  and what the man pages and the Debian package
#                             need (`make install`)
#   scripts/setup.sh test     and what the tests and checks need, the package's
#                             included (`make test`, `make package`, the
#                             package check, the stages of CI but fuzz)
#   scripts/setup.sh bench    and Google Benchmark (`make bench`)
#   scripts/setup.sh fuzz     and clang with its libFuzzer and sanitizer
#                             runtimes, for the fuzz stage of CI
# Groups add up: `setup.sh test bench` installs both.
set -euo pipefail

# One package a line, with what needs it.
packages=(
  g++ make cmake            # the build
  libinsighttoolkit5-dev    # images and threads
  zlib1g-dev                # checking gzip-compressed images whole
  libdeflate-dev            # inflating and deflating them in parallel blocks
  pkg-config                # finding libdeflate, which has no CMake package
  libpng-dev                # qcMend's pictures, encoded in memory
  libcli11-dev              # the option tables of the newer tools
  nlohmann-json3-dev        # trainMend's provenance record, labelMend's sidecar
)
testPackages=(
  libgtest-dev              # the tests
  clang-format              # the formatting check
  snakemake                 # the cohort workflow and its check
  chromium                  # the browser test of qcMend's cohort page
)
packagePackages=(
  dpkg-dev                  # dpkg-shlibdeps, for the Debian package's dependencies
  help2man                  # the programs' man pages, in the installation and the package
)
benchPackages=(
  libbenchmark-dev          # the benchmarks
)
fuzzPackages=(
  clang libclang-rt-14-dev  # the fuzz targets and their sanitizers
)
for group in "$@"; do
  case "$group" in
    package) packages+=("${packagePackages[@]}") ;;
    test) packages+=("${testPackages[@]}" "${packagePackages[@]}") ;;
    bench) packages+=("${benchPackages[@]}") ;;
    fuzz) packages+=("${fuzzPackages[@]}") ;;
    *)
      echo "unknown package group '$group' (known: package test bench fuzz)" >&2
      exit 2
      ;;
  esac
done

missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$package")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "installing: ${missing[*]}"
if [ "$(id -u)" -eq 0 ]; then
  run=()
elif command -v sudo >/dev/null 2>&1; then
  run=(sudo)
else
  echo "missing packages (${missing[*]}) and no sudo to install them; install them as root" >&2
  exit 1
fi
export DEBIAN_FRONTEND=noninteractive
"${run[@]}" apt-get update -qq
"${run[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
