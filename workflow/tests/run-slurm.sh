#!/usr/bin/env bash
# The SLURM profile on the phantoms, with stand-ins for sbatch, sacct, squeue
# and scancel that run every job on this machine: the profile's job status
# script answers what sacct and squeue say; the whole workflow runs through
# the profile, groups the short per-subject jobs into a few submissions and
# gives what a local run gives; and when the training jobs are SIGKILLed
# without a word to snakemake, the run ends with an error instead of waiting
# for their files.
#
#   workflow/tests/run-slurm.sh [BIN_DIR [WORK_DIR]]
#
# BIN_DIR holds the programs (a build tree; default: take them from PATH).
# MEND_WORKFLOW names the workflow folder to run (default: this one's parent).
# WORK_DIR is emptied and used for the run (default: a temporary folder,
# removed afterwards). Exit status 0 when every check passes, 77 when
# snakemake is not installed (the test is skipped), 1 otherwise.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
workflow=${MEND_WORKFLOW:-$(dirname "$here")}
profile="$workflow/profiles/slurm"

if ! command -v snakemake > /dev/null 2>&1; then
  echo "snakemake is not installed: workflow test skipped"
  exit 77
fi

bin=""
if [ $# -ge 1 ] && [ -n "$1" ]; then bin=$(cd "$1" && pwd); fi
keep=no
if [ $# -ge 2 ]; then
  work=$2
  rm -rf "$work"
  mkdir -p "$work"
  work=$(cd "$work" && pwd)
  keep=yes
else
  work=$(mktemp -d)
fi

tool() { if [ -n "$bin" ] && [ -x "$bin/$1" ]; then echo "$bin/$1"; else command -v "$1"; fi; }
fail() { echo "workflow SLURM check FAILED: $*" >&2; exit 1; }

for program in makePhantoms normMend trainMend labelMend evalMend qcMend; do
  [ -n "$(tool "$program" || true)" ] || fail "$program not found (give the build folder as the first argument)"
done

# The stand-ins keep each job's state in $STANDIN_SLURM: ID.sacct is what
# sacct reports, ID.squeue what squeue reports (no file: the job is unknown
# to it), ID.pid the job's process group.
export STANDIN_SLURM="$work/slurm-state"
mkdir -p "$work/standin" "$STANDIN_SLURM"
# Whatever happens, no stand-in job outlives the check.
cleanup() {
  for pidfile in "$STANDIN_SLURM"/*.pid; do
    if [ -e "$pidfile" ]; then kill -9 -- "-$(cat "$pidfile")" 2> /dev/null || true; fi
  done
  if [ "$keep" = no ]; then rm -rf "$work"; fi
}
trap cleanup EXIT

cat > "$work/standin/sbatch" << 'STANDIN'
#!/usr/bin/env bash
# Stand-in sbatch --parsable: runs the job script here, in the background, in
# a process group of its own, and prints its id. Jobs named in STANDIN_KILL
# (job names, e.g. labelmend-train) are SIGKILLed soon after they start and
# vanish: neither sacct nor squeue knows them afterwards.
set -eu
state=$STANDIN_SLURM
name=job
output=slurm-%j.out
for arg in "$@"; do
  case $arg in
    --job-name=*) name=${arg#--job-name=} ;;
    --output=*) output=${arg#--output=} ;;
  esac
done
script=${!#}
exec 9> "$state/lock"
flock 9
id=$(($(cat "$state/last-id" 2> /dev/null || echo 1000) + 1))
echo "$id" > "$state/last-id"
# one line per submission: id, job name, single or group, the sbatch options
kind=$(grep -o '"type": "[a-z]*"' "$script" | head -n 1 | cut -d '"' -f 4)
echo "$id $name $kind ${*:1:$#-1}" >> "$state/submitted"
flock -u 9
echo RUNNING > "$state/$id.sacct"
echo RUNNING > "$state/$id.squeue"
kill=no
case " ${STANDIN_KILL:-} " in *" $name "*) kill=yes ;; esac
(
  setsid bash "$script" > "${output//%j/$id}" 2>&1 < /dev/null &
  pid=$!
  echo "$pid" > "$state/$id.pid"
  if [ "$kill" = yes ]; then
    sleep 0.3
    kill -9 -- "-$pid" 2> /dev/null || true
    wait "$pid" || true
    echo "$id" >> "$state/killed"
    rm -f "$state/$id.sacct" "$state/$id.squeue"
  else
    if wait "$pid"; then echo COMPLETED; else echo FAILED; fi > "$state/$id.sacct.new"
    mv "$state/$id.sacct.new" "$state/$id.sacct"
    rm -f "$state/$id.squeue"
  fi
  rm -f "$state/$id.pid"
) > /dev/null 2>&1 < /dev/null &
echo "$id"
STANDIN

cat > "$work/standin/sacct" << 'STANDIN'
#!/usr/bin/env bash
# Stand-in sacct: the state of --jobs=ID, nothing for a job it does not know;
# with $STANDIN_SLURM/sacct-off it fails as where accounting is off.
state=$STANDIN_SLURM
if [ -e "$state/sacct-off" ]; then
  echo "sacct: error: Slurm accounting storage is disabled" >&2
  exit 1
fi
for arg in "$@"; do
  case $arg in --jobs=*) id=${arg#--jobs=} ;; esac
done
cat "$state/$id.sacct" 2> /dev/null || true
STANDIN

cat > "$work/standin/squeue" << 'STANDIN'
#!/usr/bin/env bash
# Stand-in squeue: the state of --jobs=ID, an error for a job it does not
# know; with $STANDIN_SLURM/squeue-off it fails as when the controller is down.
state=$STANDIN_SLURM
if [ -e "$state/squeue-off" ]; then
  echo "slurm_load_jobs error: Unable to contact slurm controller (connect failure)" >&2
  exit 1
fi
for arg in "$@"; do
  case $arg in --jobs=*) id=${arg#--jobs=} ;; esac
done
if [ -e "$state/$id.squeue" ]; then cat "$state/$id.squeue"; exit 0; fi
echo "slurm_load_jobs error: Invalid job id specified" >&2
exit 1
STANDIN

cat > "$work/standin/scancel" << 'STANDIN'
#!/usr/bin/env bash
# Stand-in scancel: ends the jobs' process groups.
state=$STANDIN_SLURM
for id in "$@"; do
  [ -e "$state/$id.pid" ] && kill -TERM -- "-$(cat "$state/$id.pid")" 2> /dev/null
  echo "CANCELLED by $(id -u)" > "$state/$id.sacct"
  rm -f "$state/$id.squeue"
done
exit 0
STANDIN
chmod +x "$work/standin/"*
export PATH="$work/standin:$PATH"

status="$profile/slurm-status.sh"
echo "== the job status script: what sacct and squeue say, as snakemake's word"
# case: sacct's state (- for no record), squeue's state (- for an unknown job),
# what is off (sacct, squeue or -), the answer
id=2000
while read -r sacct_state squeue_state off expected; do
  id=$((id + 1))
  rm -f "$STANDIN_SLURM/sacct-off" "$STANDIN_SLURM/squeue-off"
  [ "$sacct_state" = - ] || echo "${sacct_state//_by_/ by }" > "$STANDIN_SLURM/$id.sacct"
  [ "$squeue_state" = - ] || echo "$squeue_state" > "$STANDIN_SLURM/$id.squeue"
  [ "$off" = - ] || touch "$STANDIN_SLURM/$off-off"
  for jobid in "$id" "$id;cluster2"; do
    answer=$("$status" "$jobid")
    [ "$answer" = "$expected" ] ||
      fail "sacct $sacct_state, squeue $squeue_state, $off off: job $jobid is '$answer', not '$expected'"
  done
done << 'CASES'
COMPLETED - - success
RUNNING RUNNING - running
PENDING PENDING - running
FAILED - - failed
OUT_OF_MEMORY - - failed
TIMEOUT - - failed
NODE_FAIL - - failed
CANCELLED_by_1000 - - failed
- PENDING - running
- COMPLETED - success
- FAILED - failed
- - - failed
- RUNNING sacct running
- COMPLETED sacct success
- - sacct failed
- - squeue running
COMPLETED - squeue success
CASES
rm -f "$STANDIN_SLURM"/*

cd "$work"
"$(tool makePhantoms)" data > /dev/null
{
  printf 'subject\thost\timage\timage2\tmanual\n'
  for s in 001 002 003 004 005 006 007 008; do
    manual="manual-$s.nii.gz"
    [ "$s" = 008 ] && manual=""
    printf '%s\thost-%s.nii.gz\timage-%s.nii.gz\timage-%s.nii.gz\t%s\n' "$s" "$s" "$s" "$s" "$manual"
  done
} > data/subjects.tsv
cat > config.yaml << CONFIG
subjects: data/subjects.tsv
output: out
folds: 2
labels: [1, 2]
threads: 2
train_options: "--iterations 20"
bin: "$bin"
CONFIG

# CI=true: snakemake asks for the jobs' states every second, not every ten.
run() { CI=true snakemake -s "$workflow/Snakefile" --configfile config.yaml "$@"; }

echo "== a local run to compare with"
run --config output=local --cores "$(nproc)" --quiet > local.log 2>&1 || { tail -n 40 local.log; fail "the local run failed"; }

echo "== a dry run of the profile groups the short per-subject jobs"
run --config output=out-plan --profile "$profile" --dry-run > plan.log 2>&1 || { tail -n 40 plan.log; fail "the dry run failed"; }
[ "$(grep -c '^group job ' plan.log)" -eq 3 ] || { grep '^group job ' plan.log; fail "the plan does not hold 3 group jobs"; }
for name in normalise correct_fold correct; do
  grep -q "^group job $name " plan.log || fail "the plan has no group job $name"
done
if grep -E '^rule (normalise|correct_fold|correct|picture):' plan.log; then fail "per-subject jobs are planned on their own"; fi
# every other job that runs a program is a submission of its own
singles=$(grep -c '^rule ' plan.log)

echo "== the whole workflow through the profile and the stand-ins"
timeout -k 10 300 env CI=true snakemake -s "$workflow/Snakefile" --configfile config.yaml --profile "$profile" --quiet > slurm.log 2>&1 ||
  { tail -n 40 slurm.log; fail "the run through the SLURM profile failed (log: $work/slurm.log)"; }
# The 16 normalisations, 7 held-out corrections, 8 final corrections and 8
# pictures in 3 submissions; the others (training, evaluation, report, plots,
# table, page) one each.
submitted=$(wc -l < "$STANDIN_SLURM/submitted")
groups=$(grep -c ' group ' "$STANDIN_SLURM/submitted" || true)
echo "   $submitted submissions, $groups of them grouped jobs"
if [ "$groups" -ne 3 ] || [ "$submitted" -ne $((3 + singles)) ]; then
  cat "$STANDIN_SLURM/submitted"
  fail "not 3 grouped and $singles single submissions"
fi
grep -q 'labelmend-normalise group .*--cpus-per-task=8 ' "$STANDIN_SLURM/submitted" ||
  { cat "$STANDIN_SLURM/submitted"; fail "the normalisations' submission does not run 8 at once"; }
grep -q 'labelmend-train single .*--cpus-per-task=8 --mem=8000 --time=120 ' "$STANDIN_SLURM/submitted" ||
  { cat "$STANDIN_SLURM/submitted"; fail "the training jobs are not submitted with the profile's settings"; }
for f in cv/report.tsv qc/table.tsv qc/index.html corrected/008.nii.gz qc/pictures/008.png cv/fold1/corrected/002.nii.gz; do
  cmp -s "out/$f" "local/$f" || fail "out/$f differs from the local run's"
done

echo "== SIGKILLed training jobs end the run with an error, without waiting for their files"
rm -f "$STANDIN_SLURM"/*
started=$(date +%s)
status=0
STANDIN_KILL=labelmend-train timeout -k 10 120 env CI=true snakemake -s "$workflow/Snakefile" --configfile config.yaml \
  --config output=out-killed --profile "$profile" --quiet > killed.log 2>&1 || status=$?
echo "   exit status $status after $(($(date +%s) - started)) s, $(wc -l < "$STANDIN_SLURM/killed") training jobs killed"
if [ "$status" -eq 124 ] || [ "$status" -eq 137 ]; then
  tail -n 20 killed.log
  fail "the run still waited for the killed jobs after 120 s"
fi
[ "$status" -ne 0 ] || fail "the run with killed training jobs ended with success"
# 6 training jobs, each tried twice (the profile's restart-times: 1)
[ "$(wc -l < "$STANDIN_SLURM/killed")" -eq 12 ] || { cat "$STANDIN_SLURM/submitted"; fail "not every training job was tried twice"; }
grep -q "Error in rule train" killed.log || { tail -n 40 killed.log; fail "snakemake does not name the failed training jobs"; }
[ -s out-killed/norm/008/image2.nii.gz ] || fail "the independent normalisations did not run (keep-going)"
[ ! -e out-killed/corrected/008.nii.gz ] || fail "a subject was corrected without its model"

echo "workflow SLURM check passed"
