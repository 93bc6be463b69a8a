#!/usr/bin/env bash
# The cohort workflow with train_options "--rounds 2" on the bundled phantoms:
# every label job of the folds and of the final model trains both rounds
# (each with its own inner folds), the model folders hold both rounds and
# their records, every subject is corrected by both rounds, and the final
# model folder applied elsewhere (model:) applies both rounds too; and so
# with trees.
#
#   workflow/tests/run-rounds.sh [BIN_DIR [WORK_DIR]]
#
# As run-phantoms.sh: exit status 0 when every check passes, 77 when
# snakemake is not installed, 1 otherwise.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
workflow=${MEND_WORKFLOW:-$(dirname "$here")}

# shellcheck source-path=SCRIPTDIR source=checkSupport.sh
. "$here/checkSupport.sh"

cd "$work"
"$(tool makePhantoms)" data > /dev/null
{
  printf 'subject\thost\timage\tmanual\n'
  for s in 001 002 003 004 005 006 007 008; do
    printf '%s\thost-%s.nii.gz\timage-%s.nii.gz\tmanual-%s.nii.gz\n' "$s" "$s" "$s" "$s"
  done
} > data/subjects.tsv
cat > config.yaml << CONFIG
subjects: data/subjects.tsv
output: out
folds: 2
labels: [1, 2]
threads: 2
train_options: "--iterations 10 --rounds 2 --round-folds 2"
bin: "$bin"
CONFIG

run() { snakemake -s "$workflow/Snakefile" --configfile config.yaml "$@"; }

echo "== the workflow with two rounds"
run --cores "$(nproc)" --quiet > run.log 2>&1 || { tail -n 40 run.log; failed_logs run.log; fail "the workflow run failed (log: $work/run.log)"; }
for set in cv/fold0 cv/fold1 final; do
  for stem in model model-round2; do
    for label in 1 2; do
      for kind in "" -param; do
        [ -s "out/$set/model/$stem-AdaBoostResults$kind-Tlabel$label" ] || fail "out/$set/model/$stem-AdaBoostResults$kind-Tlabel$label is missing"
      done
      [ -s "out/$set/model/$stem-trainMend-label$label.json" ] || fail "out/$set/model/$stem-trainMend-label$label.json is missing"
    done
    [ -s "out/$set/model/$stem-trainMend-subjects.json" ] || fail "out/$set/model/$stem-trainMend-subjects.json is missing"
  done
done
for s in 001 002 003 004 005 006 007 008; do
  grep -q '^round 2 of 2: model prefix out/final/model/model-round2' "out/logs/labelMend/$s.log" ||
    fail "out/logs/labelMend/$s.log does not show the second round"
done
grep -q '^round 2 of 2: model prefix out/cv/fold0/model/model-round2' out/cv/fold0/logs/labelMend-001.log ||
  fail "the fold's correction of 001 does not show the second round"

echo "== a second run has nothing to do"
run --cores 1 --dry-run --quiet > dry.log 2>&1 || fail "the dry run failed"
grep -q 'Nothing to be done' dry.log || { cat dry.log; fail "a second run would redo jobs"; }

echo "== the final model applied elsewhere: both rounds"
cp -r out/final/model shared-model
run --cores "$(nproc)" --quiet --config model=shared-model output=applied > applied.log 2>&1 ||
  { tail -n 40 applied.log; failed_logs applied.log; fail "the apply-only run failed"; }
for s in 001 008; do
  grep -q '^round 2 of 2: model prefix shared-model/model-round2' "applied/logs/labelMend/$s.log" ||
    fail "applied/logs/labelMend/$s.log does not show the second round"
  cmp -s <(gzip -dc "applied/corrected/$s.nii.gz") <(gzip -dc "out/corrected/$s.nii.gz") ||
    fail "the applied model corrects $s otherwise than the run did"
done
rm shared-model/model-round2-trainMend-subjects.json
if run --cores 1 --quiet --config model=shared-model output=refused > refused.log 2>&1; then
  fail "a model folder without its second round's record was applied"
fi
grep -q "has no subject record model-round2-trainMend-subjects.json" refused.log || { cat refused.log; fail "the refusal does not name the missing record"; }
echo "== trees in two rounds"
run --cores "$(nproc)" --quiet --config output=trees train_options="--learner trees --iterations 5 --rounds 2 --round-folds 2" \
  > trees.log 2>&1 || { tail -n 40 trees.log; failed_logs trees.log; fail "the run with trees in two rounds failed"; }
for label in 1 2; do
  [ -s "trees/final/model/model-round2-GBTrees-Tlabel$label" ] || fail "trees/final/model/model-round2-GBTrees-Tlabel$label is missing"
done
grep -q '^round 2 of 2: model prefix trees/final/model/model-round2' trees/logs/labelMend/008.log ||
  fail "trees/logs/labelMend/008.log does not show the second round"
echo "workflow check with two rounds passed"
