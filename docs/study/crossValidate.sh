#!/usr/bin/env bash
# crossValidate.sh DATA BUILD WORK GRID [SUBJECTS]
#
# Cross-validates trainMend settings on the hippocampus data: for every line
# of the grid file GRID, trains on two folds and corrects the third with
# labelMend, for each fold in turn, and scores every held-out subject with
# evalMend against its manual segmentation.
#
#   DATA      the hippocampus folder (images/ host/ manual/ subjects.txt)
#   BUILD     the build folder holding trainMend, labelMend and evalMend
#   WORK      a folder for everything generated (models, corrected images,
#             tables); a setting already done there is not run again
#   GRID      tab-separated: name feature dilate patch sampleRate iterations...
#             (feature: none, raw, norm or normMend; see grid.tsv); trainMend runs once
#             with the largest iteration count and each smaller count is
#             scored with the first N records of its weak-learner files: the
#             boosting is sequential, so they are the N-iteration model
#   SUBJECTS  "half" (default: every second subject of subjects.txt, 62) or "all"
#
# Folds: the chosen subjects in the order of subjects.txt, the i-th (from 0)
# in fold i mod 3. Results: WORK/results.tsv (one line per setting and
# iteration count) and WORK/host.tsv (the host's figures on the same subjects).
#
# At most JOBS processes or threads at once (default 10): trainMend runs
# with --threads JOBS, labelMend runs JOBS at a time with one ITK thread each.
set -euo pipefail
[ $# -ge 4 ] || { echo "usage: crossValidate.sh DATA BUILD WORK GRID [half|all]" >&2; exit 2; }
data=$(cd "$1" && pwd)
build=$(cd "$2" && pwd)
mkdir -p "$3"
work=$(cd "$3" && pwd)
grid=$4
which=${5:-half}
jobs=${JOBS:-10}
study=$(cd "$(dirname "$0")" && pwd)
folds=3

case "$which" in
  half) awk 'NR % 2 == 1' "$data/subjects.txt" > "$work/subjects.txt" ;;
  all) cp "$data/subjects.txt" "$work/subjects.txt" ;;
  *) echo "crossValidate.sh: SUBJECTS is half or all, not '$which'" >&2; exit 2 ;;
esac
awk -v k=$folds '{ print $1 "\t" (NR - 1) % k }' "$work/subjects.txt" > "$work/folds.tsv"

# normalised intensities, made once: "norm" by normalise.sh (the figures of
# docs/defaults.md), "normMend" by the project's normMend (the same rule)
normalisedByMend() {
  mkdir -p "$work/normMend"
  while read -r s _; do
    [ -f "$work/normMend/$s.nii.gz" ] ||
      "$build/normMend" "$data/images/$s.nii.gz" "$data/host/$s.nii.gz" "$work/normMend/$s.nii.gz" > /dev/null
  done < "$work/folds.tsv"
}
normalised() {
  mkdir -p "$work/norm"
  if [ ! -f "$work/norm/means.tsv" ]; then
    while read -r s _; do
      printf '%s\t%s\n' "$s" "$(bash "$study/normalise.sh" "$data/images/$s.nii.gz" "$data/host/$s.nii.gz" "$work/norm/$s.nii")"
    done < "$work/folds.tsv" > "$work/norm/means.part"
    mv "$work/norm/means.part" "$work/norm/means.tsv"
  fi
}

featureOf() { # feature kind, subject -> the feature image ("" for none)
  case "$1" in
    none) echo "" ;;
    raw) echo "$data/images/$2.nii.gz" ;;
    norm) echo "$work/norm/$2.nii" ;;
    normMend) echo "$work/normMend/$2.nii.gz" ;;
    *) echo "crossValidate.sh: unknown feature kind '$1'" >&2; exit 1 ;;
  esac
}

