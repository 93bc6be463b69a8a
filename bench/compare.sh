#!/usr/bin/env bash
# Reruns the tables of docs/performance.md: per job the plain rule, the fast
# path and the machine's limit, at one thread and at all, each figure the
# median of the repetitions, with the command behind each row and the load at
# the start and end of each job. Builds nothing: give it a build folder
# configured with -DMEND_BUILD_BENCH=ON and built (mendBench, trainMend,
# makePhantoms).
#
#   bench/compare.sh BUILD_DIR [JOB...]
#
# JOB: train (the stump trainer, 100k x 1009), label (trainMend on label 3 of
# the whole-brain phantoms), correct (labelMend on a whole brain), classify
# (voxel decisions, 1 M voxels x 500 stumps at patch 2); all four by default.
# REPEATS (default 3) repetitions of each case; the whole-brain labelMend
# cases fix their own 3. WORK (default ${TMPDIR:-/tmp}/mendCompare) holds the
# phantoms of `label` (about 300 MB, made once) and the logs. ITERATIONS
# (default 5) boosting iterations per trainMend run stand in for 800.
set -euo pipefail
if [ $# -lt 1 ] || [ "$1" = -h ] || [ "$1" = --help ]; then
  sed -n '2,18p' "$0" >&2
  exit 2
fi
build=$1
shift
jobs=("$@")
[ ${#jobs[@]} -gt 0 ] || jobs=(train label correct classify)
for job in "${jobs[@]}"; do
  case $job in
  train | label | correct | classify) ;;
  *)
    echo "compare.sh: unknown job '$job' (train, label, correct, classify)" >&2
    exit 2
    ;;
  esac
done
bench=$build/bench/mendBench
if [ ! -x "$bench" ]; then
  echo "compare.sh: no $bench: configure with -DMEND_BUILD_BENCH=ON and build mendBench" >&2
  exit 2
fi
repeats=${REPEATS:-3}
work=${WORK:-${TMPDIR:-/tmp}/mendCompare}
iterations=${ITERATIONS:-5}
all=$(nproc)
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$work"

load() { cut -d' ' -f1-3 /proc/loadavg; }

# Runs the cases matching a filter, repeated, and keeps the medians as CSV.
runCases() {
  "$bench" --benchmark_filter="$1" --benchmark_repetitions="$repeats" \
    --benchmark_report_aggregates_only=true --benchmark_format=csv 2>"$work/bench.err"
}

# The median row of the case whose name matches a pattern (its only row when
# there is one repetition): the value of a column (real_time, cpu_time, or a
# counter's name), or "–" when absent.
pick() {
  awk -F, -v pattern="$2" -v column="$3" '
    NR == 1 { for (i = 1; i <= NF; ++i) { gsub(/"/, "", $i); at[$i] = i }; next }
    { gsub(/"/, "", $1) }
    !($1 ~ pattern) || !(column in at) { next }
    $1 ~ /_median$/ { median = $(at[column]); exit }
    $1 !~ /_(mean|stddev|cv)$/ && single == "" { single = $(at[column]) }
    END { print median != "" ? median : single != "" ? single : "–" }' <<<"$1"
}

# Seconds from a value and its unit, to the precision the tables give.
seconds() {
  awk -v value="$1" -v unit="${2:-s}" 'BEGIN {
    if (value == "–" || value == "") { print "–"; exit }
    v = value / (unit == "ms" ? 1e3 : unit == "us" ? 1e6 : unit == "ns" ? 1e9 : 1)
    printf(v >= 10 ? "%.1f" : v >= 1 ? "%.2f" : v >= 0.1 ? "%.3f" : "%.4f", v) }'
}

# The bytes of a stream read at a bandwidth in GB/s, in seconds.
streamBound() {
  awk -v mb="$1" -v gbps="$2" 'BEGIN { if (mb == "–" || gbps == "–") print "–"; else printf("%.4f", mb / 1e3 / gbps) }'
}

header() {
  echo
  echo "## $1"
  echo "load at start: $(load); $all threads for \"all\"; medians of $repeats"
  echo
}

footer() {
  echo
  echo "load at end: $(load)"
}

bandwidth=
measureBandwidth() {
  [ -z "$bandwidth" ] || return 0
  bandwidth=$(runCases 'BM_limitStream/')
}

jobTrain() {
  header "train 100k × 1009 (the stump trainer): setup / one iteration"
  local cases limit
  cases=$(runCases 'BM_train100kBy1009/fast:0/|BM_train100kBy1009/fast:1/threads:[0-9]+/width:0/')
  limit=$(runCases 'BM_limitGatherScan/samples:100000/')
  measureBandwidth
  echo "| row | 1 thread | $all threads | command |"
  echo "|---|---|---|---|"
  row() { # label, pattern at 1 thread, pattern at all threads, command
    local one many
    one="$(seconds "$(pick "$cases" "$2" setup_s)") / $(seconds "$(pick "$cases" "$2" iteration_s)")"
    many="$(seconds "$(pick "$cases" "$3" setup_s)") / $(seconds "$(pick "$cases" "$3" iteration_s)")"
    echo "| $1 | $one s | $many s | \`$4\` |"
  }
  local filter="build/bench/mendBench --benchmark_filter="
  local plain
  plain="$(seconds "$(pick "$cases" 'fast:0/' setup_s)") / $(seconds "$(pick "$cases" 'fast:0/' iteration_s)")"
  echo "| plain rule (sequential) | $plain s | (sequential) | \`${filter}BM_train100kBy1009/fast:0/\` |"
  row "fast, \`AdaBoostTrain\` path" 'fast:1/threads:1/width:0/columns:0' 'fast:1/threads:0/width:0/columns:0' \
    "${filter}'BM_train100kBy1009/fast:1/threads:./width:0/columns:0'"
  row "fast, columns (as trainMend)" 'fast:1/threads:1/width:0/columns:1' 'fast:1/threads:0/width:0/columns:1' \
    "${filter}'BM_train100kBy1009/fast:1/threads:./width:0/columns:1'"
  local mb
  mb=$(pick "$limit" 'random:1/threads:1/' streamMB)
  echo "| limit: the streams once at the measured bandwidth | $(streamBound "$mb" "$(pick "$bandwidth" 'threads:1/' GBps)") s | $(streamBound "$mb" "$(pick "$bandwidth" 'threads:0/' GBps)") s | \`${filter}BM_limitStream\` |"
  for order in 1 0; do
    local name="limit: gather and scan, random orders"
    [ $order = 1 ] || name="limit: gather and scan, in sample order"
    echo "| $name | $(seconds "$(pick "$limit" "random:$order/threads:1/" real_time)" ms) s | $(seconds "$(pick "$limit" "random:$order/threads:0/" real_time)" ms) s | \`${filter}BM_limitGatherScan/samples:100000/\` |"
  done
  if [ -x "$build/bench/xgboostPeer" ]; then
    local trees
    trees=$("$build/bench/xgboostPeer" --engines trees --threads "1,$all" --repeats "$repeats" 2>&1 | grep '^# trees:' || true)
    echo "| tree learner, 400 rounds of depth 4 (whole fit) | ${trees:-–} | | \`build/bench/xgboostPeer --engines trees\` |"
  else
    echo "| tree learner | – | – | (no $build/bench/xgboostPeer in this build) |"
  fi
  footer
}

jobLabel() {
  header "whole-brain label: trainMend, label 3 of the whole-brain phantoms"
  local log="$work/label.log"
  : >"$log"
  for ((r = 1; r <= repeats; ++r)); do
    "$here/wholeBrainTraining.sh" "$build" "$work/wb" "$iterations" 3 1 "$all" | tee -a "$log" >&2
  done
  local limit
  limit=$(runCases 'BM_limitGatherScan/samples:1540426/')
  measureBandwidth
  # Per thread count, the medians of: per iteration, total@800, peak/matrix.
  medianOf() { # threads, column of wholeBrainTraining.sh's row
    awk -v threads="$1" -v column="$2" '$1 == threads && $2 ~ /s$/ { v = $column; sub(/s$/, "", v); print v }' "$log" |
      sort -g | awk '{ v[NR] = $1 } END { print NR ? v[int((NR + 1) / 2)] : "–" }'
  }
  echo "| row | 1 thread | $all threads | command |"
  echo "|---|---|---|---|"
  echo "| plain rule | not run (see the text) | | |"
  echo "| trainMend: per iteration; total for 800 | $(medianOf 1 5) s; $(medianOf 1 7) s | $(medianOf "$all" 5) s; $(medianOf "$all" 7) s | \`bench/wholeBrainTraining.sh build /tmp/wb $iterations 3 1 $all\` |"
  echo "| trainMend: counting, building, sorting | $(medianOf 1 2) s, $(medianOf 1 3) s, $(medianOf 1 4) s | $(medianOf "$all" 2) s, $(medianOf "$all" 3) s, $(medianOf "$all" 4) s | |"
  echo "| trainMend: peak / matrix | $(awk '$1 == 1 && $2 ~ /s$/ { print $NF }' "$log" | sort -g | awk '{ v[NR] = $1 } END { print NR ? v[int((NR + 1) / 2)] : "–" }') | $(awk -v t="$all" '$1 == t && $2 ~ /s$/ { print $NF }' "$log" | sort -g | awk '{ v[NR] = $1 } END { print NR ? v[int((NR + 1) / 2)] : "–" }') | |"
  local mb filter="build/bench/mendBench --benchmark_filter="
  mb=$(pick "$limit" 'random:1/threads:1/' streamMB)
  echo "| limit per iteration: the streams once at the measured bandwidth | $(streamBound "$mb" "$(pick "$bandwidth" 'threads:1/' GBps)") s | $(streamBound "$mb" "$(pick "$bandwidth" 'threads:0/' GBps)") s | \`${filter}BM_limitStream\` |"
  for order in 1 0; do
    local name="limit per iteration: gather and scan, random orders"
    [ $order = 1 ] || name="limit per iteration: gather and scan, in sample order"
    echo "| $name | $(seconds "$(pick "$limit" "random:$order/threads:1/" real_time)" ms) s | $(seconds "$(pick "$limit" "random:$order/threads:0/" real_time)" ms) s | \`${filter}BM_limitGatherScan/samples:1540426/\` |"
  done
  footer
}

jobCorrect() {
  header "labelMend whole brain: 10 labels of a 256³ brain, 800 stumps each; time [processor time], peak"
  local cases limit
  cases=$(runCases 'BM_wholeBrain/.*labels:10/options:(0|3)/')
  limit=$(runCases 'BM_wholeBrainLimit/')
  cell() { # pattern
    local wall cpu peak
    wall=$(seconds "$(pick "$cases" "$1" real_time)")
    cpu=$(seconds "$(pick "$cases" "$1" cpuSeconds)")
    peak=$(pick "$cases" "$1" peakMiB)
    [ "$peak" = – ] || peak=$(printf '%.0f' "$peak")
    echo "$wall s [$cpu s], $peak MiB"
  }
  local filter="build/bench/mendBench --benchmark_filter="
  echo "| row | 1 thread | $all threads | command |"
  echo "|---|---|---|---|"
  for options in 0 3; do
    local files=.nii.gz counter=gz_s
    [ $options = 0 ] || files=.nii counter=nii_s
    echo "| plain rule, \`$files\` | $(cell "plain:1/threads:1/labels:10/options:$options/") | $(cell "plain:1/threads:0/labels:10/options:$options/") | \`${filter}'BM_wholeBrain/plain:1/.*labels:10/options:$options/'\` |"
    echo "| labelMend, \`$files\` | $(cell "plain:0/threads:1/labels:10/options:$options/") | $(cell "plain:0/threads:0/labels:10/options:$options/") | \`${filter}'BM_wholeBrain/plain:0/.*labels:10/options:$options/'\` |"
    echo "| limit, \`$files\` | $(seconds "$(pick "$limit" 'threads:1/' "$counter")") s | $(seconds "$(pick "$limit" 'threads:0/' "$counter")") s | \`${filter}BM_wholeBrainLimit\` |"
  done
  echo
  echo "limit's parts (1 thread / $all threads): votes $(seconds "$(pick "$limit" 'threads:1/' decide_s)") / $(seconds "$(pick "$limit" 'threads:0/' decide_s)") s over $(awk -v n="$(pick "$limit" 'threads:1/' regionVoxels)" 'BEGIN { printf("%.2f", n / 1e6) }') million region voxels; .nii files read, written and synced $(seconds "$(pick "$limit" 'threads:1/' files_s)") s; inflating the inputs $(seconds "$(pick "$limit" 'threads:1/' inflate_s)") s; deflating the output $(seconds "$(pick "$limit" 'threads:1/' deflate_s)") s on one thread"
  footer
}

jobClassify() {
  header "classify 1 M × 500 (voxel decisions at patch 2)"
  local limit filter="build/bench/mendBench --benchmark_filter="
  echo "| row | 1 thread | $all threads | command |"
  echo "|---|---|---|---|"
  if "$bench" --benchmark_list_tests | grep -q '^BM_classify1MBy500'; then
    local cases
    cases=$(runCases 'BM_classify1MBy500')
    # Each case of the benchmark as its own row, in its own words.
    awk -F, -v single="$((repeats == 1))" '
      NR > 1 { gsub(/"/, "", $1) }
      NR > 1 && (single == 1 || $1 ~ /_median$/) { sub(/_median$/, "", $1); print $1 "," $3 "," $5 }' <<<"$cases" |
      while IFS=, read -r name time unit; do
        if [[ $name =~ threads:1(/|$) ]]; then
          echo "| \`$name\` | $(seconds "$time" "$unit") s | | \`${filter}BM_classify1MBy500\` |"
        else
          echo "| \`$name\` | | $(seconds "$time" "$unit") s | \`${filter}BM_classify1MBy500\` |"
        fi
      done
  else
    echo "compare.sh: $bench has no BM_classify1MBy500: its rows are skipped" >&2
    echo "| plain rule, fast path | – (no \`BM_classify1MBy500\` in this build) | – | |"
  fi
  limit=$(runCases 'BM_limitVotes/')
  echo "| limit: votes of 500 stumps over 1 M voxels | $(seconds "$(pick "$limit" 'threads:1/' real_time)" ms) s | $(seconds "$(pick "$limit" 'threads:0/' real_time)" ms) s | \`${filter}BM_limitVotes\` |"
  footer
}

echo "compare.sh $build: $(nproc) cores; load at start: $(load)"
for job in "${jobs[@]}"; do
  case $job in
  train) jobTrain ;;
  label) jobLabel ;;
  correct) jobCorrect ;;
  classify) jobClassify ;;
  esac
done
echo
echo "load at the end of all: $(load)"
