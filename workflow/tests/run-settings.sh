#!/usr/bin/env bash
# The cohort workflow's settings and names, on the bundled phantoms: what the
# table and config checks refuse, that an output folder with a '%' in its name
# is not taken as a label pattern, that a changed setting redoes exactly what
# depends on it, that a correction with a half-there model fails its job, and
# how a stopped or killed run is continued.
#
#   workflow/tests/run-settings.sh [BIN_DIR [WORK_DIR]]
#
# BIN_DIR holds the programs (a build tree; default: take them from PATH).
# WORK_DIR is emptied and used for the run (default: a temporary folder,
# removed afterwards). Exit status 0 when every check passes, 77 when
# snakemake is not installed (the test is skipped), 1 otherwise.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
workflow=${MEND_WORKFLOW:-$(dirname "$here")}

# shellcheck source-path=SCRIPTDIR source=checkSupport.sh
. "$here/checkSupport.sh"

cd "$work"
"$(tool makePhantoms)" data > /dev/null

# 001-007 with manual labels, 008 without.
table() {
  printf 'subject\thost\timage\tmanual\n'
  for s in 001 002 003 004 005 006 007 008; do
    manual="manual-$s.nii.gz"
    [ "$s" = 008 ] && manual=""
    printf '%s\thost-%s.nii.gz\timage-%s.nii.gz\t%s\n' "$s" "$s" "$s" "$manual"
  done
}
table > data/subjects.tsv

# A '%' in the output folder's name: every path the programs read as a label
# pattern (the manifests' feature cells, labelMend's -f) must keep it a '%'.
out='out%d'
cat > config.yaml << CONFIG
subjects: data/subjects.tsv
output: "$out"
folds: 2
labels: [1, 2]
threads: 2
train_options: "--iterations 10"
bin: "$bin"
CONFIG

run() { snakemake -s "$workflow/Snakefile" --configfile config.yaml "$@"; }

echo "== refused tables and settings stop the workflow before anything runs"
# refused CONFIG_WORDS EXPECTED_MESSAGE [TABLE_LINE]: a dry run with these
# --config words (and, when given, a table with this line added) fails,
# naming the cause, and writes nothing.
refused() {
  local words=$1 message=$2 line=${3:-}
  local subjects=data/subjects.tsv
  if [ -n "$line" ]; then
    subjects=data/bad.tsv
    { table; printf '%s\n' "$line"; } > "$subjects"
  fi
  # shellcheck disable=SC2086
  if run --config subjects="$subjects" output=out-refused $words --cores 1 --dry-run > refused.log 2>&1; then
    fail "accepted: ${words:-table line '$line'}"
  fi
  grep -qF -- "$message" refused.log || { cat refused.log; fail "no message \"$message\" for ${words:-table line '$line'}"; }
  [ ! -e out-refused ] || fail "a refused run left files"
}
refused "" "subject name 's%d' holds a '%'" $'s%d\thost-001.nii.gz\timage-001.nii.gz\tmanual-001.nii.gz'
refused "" "subject name 's 9' holds a blank" $'s 9\thost-001.nii.gz\timage-001.nii.gz\tmanual-001.nii.gz'
refused "" "subject name 's7.nii' ends like an image file" $'s7.nii\thost-001.nii.gz\timage-001.nii.gz\tmanual-001.nii.gz'
refused "" "subject name '-x' starts with '-'" $'-x\thost-001.nii.gz\timage-001.nii.gz\tmanual-001.nii.gz'
refused "folds=2.5" "setting 'folds': 2.5 is not a whole number"
refused "folds=two" "setting 'folds': two is not a whole number"
refused "labels=[1.5,2]" "setting 'labels': 1.5 is not a whole number"
refused "threads=1.5" "setting 'threads': 1.5 is not a whole number"
refused "reorient=maybe" "setting 'reorient': maybe is not true or false"

echo "== a table that starts with a byte order mark is read"
{ printf '\xef\xbb\xbf'; table; } > data/bom.tsv
run --config subjects=data/bom.tsv --cores 1 --dry-run > bom.log 2>&1 || { tail -n 20 bom.log; fail "a table with a byte order mark was refused"; }

