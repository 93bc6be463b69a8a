#!/usr/bin/env bash
# learners.sh DATA BUILD WORK [SETTING...]
#
# Cross-validates the learners on the hippocampus data with the cohort
# workflow (5 folds over all 124 subjects, labels 1 and 2, the
# cross-validation only: no final model, no pictures), once per setting:
#
#   stumps         trainMend's defaults
#   trees          --learner trees
#   trees-rounds2  --learner trees --rounds 2
#
# (all three when none is named), then compares each setting with stumps
# subject by subject.
#
#   DATA   the hippocampus folder (images/ host/ manual/ subjects.txt)
#   BUILD  the build folder holding trainMend, labelMend, evalMend, normMend
#          and qcMend; the workflow is the one beside this script
#   WORK   a folder for everything generated; a setting's run already
#          complete there is not run again (snakemake finds nothing to do)
#
# RUN=0 runs nothing and only summarises the runs WORK holds.
#
# At most CORES cores at once (default 8: snakemake --cores), each training
# job with THREADS threads (default 4). trainMend and labelMend run through
# WORK/bin, which times every run with /usr/bin/time into a file beside the
# run's output (PREFIX.time for trainMend, OUTPUT.time for labelMend:
# elapsed seconds and peak resident kB); the other programs are BUILD's.
#
# Results, in WORK:
#   SETTING/out/            the workflow's output folder (cv/report.tsv, ...)
#   summary.tsv             per setting and label: Dice and HD95 of host and
#                           corrected over all held-out subjects, the paired
#                           gains over stumps (means and 95 % t-intervals), the
#                           training time per fold (median, range; with two
#                           rounds one job trains both labels), its peak
#                           resident size, the correction time per subject
#                           (both labels), the model size on disk (kB, the
#                           label's files of fold 0's model)
#   paired-SETTING.tsv      per subject and label: the setting's Dice and
#                           HD95 against stumps'
set -euo pipefail
export LC_ALL=C
[ $# -ge 3 ] || { echo "usage: learners.sh DATA BUILD WORK [stumps|trees|trees-rounds2]..." >&2; exit 2; }
data=$(cd "$1" && pwd)
build=$(cd "$2" && pwd)
mkdir -p "$3"
work=$(cd "$3" && pwd)
shift 3
settings=("$@")
[ ${#settings[@]} -gt 0 ] || settings=(stumps trees trees-rounds2)
cores=${CORES:-8}
threads=${THREADS:-4}
repo=$(cd "$(dirname "$0")/../.." && pwd)

optionsOf() {
  case "$1" in
    stumps) echo "" ;;
    trees) echo "--learner trees" ;;
    trees-rounds2) echo "--learner trees --rounds 2" ;;
    *) echo "learners.sh: unknown setting '$1'" >&2; exit 2 ;;
  esac
}
for setting in "${settings[@]}"; do optionsOf "$setting" > /dev/null; done

runSettings() {
  # The programs, trainMend and labelMend timed. trainMend's prefix is its
  # second argument, labelMend's output its third.
  mkdir -p "$work/bin"
  for program in evalMend normMend qcMend; do ln -sfn "$build/$program" "$work/bin/$program"; done
  for program in trainMend labelMend; do
    position=2
    [ "$program" = labelMend ] && position=3
    cat > "$work/bin/$program" << EOF
#!/bin/sh
exec /usr/bin/time -f '%e %M' -o "\${$position}.time" "$build/$program" "\$@"
EOF
    chmod +x "$work/bin/$program"
  done

  {
    printf 'subject\thost\timage\tmanual\n'
    while read -r s; do
      printf '%s\t%s\t%s\t%s\n' "$s" "$data/host/$s.nii.gz" "$data/images/$s.nii.gz" "$data/manual/$s.nii.gz"
    done < "$data/subjects.txt"
  } > "$work/subjects.tsv"

  for setting in "${settings[@]}"; do
    mkdir -p "$work/$setting"
    cat > "$work/$setting/config.yaml" << EOF
subjects: $work/subjects.tsv
output: $work/$setting/out
folds: 5
labels: [1, 2]
threads: $threads
train_options: "$(optionsOf "$setting")"
bin: $work/bin
EOF
    start=$(date +%s)
    snakemake -s "$repo/workflow/Snakefile" --directory "$work/$setting" --configfile "$work/$setting/config.yaml" \
      --cores "$cores" \
      "$work/$setting/out/cv/report.tsv" > "$work/$setting/snakemake.log" 2>&1 ||
      { echo "learners.sh: the $setting run failed; see $work/$setting/snakemake.log" >&2; exit 1; }
    echo "$setting: $(($(date +%s) - start)) s of wall time" >&2
  done
}
[ "${RUN:-1}" = 0 ] || runSettings

