#!/usr/bin/env bash
# Installs the Debian packages the build needs, when they are missing.
#   scripts/setup.sh         what `make demo` and `make test` need
#   scripts/setup.sh fuzz    and clang with its libFuzzer and sanitizer
#                            runtimes, for the fuzz stage of CI
set -euo pipefail

# One package a line, with what needs it.
packages=(
  g++ make cmake            # the build
  clang-format              # the formatting check
  libinsighttoolkit5-dev    # images and threads
  zlib1g-dev                # checking gzip-compressed images whole
  libgtest-dev              # the tests
  libbenchmark-dev          # the benchmarks
  libcli11-dev              # the option tables of the newer tools
  nlohmann-json3-dev        # trainMend's provenance record
  snakemake                 # the cohort workflow and its check
  chromium                  # the browser test of qcMend's cohort page
  dpkg-dev                  # dpkg-shlibdeps, for the Debian package's dependencies
)
for group in "$@"; do
  case "$group" in
    fuzz) packages+=(clang libclang-rt-14-dev) ;;
    *)
      echo "unknown package group '$group' (known: fuzz)" >&2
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