echo "== the workflow, with '$out' as its output folder"
run --cores "$(nproc)" --quiet > run.log 2>&1 || { tail -n 40 run.log; failed_logs run.log; fail "the workflow run failed (log: $work/run.log)"; }
for s in 001 008; do [ -s "$out/corrected/$s.nii.gz" ] || fail "$out/corrected/$s.nii.gz is missing"; done
grep -qF -- "-f '$out/norm/001/image.nii.gz'" "$out/logs/labelMend/001.log" ||
  grep -q '^feature #:1$' "$out/logs/labelMend/001.log" || fail "labelMend did not read the feature image"
mkdir kept
cp "$out"/corrected/*.nii.gz kept/

# The jobs a dry run plans, one "RULE FIRST_OUTPUT" line each.
plan() {
  run --cores 1 --dry-run "$@" > plan.log 2>&1 || { tail -n 40 plan.log; fail "the dry run failed"; }
  awk '/^(local)?rule / { rule = $2; sub(":$", "", rule) }
       /^    output: / && rule != "" { output = $2; sub(",$", "", output); print rule, output; rule = "" }' plan.log
}
count() { grep -c -E "^$1 " <<< "$jobs" || true; }

echo "== a changed setting redoes what uses it"
jobs=$(plan --config train_options="--iterations 11")
[ "$(count train)" = 6 ] || fail "a changed train_options plans $(count train) training jobs, not 6"
[ "$(count normalise)" = 0 ] || fail "a changed train_options redoes the normalisation"
jobs=$(plan --config labelmend_options="-mrf ICM")
[ "$(count correct)" = 8 ] || fail "a changed labelmend_options plans $(count correct) final corrections, not 8"
[ "$(count correct_fold)" = 7 ] || fail "a changed labelmend_options plans $(count correct_fold) held-out corrections, not 7"
[ "$(count train)" = 0 ] || fail "a changed labelmend_options retrains"
jobs=$(plan --config reorient=true)
[ "$(count train)" = 6 ] && [ "$(count correct)" = 8 ] && [ "$(count correct_fold)" = 7 ] ||
  fail "reorient=true plans $(count train) trainings and $(count correct)+$(count correct_fold) corrections, not 6 and 8+7"
jobs=$(plan --config labels=[1])
[ "$(count evaluate_all)" = 2 ] || fail "a changed label list does not redo the evaluations"
jobs=$(plan --config folds=3)
for fold in 0 1; do
  grep -qxF "manifest $out/cv/fold$fold/manifest.tsv" <<< "$jobs" || fail "folds=3 does not redo fold $fold's manifest"
  grep -qxF "pairs $out/cv/fold$fold/pairs-host.tsv" <<< "$jobs" || fail "folds=3 does not redo fold $fold's pair lists"
done
[ "$(count train)" = 6 ] || fail "folds=3 plans $(count train) cross-validation trainings, not 6 (the final model keeps its subjects)"

echo "== after folds=3, the report holds three folds and each subject once"
run --config folds=3 --cores "$(nproc)" --quiet > folds.log 2>&1 || { tail -n 40 folds.log; fail "the run with folds=3 failed"; }
[ "$(cut -f1 "$out/cv/report.tsv" | grep -c '^fold[0-9]')" = 6 ] || fail "the report does not hold 3 folds of 2 labels"
awk -F'\t' '$1 == "all" && $3 != 7 { bad = 1 } END { exit bad }' "$out/cv/report.tsv" ||
  fail "the report's pooled rows do not count the 7 subjects with manual labels once each"
for s in 001 008; do cmp -s "kept/$s.nii.gz" "$out/corrected/$s.nii.gz" || fail "folds=3 changed the final correction of $s"; done

echo "== a correction whose model is half there fails its job"
mkdir half
for program in makePhantoms normMend trainMend evalMend qcMend; do ln -s "$(tool $program)" "half/$program"; done
# a labelMend that corrects as usual and then warns as it does for a half-there model
cat > half/labelMend << STUB
#!/bin/sh
"$(tool labelMend)" "\$@" || exit
echo "warning: label 2 is not corrected, its model is half there: 'stub'" >&2
STUB
chmod +x half/labelMend
if run --config bin=half --forcerun correct --cores 1 "$out/corrected/008.nii.gz" > half.log 2>&1; then
  fail "a correction with a half-there model did not fail"
fi
grep -q "its model is half there" half.log || { tail -n 30 half.log; fail "the failed job does not show the warning"; }
[ ! -e "$out/corrected/008.nii.gz" ] || fail "the failed correction's output was kept"
run --cores 1 --quiet > again.log 2>&1 || { tail -n 30 again.log; fail "the rerun after the failed correction failed"; }
cmp -s kept/008.nii.gz "$out/corrected/008.nii.gz" || fail "the rerun does not give the same correction"

# A slow trainMend, so that the run can be stopped while a job runs.
mkdir slow
for program in makePhantoms normMend labelMend evalMend qcMend; do ln -s "$(tool $program)" "slow/$program"; done
printf '#!/bin/sh\nsleep 2\nexec %s "$@"\n' "$(tool trainMend)" > slow/trainMend
chmod +x slow/trainMend
started() {
  for _ in $(seq 1 750); do
    [ -e "out-stop/final/train/label1/trainMend.log" ] && return 0
    sleep 0.2
  done
  fail "the training jobs did not start"
}
stopped_run() { run --config output=out-stop bin=slow "$@"; }

# True once the snakemake started as $leader has ended (gone, or a zombie
# not yet waited for), within 60 s.
ended_within_a_minute() {
  for _ in $(seq 1 300); do
    case $(ps -o stat= -p "$leader" 2> /dev/null) in
      "" | Z*) return 0 ;;
    esac
    sleep 0.2
  done
  return 1
}

echo "== a run stopped by SIGTERM finishes its running jobs; the same command continues"
# (snakemake alone gets the signal, as from `kill` or `timeout`; setsid gives
# it a process group of its own, which its jobs share)
term_run() {
  rm -rf out-stop
  setsid snakemake -s "$workflow/Snakefile" --configfile config.yaml --config output=out-stop bin=slow --cores 4 > term.log 2>&1 &
  leader=$!
  started
  # A moment after the job started, not while snakemake is still scheduling:
  # its SIGTERM handler takes the scheduler's lock, which it may be holding
  # then. (The slow trainMend sleeps 2 s before it runs, so its job is still
  # running when the signal comes.)
  sleep 1
  kill -TERM "$leader"
  ended_within_a_minute
}
# Snakemake's own SIGTERM handler can deadlock now and then (seen twice: asleep
# on a lock, its jobs done, the message never printed), which is not this
# workflow's doing; such a run is killed and the stop tried once more.
if ! term_run; then
  echo "snakemake did not end within a minute of SIGTERM; killed, and the stop tried again"
  kill -KILL -- "-$leader" 2> /dev/null || true
  wait "$leader" 2> /dev/null || true
  stopped_run --unlock > /dev/null 2>&1 || true
  term_run || { kill -KILL -- "-$leader" 2> /dev/null; fail "snakemake did not end within a minute of SIGTERM, twice"; }
fi
if wait "$leader"; then fail "the stopped run reported success"; fi
grep -q "Will exit after finishing currently running jobs" term.log || { tail -n 20 term.log; fail "snakemake did not stop on SIGTERM"; }
stopped_run --cores 4 --quiet > term-again.log 2>&1 || { tail -n 30 term-again.log; fail "the same command did not continue the stopped run"; }
for s in 001 008; do cmp -s "kept/$s.nii.gz" "out-stop/corrected/$s.nii.gz" || fail "the continued run corrected $s differently"; done

echo "== a killed run: --unlock, then the same command with --rerun-incomplete"
rm -rf out-stop
# (snakemake and its running jobs are killed at once, as by a lost session or node)
setsid snakemake -s "$workflow/Snakefile" --configfile config.yaml --config output=out-stop bin=slow --cores 4 > kill.log 2>&1 &
leader=$!
started
kill -KILL -- "-$leader"
if wait "$leader" 2> /dev/null; then fail "the killed run reported success"; fi
if stopped_run --cores 4 > locked.log 2>&1; then fail "a killed run's lock was not noticed"; fi
# (snakemake names the lock, or, when the kill came while a job's outputs were
# marked incomplete, those files first: both say what to do next)
grep -qE -- "--unlock|--rerun-incomplete" locked.log || { tail -n 20 locked.log; fail "the locked run does not name --unlock or --rerun-incomplete"; }
stopped_run --unlock > unlock.log 2>&1 || { cat unlock.log; fail "--unlock failed"; }
stopped_run --cores 4 --rerun-incomplete --quiet > kill-again.log 2>&1 ||
  { tail -n 30 kill-again.log; fail "the killed run was not continued"; }
for s in 001 008; do cmp -s "kept/$s.nii.gz" "out-stop/corrected/$s.nii.gz" || fail "the continued run corrected $s differently"; done

echo "workflow settings check passed"
