# shellcheck shell=bash
# What the workflow checks share: sourced by run-phantoms.sh and
# run-settings.sh after they set `here` (their own folder) and `workflow`.
# Takes their arguments [BIN_DIR [WORK_DIR]], skips (77) without snakemake,
# sets `bin` and `work`, and defines tool, fail and failed_logs.

if ! command -v snakemake > /dev/null 2>&1; then
  echo "snakemake is not installed: workflow test skipped"
  exit 77
fi

bin=""
if [ $# -ge 1 ] && [ -n "$1" ]; then bin=$(cd "$1" && pwd); fi
if [ $# -ge 2 ]; then
  work=$2
  rm -rf "$work"
  mkdir -p "$work"
  work=$(cd "$work" && pwd)
else
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
fi

tool() { if [ -n "$bin" ] && [ -x "$bin/$1" ]; then echo "$bin/$1"; else command -v "$1"; fi; }
fail() { echo "workflow check FAILED: $*" >&2; exit 1; }
# The end of each failed job's log, which a temporary work folder takes with it.
failed_logs() {
  sed -n 's/^    log: \([^ ]*\) (check log file.*/\1/p' "$1" | while read -r log; do
    echo "---- $log" >&2
    tail -n 20 "$log" >&2 || true
  done
}

for program in makePhantoms normMend trainMend labelMend evalMend qcMend; do
  [ -n "$(tool "$program" || true)" ] || fail "$program not found (give the build folder as the first argument)"
done
