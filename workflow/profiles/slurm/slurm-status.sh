#!/usr/bin/env bash
# Snakemake's job status on SLURM (the profile's cluster-status): prints one
# word, running, success or failed, for the job id that sbatch --parsable gave
# (ID, or ID;CLUSTER on a multi-cluster site).
#
#   slurm-status.sh JOBID
#
# sacct knows a job from its submission on and after it ended, when the site
# keeps accounting; squeue knows it while it waits or runs, and for a few
# minutes after it ended (--states=all). A job that neither knows has gone
# without a known end (accounting off and the job long gone, or lost with its
# node): it is reported failed, so that snakemake stops waiting for its files.
# When squeue cannot reach the controller at all, the answer is running:
# snakemake asks again at its next round.
set -u

id=${1%%;*}
clusters=()
case $1 in *";"*) clusters=("--clusters=${1#*;}") ;; esac

# A SLURM job state as snakemake's word; nothing for no state.
word_of() {
  case $1 in
    "") ;;
    COMPLETED) echo success ;;
    PENDING | CONFIGURING | RUNNING | COMPLETING | SUSPENDED | STOPPED | RESIZING | REQUEUED | REQUEUE_FED | \
      REQUEUE_HOLD | RESV_DEL_HOLD | SPECIAL_EXIT | SIGNALING | STAGE_OUT) echo running ;;
    # BOOT_FAIL, CANCELLED, DEADLINE, FAILED, NODE_FAIL, OUT_OF_MEMORY, PREEMPTED, REVOKED, TIMEOUT, ...
    *) echo failed ;;
  esac
}

# The first state a listing holds ("CANCELLED by 1234" is CANCELLED); a
# multi-cluster listing's "CLUSTER: name" lines are not states.
first_state() { grep -m 1 -E '^[A-Z_]+( |$)' | cut -d ' ' -f 1; }

word=""
if listing=$(sacct "${clusters[@]}" --jobs="$id" --allocations --noheader --parsable2 --format=State 2> /dev/null); then
  word=$(word_of "$(first_state <<< "$listing")")
fi
if [ -z "$word" ]; then
  status=0
  listing=$(squeue "${clusters[@]}" --jobs="$id" --states=all --noheader --format=%T 2>&1) || status=$?
  if [ "$status" -eq 0 ]; then
    word=$(word_of "$(first_state <<< "$listing")")
  elif [ "$status" -lt 126 ] && ! grep -q "Invalid job id" <<< "$listing"; then
    word=running
  fi
fi
echo "${word:-failed}"
