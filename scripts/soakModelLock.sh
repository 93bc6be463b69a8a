#!/usr/bin/env bash
# Soak test of the model prefix's locks and commits (not part of CI), on the
# demo phantoms:
#  1. LOCK_ROUNDS (default 200) rounds of two trainMend runs with different
#     settings started at once on one prefix, while labelMend reads it over and
#     over: after each round every label holds one run's pair, and no reading
#     ever met a mixed pair (its "#weak learners", "NFeature" and "dilateR"
#     lines are one run's, and its output is one of the four images that the
#     two runs' pairs can give);
#  2. LOCK_KILLS (default 50) trainMend runs of label 1 killed (SIGKILL) at a
#     random moment, half of them just after the run's commit of label 1 began,
#     each followed by a run of label 2 only: label 1 always ends with a
#     complete pair of one run, and nothing of the commit is left.
# Prints the figures; exits 1 at the first failure.
#
#   scripts/soakModelLock.sh [BUILD_DIR]        (default: build)
#
# LOCK_DIR (default: a new temporary folder) holds the data and the models; it
# is removed at the end unless given.
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
rounds=${LOCK_ROUNDS:-200}
kills=${LOCK_KILLS:-50}
for program in makePhantoms trainMend labelMend; do
  [ -x "$build/$program" ] || { echo "soak: $build/$program is missing: build first (make build)" >&2; exit 1; }
done
if [ -n "${LOCK_DIR:-}" ]; then
  work=$LOCK_DIR
  mkdir -p "$work"
else
  work=$(mktemp -d "${TMPDIR:-/tmp}/mendLockSoak-XXXXXX")
  trap 'rm -rf "$work"' EXIT
fi
cd "$work"
fail() { echo "soak: FAILED: $*" >&2; exit 1; }

"$build/makePhantoms" data > /dev/null
manifest=data/manifest-train.tsv
settingsA=(--dilate 1 --patch 1 --iterations 8)
settingsB=(--dilate 2 --patch 0 --iterations 5)
correct() { # prefix output
  "$build/labelMend" data/host-005.nii.gz "$1" "$2" -f data/image-005.nii.gz
}
# A label's pair, as one text.
pairOf() { # prefix label
  cat "$1-AdaBoostResults-param-Tlabel$2" "$1-AdaBoostResults-Tlabel$2" | sha256sum | cut -d' ' -f1
}
# What a labelMend reading shows of each label's pair: "label T NFeature dilateR" lines.
readingOf() {
  awk '/^Tlabel  /{label=$2} /^#weak learners: /{t=$3} /^NFeature: /{f=$2} /^dilateR: /{print label, t, f, $2}'
}

echo "== the two runs' pairs, and the four images their pairs can give"
rm -rf ref models
mkdir -p ref models
"$build/trainMend" "$manifest" ref/A --labels 1,2 "${settingsA[@]}" > /dev/null
"$build/trainMend" "$manifest" ref/B --labels 1,2 "${settingsB[@]}" > /dev/null
declare -A validPair
for label in 1 2; do
  validPair[$(pairOf ref/A $label)]=1
  validPair[$(pairOf ref/B $label)]=1
done
declare -A validImage
validReading=$( (correct ref/A ref/outA.nii.gz; correct ref/B ref/outB.nii.gz) | readingOf | sort -u)
for one in A B; do
  for two in A B; do
    for label in 1 2; do
      from=$([ $label = 1 ] && echo $one || echo $two)
      cp "ref/$from-AdaBoostResults-param-Tlabel$label" "ref/$one$two-AdaBoostResults-param-Tlabel$label"
      cp "ref/$from-AdaBoostResults-Tlabel$label" "ref/$one$two-AdaBoostResults-Tlabel$label"
    done
    correct "ref/$one$two" "ref/out$one$two.nii.gz" > /dev/null
    validImage[$(sha256sum < "ref/out$one$two.nii.gz" | cut -d' ' -f1)]=1
  done
