#!/usr/bin/env bash
# Builds the Debian package and the installation and runs them as a user
# would: the demo from the package's programs (unpacked into a throw-away
# root), the demo from `cmake --install --prefix` with the programs found on
# PATH, and the installed cohort workflow on the phantoms. Both ways must hold
# every program with its man page, and the licence.
#
#   scripts/checkPackage.sh [BUILD_DIR]
#
# BUILD_DIR (default: build in the repository) is configured when it is not
# yet; the package target builds what is missing.
set -euo pipefail
build=${1:-}
if [ -n "$build" ]; then
  mkdir -p "$build"
  build=$(cd "$build" && pwd)
fi
cd "$(dirname "$0")/.."
source=$(pwd)
build=${build:-$source/build}
[ -f "$build/CMakeCache.txt" ] || cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release > /dev/null
cmake --build "$build" -j "${JOBS:-4}" --target package > "$build/package.log" 2>&1 ||
  { tail -n 30 "$build/package.log"; echo "checkPackage: building the package failed" >&2; exit 1; }
build=$(cd "$build" && pwd)
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
deb=$(ls "$build"/labelmend_"$version"_*.deb)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "checkPackage FAILED: $*" >&2; exit 1; }

echo "== the package: $(basename "$deb")"
dpkg-deb -f "$deb" Package Version Depends
dpkg-deb -f "$deb" Depends | grep -q libinsighttoolkit || fail "the package does not depend on the ITK runtime"
dpkg-deb -x "$deb" "$work/unpacked"
programs=(labelMend trainMend evalMend normMend makePhantoms qcMend)
description=$(dpkg-deb -f "$deb" Description)
for program in "${programs[@]}"; do
  [ -x "$work/unpacked/usr/bin/$program" ] || fail "the package has no usr/bin/$program"
  grep -qw "$program" <<< "$description" || fail "the package's description does not name $program"
done
for file in usr/share/doc/labelmend/README.md usr/share/doc/labelmend/workflow.md \
  usr/share/labelmend/workflow/Snakefile usr/share/labelmend/workflow/profiles/slurm/config.yaml; do
  [ -f "$work/unpacked/$file" ] || fail "the package has no $file"
done
[ -x "$work/unpacked/usr/share/labelmend/workflow/profiles/slurm/slurm-status.sh" ] ||
  fail "the package's SLURM profile has no executable slurm-status.sh"
cmp -s "$work/unpacked/usr/share/doc/labelmend/copyright" LICENSE ||
  fail "the package has no usr/share/doc/labelmend/copyright holding LICENSE"

# A man page per program, made from its help (help2man must have been installed
# when the build was configured: scripts/setup.sh test).
check_man_pages() { # $1: the folder man1/ of an installation
  local page text
  for program in "${programs[@]}"; do
    page=$1/$program.1.gz
    [ -f "$page" ] || fail "no man page $page (is help2man installed? scripts/setup.sh test)"
    text=$(gzip -dc "$page") || fail "$page is not gzip"
    grep -q "^\.TH ${program^^} \"1\"" <<< "$text" || fail "$page is not the man page of $program"
    grep -q '^\.SH DESCRIPTION' <<< "$text" || fail "$page has no description (the program's help)"
  done
}
check_man_pages "$work/unpacked/usr/share/man/man1"

check_demo() { # $1: folder the demo ran in
  grep -q '^# summary label 2' "$1/demo-output/eval-corrected.tsv" || fail "the demo in $1 wrote no evaluation"
  cmp -s "$1/demo-output/eval-corrected.tsv" "$work/reference/demo-output/eval-corrected.tsv" ||
    fail "the demo in $1 does not match the build tree's"
}

echo "== the demo from the build tree (reference)"
mkdir -p "$work/reference"
(cd "$work/reference" && "$source/examples/demo.sh" "$build" > demo.log)

echo "== the demo from the package's programs (next to the script)"
mkdir -p "$work/run-deb"
(cd "$work/run-deb" && "$work/unpacked/usr/share/labelmend/examples/demo.sh" > demo.log) || fail "the packaged demo failed"
check_demo "$work/run-deb"

echo "== cmake --install --prefix, the demo with the programs on PATH"
cmake --install "$build" --prefix "$work/prefix" > /dev/null
check_man_pages "$work/prefix/share/man/man1"
[ -f "$work/prefix/share/doc/labelmend/copyright" ] || fail "the installation has no share/doc/labelmend/copyright"
mkdir -p "$work/run-prefix"
cp "$work/prefix/share/labelmend/examples/demo.sh" "$work/run-prefix/"
(cd "$work/run-prefix" && PATH="$work/prefix/bin:$PATH" ./demo.sh > demo.log) || fail "the installed demo failed"
check_demo "$work/run-prefix"

echo "== the installed workflow on the phantoms"
MEND_WORKFLOW="$work/prefix/share/labelmend/workflow" workflow/tests/run-phantoms.sh "$work/prefix/bin" "$work/workflow" ||
  { status=$?; [ $status -eq 77 ] || fail "the installed workflow failed"; }
# (The SLURM profile's check runs in the suite; its files are the ones
# installed, and the status script's mode is checked above.)

echo "package check passed"
