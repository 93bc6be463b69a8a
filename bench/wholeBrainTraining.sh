#!/usr/bin/env bash
# trainMend at whole-brain scale: ten subjects of makePhantoms --set whole-brain
# (256x128x256 voxels), the defaults on one tissue label, at one thread and at
# all threads. Prints per run the time of each phase (from the moment each
# progress line appears), the time per boosting iteration and the total it
# gives for the default 800 iterations, and the peak memory trainMend foresees
# against the peak it measured (VmHWM).
#
#   bench/wholeBrainTraining.sh BUILD_DIR WORK_DIR [ITERATIONS [LABEL [THREADS...]]]
#
# ITERATIONS (default 5) stands in for the default 800, which take hours at one
# thread; the phases before the first iteration do not depend on it. LABEL
# defaults to 3 (white matter, the most samples); THREADS to "1 $(nproc)".
# The data (about 300 MB) are made once under WORK_DIR/data.
set -euo pipefail
if [ $# -lt 2 ]; then
  sed -n '2,16p' "$0" >&2
  exit 2
fi
build=$1
work=$2
iterations=${3:-5}
label=${4:-3}
shift $(($# < 4 ? $# : 4))
threadCounts=("$@")
[ ${#threadCounts[@]} -gt 0 ] || threadCounts=(1 "$(nproc)")
mkdir -p "$work"
if [ ! -f "$work/data/manifest-all.tsv" ]; then
  "$build/makePhantoms" "$work/data" --set whole-brain --subjects 10 >/dev/null
fi
echo "machine: $(nproc) cores; load before: $(cut -d' ' -f1-3 /proc/loadavg)"
printf '%-7s %9s %9s %9s %9s %9s %11s %11s %11s %11s %9s\n' threads counting building sorting "per iter" total \
  "total@800" "peak fore." "peak meas." matrix "peak/mat"
for threads in "${threadCounts[@]}"; do
  log="$work/train-$threads.log"
  start=$EPOCHREALTIME
  "$build/trainMend" "$work/data/manifest-all.tsv" "$work/model-$threads" --labels "$label" --verbose \
    --iterations "$iterations" --threads "$threads" |
    while IFS= read -r line; do printf '%s %s\n' "$EPOCHREALTIME" "$line"; done >"$log"
  awk -v start="$start" -v threads="$threads" '
    { t = $1; line = substr($0, length($1) + 2); last = t }
    line ~ /^training label / { counted = t }
    line ~ /^building the samples / { buildStart = t }
    line ~ /^built the samples / { built = t }
    line ~ /^[0-9]+ [0-9]+ [0-9]+ / { sorted = t }
    line ~ /^iter[0-9]+ / { if (!firstIter) firstIter = t; lastIter = t; iters++ }
    line ~ /^memory: peak about / { foreseen = $5 }
    line ~ /^memory: peak [0-9.]+ MB measured/ { measured = $4 }
    line ~ /^label [0-9]+: [0-9]+ samples x / { matrix = $(NF - 1) }
    END {
      perIter = iters > 1 ? (lastIter - firstIter) / (iters - 1) : firstIter - sorted
      printf "%-7s %8.1fs %8.1fs %8.1fs %8.3fs %8.1fs %10.0fs %8.1f MB %8.1f MB %8.1f MB %9.2f\n", threads,
        counted - start, built - buildStart, sorted - built, perIter, last - start,
        (sorted - start) + 800 * perIter, foreseen, measured, matrix, measured / matrix
    }' "$log"
done
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