done
[ ${#validImage[@]} = 4 ] || fail "the four pairings do not give four images"

echo "== $rounds rounds of two trainMend runs at once, labelMend reading"
readings=0
waited=0
prefix=models/m
for ((round = 1; round <= rounds; ++round)); do
  "$build/trainMend" "$manifest" $prefix --labels 1,2 "${settingsA[@]}" > runA.out 2> runA.err &
  a=$!
  "$build/trainMend" "$manifest" $prefix --labels 1,2 "${settingsB[@]}" > runB.out 2> runB.err &
  b=$!
  while kill -0 $a 2> /dev/null || kill -0 $b 2> /dev/null; do
    if [ -e $prefix-AdaBoostResults-Tlabel1 ] || [ -e $prefix-AdaBoostResults-param-Tlabel1 ]; then
      correct $prefix reading.nii.gz > reading.out 2> reading.err || fail "round $round: labelMend failed: $(tail -2 reading.out)"
      readings=$((readings + 1))
      while read -r line; do
        grep -qxF "$line" <<< "$validReading" || fail "round $round: labelMend read a mixed pair ($line)"
      done < <(readingOf < reading.out)
      # A label not yet trained in the first round is missing, so the image
      # is one of the four only once both labels have models.
      if [ "$(readingOf < reading.out | wc -l)" = 2 ]; then
        [ -n "${validImage[$(sha256sum < reading.nii.gz | cut -d' ' -f1)]:-}" ] ||
          fail "round $round: labelMend wrote an image no pair of one run gives"
      fi
      [ ! -s reading.err ] || fail "round $round: labelMend warned: $(cat reading.err)"
    fi
  done
  wait $a || fail "round $round: run A failed: $(cat runA.err)"
  wait $b || fail "round $round: run B failed: $(cat runB.err)"
  waited=$((waited + $(cat runA.err runB.err | grep -c '^waiting for ' || true)))
  if grep -v '^waiting for ' runA.err runB.err > /dev/null; then
    fail "round $round: a run printed $(grep -hv '^waiting for ' runA.err runB.err)"
  fi
  for label in 1 2; do
    [ -n "${validPair[$(pairOf $prefix $label)]:-}" ] || fail "round $round: label $label holds a mixed pair"
  done
done
echo "rounds $rounds, mixed pairs 0, labelMend readings $readings (all of one run's pairs), runs that waited $waited"

echo "== $kills trainMend runs killed, each followed by a run of another label"
prefix=models/k
"$build/trainMend" "$manifest" $prefix --labels 1,2 "${settingsA[@]}" > /dev/null
marker=$prefix-trainMend-commit-Tlabel1
inCommit=0
declare -A states
for ((kill = 1; kill <= kills; ++kill)); do
  if ((kill % 2)); then settings=("${settingsB[@]}"); else settings=("${settingsA[@]}"); fi
  "$build/trainMend" "$manifest" $prefix --labels 1 "${settings[@]}" > /dev/null 2>&1 &
  run=$!
  if ((kill % 4 < 2)); then
    # Just after the commit began: a spin of random length past the marker.
    while [ ! -e $marker ] && kill -0 $run 2> /dev/null; do :; done
    for ((spin = RANDOM % 400; spin > 0; --spin)); do :; done
  else
    sleep "0.$(printf '%03d' $((RANDOM % 400)))"
  fi
  kill -KILL $run 2> /dev/null || true
  wait $run 2> /dev/null || true
  state=""
  for name in AdaBoostResults-param-Tlabel1 AdaBoostResults-Tlabel1 trainMend-backup-param-Tlabel1 \
    trainMend-backup-learners-Tlabel1 trainMend-commit-Tlabel1; do
    state+=$([ -e $prefix-$name ] && echo 1 || echo 0)
  done
  [ -e $marker ] && inCommit=$((inCommit + 1))
  states[$state]=$((${states[$state]:-0} + 1))
  "$build/trainMend" "$manifest" $prefix --labels 2 "${settingsA[@]}" > next.out 2> next.err ||
    fail "kill $kill: the next run failed: $(cat next.err)"
  [ -n "${validPair[$(pairOf $prefix 1 2> /dev/null)]:-}" ] || fail "kill $kill (files $state): label 1 lost its pair"
  for name in trainMend-backup-param-Tlabel1 trainMend-backup-learners-Tlabel1 trainMend-commit-Tlabel1; do
    [ ! -e $prefix-$name ] || fail "kill $kill: $prefix-$name is left"
  done
  ! ls models/.part* > /dev/null 2>&1 || fail "kill $kill: temporaries are left: $(ls models/.part*)"
  correct $prefix killed.nii.gz > killed.out 2> killed.err || fail "kill $kill: labelMend failed"
  [ "$(readingOf < killed.out | wc -l)" = 2 ] && [ ! -s killed.err ] || fail "kill $kill: labelMend lost a label"
done
echo "kills $kills, labels lost 0, kills with a commit under way $inCommit"
echo "files of label 1 after the kill (param learners param-aside learners-aside marker): count"
for state in "${!states[@]}"; do
  echo "  $state: ${states[$state]}"
done | sort
