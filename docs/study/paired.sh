#!/usr/bin/env bash
# paired.sh EVAL_A EVAL_B
#
# The paired difference of two evalMend tables of the same subjects (A − B),
# per label: the mean of the per-subject Dice differences and its standard
# error (sd / √n), e.g. WORK/dilate-1/eval-i800.tsv against WORK/eval-host.tsv.
# A difference of two or more standard errors is one the subjects agree on.
set -euo pipefail
[ $# -eq 2 ] || { echo "usage: paired.sh EVAL_A EVAL_B" >&2; exit 2; }
for label in 1 2; do
  awk -F'\t' -v l="$label" '
    FNR == 1 { file++ }
    $1 ~ /^#/ || $1 == "subject" || $2 != l { next }
    file == 1 { b[$1] = $3; next }
    ($1 in b) { d = $3 - b[$1]; s += d; ss += d * d; n++ }
    END {
      if (n < 2) { print "label " l ": fewer than two common subjects"; exit 1 }
      m = s / n; sd = sqrt((ss - n * m * m) / (n - 1))
      printf "label %d: %+.4f ± %.4f (n = %d)\n", l, m, sd / sqrt(n), n
    }' "$2" "$1"
done