manifest() { # feature kind, fold -> the training manifest of that fold on stdout
  if [ "$1" = none ]; then printf 'subject\thost\tmanual\n'; else printf 'subject\thost\tmanual\tfeature1\n'; fi
  while read -r s f; do
    [ "$f" != "$2" ] || continue
    if [ "$1" = none ]; then
      printf '%s\t%s\t%s\n' "$s" "$data/host/$s.nii.gz" "$data/manual/$s.nii.gz"
    else
      printf '%s\t%s\t%s\t%s\n' "$s" "$data/host/$s.nii.gz" "$data/manual/$s.nii.gz" "$(featureOf "$1" "$s")"
    fi
  done < "$work/folds.tsv"
}

# "label L: mean ± sd" summary of an evalMend table -> "mean sd" of Dice
diceOf() { sed -n "s/^# summary label $2: dice \([0-9.]*\) ± \([0-9.na]*\),.*/\1\t\2/p" "$1"; }
# mean HD95 of a label over the table's rows ("inf" if one is infinite)
hd95Of() { awk -F'\t' -v l="$2" '$1 !~ /^#/ && $2 == l { if ($9 == "inf") inf = 1; s += $9; n++ }
  END { if (inf) print "inf"; else printf "%.3f\n", s / n }' "$1"; }
# subjects whose Dice of a label is higher than the host's
betterOf() { awk -F'\t' -v l="$3" 'FNR == 1 { file++ } $1 ~ /^#/ || $2 != l { next }
  file == 1 { host[$1] = $3; next } $3 > host[$1] { n++ } END { print n + 0 }' "$1" "$2"; }

pairs() { # test folder -> an evalMend list of every chosen subject
  printf 'subject\treference\ttest\n'
  while read -r s _; do printf '%s\t%s\t%s\n' "$s" "$data/manual/$s.nii.gz" "$1/$s.nii.gz"; done < "$work/folds.tsv"
}

pairs "$data/host" > "$work/pairs-host.tsv"
"$build/evalMend" --list "$work/pairs-host.tsv" --labels 1,2 > "$work/eval-host.tsv"
{
  printf 'subjects\tdice1\tsd1\tdice2\tsd2\thd95_1\thd95_2\n'
  printf '%s\t%s\t%s\t%s\t%s\n' "$(wc -l < "$work/subjects.txt")" "$(diceOf "$work/eval-host.tsv" 1)" \
    "$(diceOf "$work/eval-host.tsv" 2)" "$(hd95Of "$work/eval-host.tsv" 1)" "$(hd95Of "$work/eval-host.tsv" 2)"
} > "$work/host.tsv"

results=$work/results.tsv
[ -f "$results" ] || printf 'setting\tfeature\tdilate\tpatch\tsampleRate\titerations\tnFeature\tsamples1\tsamples2\tmatrixMB\tpeakMB\ttrainSeconds\tcorrectSeconds\tdice1\tsd1\tdice2\tsd2\thd95_1\thd95_2\tbetter1\tbetter2\n' > "$results"

grep -v '^#' "$grid" | grep -v '^setting' | grep . | while IFS=$'\t' read -r name feature dilate patch rate iterations; do
  if grep -q "^$name	" "$results"; then echo "== $name: done before"; continue; fi
  [ "$feature" != norm ] || normalised
  [ "$feature" != normMend ] || normalisedByMend
  # shellcheck disable=SC2206 # the iteration counts are blank-separated numbers
  counts=($iterations)
  largest=$(printf '%s\n' "${counts[@]}" | sort -n | tail -n 1)
  dir=$work/$name
  rm -rf "$dir"
  mkdir -p "$dir"
  echo "== $name: feature $feature, dilate $dilate, patch $patch, sample rate $rate, iterations ${counts[*]}"

  # training, one fold at a time with all the threads; wall time and peak
  # memory from GNU time
  trainSeconds=0 peak=0
  for ((k = 0; k < folds; k++)); do
    manifest "$feature" $k > "$dir/train-$k.tsv"
    /usr/bin/time -f '%e %M' -o "$dir/time-$k.txt" \
      "$build/trainMend" "$dir/train-$k.tsv" "$dir/fold$k" --labels 1,2 --dilate "$dilate" --patch "$patch" \
      --sample-rate "$rate" --iterations "$largest" --threads "$jobs" < /dev/null > "$dir/train-$k.log"
    read -r seconds kilobytes < "$dir/time-$k.txt"
    trainSeconds=$(awk -v a="$trainSeconds" -v b="$seconds" 'BEGIN { print a + b }')
    peak=$(awk -v a="$peak" -v b="$kilobytes" 'BEGIN { print (b > a ? b : a) }')
    for n in "${counts[@]}"; do
      for l in 1 2; do
        head -n "$n" "$dir/fold$k-AdaBoostResults-Tlabel$l" > "$dir/fold$k-i$n-AdaBoostResults-Tlabel$l"
        cp "$dir/fold$k-AdaBoostResults-param-Tlabel$l" "$dir/fold$k-i$n-AdaBoostResults-param-Tlabel$l"
      done
    done
  done
  # samples per label (mean over the folds), the largest sample matrix
  read -r nFeature samples1 samples2 matrixMB <<< "$(cat "$dir"/train-*.log | awk '
    /^label [12]: [0-9]+ samples x/ { l = $2 + 0; s[l] += $3; f = $6; if ($9 > mb) mb = $9 }
    END { printf "%d %d %d %.1f\n", f, s[1] / 3 + 0.5, s[2] / 3 + 0.5, mb }')"

  # corrections: every held-out subject with the model of its fold, every count
  for n in "${counts[@]}"; do mkdir -p "$dir/i$n"; done
  start=$(date +%s.%N)
  for n in "${counts[@]}"; do
    while read -r s k; do
      printf '%s\t%s\t%s\t%s\n' "$s" "$k" "$n" "$(featureOf "$feature" "$s")"
    done < "$work/folds.tsv"
  done | ITK_GLOBAL_DEFAULT_NUMBER_OF_THREADS=1 xargs -P "$jobs" -L 1 -d '\n' bash -c '
    IFS=$'"'\t'"' read -r s k n f <<< "$1"
    if [ -n "$f" ]; then set -- -f "$f"; else set --; fi
    "'"$build"'/labelMend" "'"$data"'/host/$s.nii.gz" "'"$dir"'/fold$k-i$n" "'"$dir"'/i$n/$s.nii.gz" "$@" \
      > "'"$dir"'/i$n/$s.log" || { echo "labelMend failed on $s (see '"$dir"'/i$n/$s.log)" >&2; exit 255; }' _
  end=$(date +%s.%N)
  correctSeconds=$(awk -v a="$start" -v b="$end" -v n=$((${#counts[@]} * $(wc -l < "$work/folds.tsv"))) \
    'BEGIN { printf "%.3f\n", (b - a) / n * '"$jobs"' }')

  for n in "${counts[@]}"; do
    pairs "$dir/i$n" > "$dir/pairs-i$n.tsv"
    "$build/evalMend" --list "$dir/pairs-i$n.tsv" --labels 1,2 < /dev/null > "$dir/eval-i$n.tsv"
    printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%.0f\t%.1f\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$name" "$feature" "$dilate" "$patch" \
      "$rate" "$n" "$nFeature" "$samples1" "$samples2" "$matrixMB" "$(awk -v k="$peak" 'BEGIN { print k / 1024 }')" \
      "$trainSeconds" "$correctSeconds" "$(diceOf "$dir/eval-i$n.tsv" 1)" "$(diceOf "$dir/eval-i$n.tsv" 2)" \
      "$(hd95Of "$dir/eval-i$n.tsv" 1)" "$(hd95Of "$dir/eval-i$n.tsv" 2)" \
      "$(betterOf "$work/eval-host.tsv" "$dir/eval-i$n.tsv" 1)" "$(betterOf "$work/eval-host.tsv" "$dir/eval-i$n.tsv" 2)" >> "$results"
  done
  # the images are many and cheap to remake; keep the tables and logs
  rm -f "$dir"/i*/*.nii.gz
  grep "^$name	" "$results" | cut -f 1,6,12,14-17
done
echo "results: $results"
