#!/usr/bin/env bash
# Soak test of labelMend (not part of CI): many runs on the phantom data, back
# to back and in parallel, every output compared byte for byte with the output
# of one sequential run of the same command, and the peak memory of each run
# recorded, so that a leak (a rising peak) or a run that depends on timing or
# on the thread count shows.
#
#   scripts/soak.sh [BUILD_DIR]        (default: build; `make build` first)
#
# SOAK_RUNS (default 300) runs in all: half back to back with ITK's default
# thread count, half SOAK_PARALLEL (default: the number of processors) at a
# time with one thread each. SOAK_DIR (default: a new temporary folder) holds
# the data, the model and the outputs; it is removed at the end unless given.
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
runs=${SOAK_RUNS:-300}
parallel=${SOAK_PARALLEL:-$(nproc 2>/dev/null || echo 2)}
for program in makePhantoms normMend trainMend labelMend; do
  [ -x "$build/$program" ] || { echo "soak: $build/$program is missing: build first (make build)" >&2; exit 1; }
done
if [ -n "${SOAK_DIR:-}" ]; then
  work=$SOAK_DIR
  mkdir -p "$work"
else
  work=$(mktemp -d "${TMPDIR:-/tmp}/mendSoak-XXXXXX")
  trap 'rm -rf "$work"' EXIT
fi
cd "$work"

echo "== data and model (as the demo makes them) in $work"
rm -rf data models runs
"$build/makePhantoms" data > /dev/null
for image in data/image-*.nii.gz; do
  s=${image#data/image-}
  s=${s%.nii.gz}
  "$build/normMend" "$image" "data/host-$s.nii.gz" "data/norm-$s.nii.gz" > /dev/null
done
sed 's/\timage-/\tnorm-/' data/manifest-train.tsv > data/manifest-train-norm.tsv
mkdir -p models runs
"$build/trainMend" data/manifest-train-norm.tsv models/phantom > trainMend.log
mapfile -t subjects < <(tail -n +2 data/pairs-host.tsv | cut -f1)

# The two commands a run may be: the demo's, and one with ICM smoothing and
# the posterior maps written too. Of n subjects, run k corrects subject k mod n,
# with the second command when k div n is odd.
command_of() { # command_of K OUTPUT_FOLDER
  local k=$1 out=$2
  local s=${subjects[$((k % ${#subjects[@]}))]}
  local cmd=("$build/labelMend" "data/host-$s.nii.gz" models/phantom "$out/corrected.nii.gz" -f "data/norm-$s.nii.gz")
  if [ $((k / ${#subjects[@]} % 2)) -eq 1 ]; then
    cmd+=(-mrf 'ICM[0.2,5]' -p "$out/posterior%d.nii.gz")
  fi
  printf '%s\n' "${cmd[@]}"
}
variants=$((2 * ${#subjects[@]}))

# One run: its outputs in runs/NAME/, its exit status in runs/NAME/status and
# its peak resident memory (kB) in runs/NAME/rss. /usr/bin/time (Debian
# package `time`) reports the exact peak; without it the peak (VmHWM) is read
# from /proc every 10 ms while the run lasts, which misses the end of short
# runs and gives a lower bound.
run_one() { # run_one K NAME
  local out=runs/$2 status=0
  mkdir -p "$out"
  mapfile -t cmd < <(command_of "$1" "$out")
  if [ -x /usr/bin/time ]; then
    /usr/bin/time -f '%M' -o "$out/time" "${cmd[@]}" > "$out/log" 2>&1 || status=$?
    tail -n 1 "$out/time" > "$out/rss"
  else
    "${cmd[@]}" > "$out/log" 2>&1 &
    local pid=$! peak=0 hwm
    while kill -0 "$pid" 2> /dev/null; do
      hwm=$(awk '/^VmHWM/ {print $2}' "/proc/$pid/status" 2> /dev/null || true)
      [ -n "$hwm" ] && [ "$hwm" -gt "$peak" ] && peak=$hwm
      sleep 0.01
    done
    wait "$pid" || status=$?
    echo "$peak" > "$out/rss"
  fi
  echo "$status" > "$out/status"
}

echo "== reference: each of the $variants commands once, sequentially"
start=$SECONDS
for ((k = 0; k < variants; ++k)); do
  run_one "$k" "reference-$k"
done
echo "   $((SECONDS - start)) s"

half=$((runs / 2))
echo "== $half runs back to back (ITK's default thread count)"
start=$SECONDS
for ((i = 0; i < half; ++i)); do
  run_one "$i" "serial-$i"
done
echo "   $((SECONDS - start)) s"

echo "== $((runs - half)) runs, $parallel at a time, one thread each"
start=$SECONDS
export -f run_one command_of
export build
export subjects_list="${subjects[*]}"
seq "$half" $((runs - 1)) | ITK_GLOBAL_DEFAULT_NUMBER_OF_THREADS=1 xargs -P "$parallel" -I{} bash -c '
  read -r -a subjects <<< "$subjects_list"
  run_one "$1" "parallel-$1"' _ {}
echo "   $((SECONDS - start)) s"

echo "== comparison with the reference"
differ=0
compared=0
failed=$(grep -L '^0$' runs/*/status | wc -l)
for folder in runs/serial-* runs/parallel-*; do
  i=${folder##*-}
  ref=runs/reference-$((i % variants))
  for file in "$ref"/*.nii.gz; do
    compared=$((compared + 1))
    if ! cmp -s "$file" "$folder/${file##*/}"; then
      echo "   differs: $folder/${file##*/} from $file" >&2
      differ=$((differ + 1))
    fi
  done
done
echo "   $compared files compared, $differ differ; $failed runs exited non-zero"

echo "== peak resident memory per run, kB: min / median / max"
for folder in runs/*; do
  name=${folder#runs/}
  i=${name##*-}
  kind=plain
  [ $((i % variants)) -ge ${#subjects[@]} ] && kind=icm+posteriors
  echo "${name%-*} $kind $(cat "$folder/rss")"
done | sort -k1,1 -k2,2 -k3,3n | awk '
  function flush() { if (n) printf "   %-9s %-15s %4d runs: %7d / %7d / %7d\n", g, c, n, v[1], v[int((n + 1) / 2)], v[n] }
  $1 != g || $2 != c { flush(); g = $1; c = $2; n = 0 }
  { v[++n] = $3 }
  END { flush() }'
[ "$failed" -eq 0 ] || { echo "soak: $failed runs failed (runs/*/log)" >&2; exit 1; }
[ "$differ" -eq 0 ] || { echo "soak: $differ outputs differ from the sequential run" >&2; exit 1; }
echo "soak: all $runs outputs identical to the sequential run"