# The eval tables over all folds: per subject and label Dice and HD95, found
# by the header's column names (summary lines have no subject number).
evalRows() { # eval table -> subject label dice hd95
  awk -F'\t' 'NR == 1 { for (i = 1; i <= NF; ++i) col[$i] = i; next }
    $(col["subject"]) ~ /^[0-9]+$/ { print $(col["subject"]) "\t" $(col["label"]) "\t" $(col["dice"]) "\t" $(col["hd95Mm"]) }' "$1"
}
allEval() { # setting kind -> the rows of every fold's table
  for table in "$work/$1"/out/cv/fold*/eval-"$2".tsv; do evalRows "$table"; done | sort
}

# Student's t quantile (0.975) by degrees of freedom, for the 95 % interval:
# the Cornish-Fisher expansion around the normal's 1.959964, within 1e-4 of
# the exact quantile from 10 degrees of freedom on (123 here: 1.9794).
tQuantile='function tq(df,  z) { z = 1.959964; return z + (z ^ 3 + z) / (4 * df) + (5 * z ^ 5 + 16 * z ^ 3 + 3 * z) / (96 * df * df) }'

[ -f "$work/stumps/out/cv/report.tsv" ] || { echo "learners.sh: no stumps run in $work to compare with" >&2; exit 1; }
allEval stumps corrected > "$work/stumps.rows"
{
  printf 'setting\tlabel\tn\tdice_host\tdice_corrected\tgain_over_host\tgain_over_stumps\tgain_ci95_low\tgain_ci95_high\tbetter_than_stumps\thd95_host\thd95_corrected\thd95_gain_over_stumps\thd95_ci95_low\thd95_ci95_high\ttrain_s_median\ttrain_s_min\ttrain_s_max\ttrain_peak_mb_max\tcorrect_s_per_subject\tmodel_kb\n'
  for setting in stumps trees trees-rounds2; do
    [ -f "$work/$setting/out/cv/report.tsv" ] || continue
    allEval "$setting" host > "$work/$setting.host"
    allEval "$setting" corrected > "$work/$setting.rows"
    join -t $'\t' <(awk -F'\t' '{ print $1 ":" $2 "\t" $3 "\t" $4 }' "$work/stumps.rows" | sort) \
      <(awk -F'\t' '{ print $1 ":" $2 "\t" $3 "\t" $4 }' "$work/$setting.rows" | sort) |
      join -t $'\t' - <(awk -F'\t' '{ print $1 ":" $2 "\t" $3 "\t" $4 }' "$work/$setting.host" | sort) |
      awk -F'\t' 'BEGIN { OFS = "\t"; print "subject", "label", "dice_host", "dice_stumps", "dice", "hd95_host", "hd95_stumps", "hd95" }
        { split($1, key, ":"); print key[1], key[2], $6, $2, $4, $7, $3, $5 }' > "$work/paired-$setting.tsv"
    for label in 1 2; do
      # One job per fold and label; with two rounds one job per fold trains
      # both labels, and its time stands in both labels' rows.
      train=label$label
      [ -d "$work/$setting/out/cv/fold0/train/$train" ] || train=rounds
      times=$(cat "$work/$setting"/out/cv/fold*/train/"$train"/model.time | awk '{ print $1 }' | sort -g | tr "\n" " ")
      peak=$(cat "$work/$setting"/out/cv/fold*/train/"$train"/model.time | awk '{ print $2 }' | sort -g | tail -n 1)
      correct=$(cat "$work/$setting"/out/cv/fold*/corrected/*.nii.gz.time | awk '{ s += $1; n += 1 } END { printf "%.3f", s / n }')
      model=$(du -k --apparent-size -c "$work/$setting"/out/cv/fold0/model/model-*Tlabel"$label" | tail -n 1 | cut -f 1)
      awk -F'\t' -v label="$label" -v setting="$setting" -v times="$times" -v peak="$peak" \
        -v correct="$correct" -v model="$model" "$tQuantile"'
        NR > 1 && $2 == label { n += 1; d = $5 - $4; s += d; ss += d * d; host += $3; cor += $5
          hh += $6; hc += $8; e = $8 - $7; hd += e; hs += e * e; if ($5 > $4) better += 1 }
        END { mean = s / n; sd = n > 1 ? sqrt((ss - n * mean * mean) / (n - 1)) : 0; half = tq(n - 1) * sd / sqrt(n)
          hmean = hd / n; hsd = n > 1 ? sqrt((hs - n * hmean * hmean) / (n - 1)) : 0; hhalf = tq(n - 1) * hsd / sqrt(n)
          k = split(times, t, " ")
          printf "%s\t%s\t%d\t%.4f\t%.4f\t%+.4f\t%+.4f\t%+.4f\t%+.4f\t%d\t%.3f\t%.3f\t%+.3f\t%+.3f\t%+.3f\t%.1f\t%.1f\t%.1f\t%.0f\t%s\t%s\n",
            setting, label, n, host / n, cor / n, (cor - host) / n, mean, mean - half, mean + half, better,
            hh / n, hc / n, hmean, hmean - hhalf, hmean + hhalf, t[int((k + 1) / 2)], t[1], t[k], peak / 1024, correct, model }' "$work/paired-$setting.tsv"
    done
  done
} > "$work/summary.tsv"
column -t -s $'\t' "$work/summary.tsv"
