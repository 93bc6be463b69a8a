#!/usr/bin/env bash
# The cohort workflow on the bundled phantoms, small settings: cross-validation
# (2 folds), final model, corrections, QC pictures and page; then checks that
# a second run has nothing to do, that a changed manual or host file redoes
# what reads it, that the page shows every subject's picture in a browser
# (skipped without chromium; CHROMIUM names another browser), that the final
# model folder, where it is and copied elsewhere, corrects new subjects as the
# run did (model:), that a model folder that cannot be applied is refused,
# and that the SLURM profile plans every job.
#
#   workflow/tests/run-phantoms.sh [BIN_DIR [WORK_DIR]]
#
# BIN_DIR holds the programs (a build tree; default: take them from PATH).
# MEND_WORKFLOW names the workflow folder to run (default: this one's parent).
# WORK_DIR is emptied and used for the run (default: a temporary folder,
# removed afterwards). Exit status 0 when every check passes, 77 when
# snakemake is not installed (the test is skipped), 1 otherwise.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# MEND_WORKFLOW: another copy of the workflow to check (an installed one).
workflow=${MEND_WORKFLOW:-$(dirname "$here")}

# shellcheck source-path=SCRIPTDIR source=checkSupport.sh
. "$here/checkSupport.sh"

cd "$work"
"$(tool makePhantoms)" data > /dev/null

# The table: subjects 001-007 with manual labels, 008 without (corrected, not
# cross-validated); two image columns, so the feature order is wired through.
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
output_type: ushort
bin: "$bin"
CONFIG

run() { snakemake -s "$workflow/Snakefile" --configfile config.yaml "$@"; }

echo "== the workflow, locally on all cores"
run --cores "$(nproc)" --quiet > run.log 2>&1 || { tail -n 40 run.log; failed_logs run.log; fail "the workflow run failed (log: $work/run.log)"; }

echo "== its outputs"
for s in 001 002 003 004 005 006 007 008; do
  [ -s "out/corrected/$s.nii.gz" ] || fail "out/corrected/$s.nii.gz is missing"
  grep -q '"outputType": "ushort"' "out/corrected/$s.json" || fail "out/corrected/$s.json is missing or not of output_type"
  [ -s "out/qc/pictures/$s.png" ] || fail "out/qc/pictures/$s.png is missing"
  [ -s "out/norm/$s/image2.nii.gz" ] || fail "out/norm/$s/image2.nii.gz is missing"
done
for f in out/cv/report.tsv out/qc/table.tsv out/qc/index.html out/cv/eval-host.tsv out/cv/eval-corrected.tsv \
  out/cv/volumes.tsv out/report.md out/qc/plots/{dice,volume}-label{1,2}.png; do
  [ -s "$f" ] || fail "$f is missing"
done
# The run ends by printing report.md: its pooled rows of both labels are in the last lines.
tail -n 40 run.log | grep -q '^| 2 | 7 | ' || { tail -n 40 run.log; fail "the run's last lines do not show the report"; }
grep -q '^!\[qc/plots/volume-label2.png\](qc/plots/volume-label2.png)$' out/report.md || fail "report.md does not show the plots"
for label in 1 2; do
  for set in cv/fold0 cv/fold1 final; do
    for kind in "" -param; do
      [ -s "out/$set/model/model-AdaBoostResults$kind-Tlabel$label" ] || fail "out/$set/model/model-AdaBoostResults$kind-Tlabel$label is missing"
    done
    [ -s "out/$set/train/label$label/model-trainMend.json" ] || fail "out/$set/train/label$label/model-trainMend.json is missing"
  done
done

# Fold assignment: sorted subjects with manual labels, round-robin; 008 has none.
[ "$(tail -n +2 out/cv/fold0/pairs-corrected.tsv | cut -f1 | tr '\n' ' ')" = "001 003 005 007 " ] || fail "fold 0 does not hold 001 003 005 007"
[ "$(tail -n +2 out/cv/fold1/manifest.tsv | cut -f1 | tr '\n' ' ')" = "001 003 005 007 " ] || fail "fold 1 does not train on 001 003 005 007"
[ "$(tail -n +2 out/final/manifest.tsv | cut -f1 | tr '\n' ' ')" = "001 002 003 004 005 006 007 " ] || fail "the final model does not train on the 7 manual subjects"
head -n 1 out/final/manifest.tsv | grep -q $'feature1\tfeature2$' || fail "the manifest lacks two feature columns"
grep -q '^feature #:2$' out/logs/labelMend/008.log || fail "labelMend did not get both feature images"

# The held-out corrections must beat the host on these phantoms (Dice near 0.9 vs near 1).
for label in 1 2; do
  host=$(grep "^# summary label $label:" out/cv/eval-host.tsv | awk '{print $6}')
  corrected=$(grep "^# summary label $label:" out/cv/eval-corrected.tsv | awk '{print $6}')
  awk -v h="$host" -v c="$corrected" 'BEGIN { exit !(c > h + 0.03) }' ||
    fail "label $label: cross-validated Dice $corrected is not clearly above the host's $host"
  echo "   label $label: host Dice $host, corrected (cross-validated) $corrected"
done

echo "== the cohort table: every subject, pictures relative to the page"
[ "$(tail -n +2 out/qc/table.tsv | cut -f1 | tr '\n' ' ')" = "001 002 003 004 005 006 007 008 " ] ||
  fail "the cohort table does not hold a row for each of the 8 subjects"
grep -q $'^001\tpictures/001.png\tfold0\t0\.' out/qc/table.tsv || fail "001's row does not name pictures/001.png, its fold and its Dice"
grep -q $'^002\tpictures/002.png\tfold1\t0\.' out/qc/table.tsv || fail "002's row does not name its fold, fold1"
head -n 1 out/qc/table.tsv | grep -q $'\thd95_change_2\tvolume_manual_2\tvolume_host_2\tvolume_corrected_2$' ||
  fail "the cohort table lacks the HD95 and volume columns: $(head -n 1 out/qc/table.tsv)"
grep -qx $'008\tpictures/008.png\t*' out/qc/table.tsv || fail "008 (no manual labels) has no row with its picture and empty Dice"

browser="${CHROMIUM:-$(command -v chromium || true)}"
if [ -n "$browser" ] && [ -x "$browser" ]; then
  echo "== the cohort page in headless Chromium: every picture loads"
  sandbox=()
  [ "$(id -u)" -eq 0 ] && sandbox=(--no-sandbox)
  profile=$(mktemp -d)
  timeout 120 "$browser" --headless --disable-gpu --disable-quic --no-first-run --disable-background-networking \
    --disable-component-update --disable-sync "${sandbox[@]}" --user-data-dir="$profile" \
    --virtual-time-budget=10000 --dump-dom "file://$work/out/qc/index.html#decide=001:pass&note=008:no%20manual" \
    > page.dom 2> chromium.err || true
  rm -rf "$profile"
  grep -q 'data-ready="yes"' page.dom || { tail -n 5 chromium.err; fail "the page did not finish loading in chromium"; }
  status=$(grep -o '<p id="status"[^>]*>' page.dom || true)
  echo "$status" | grep -q 'data-images="8"' || fail "the page does not show 8 pictures: $status"
  echo "$status" | grep -q 'data-loaded="8"' || fail "not every picture loaded: $status"
  echo "$status" | grep -q 'data-plots="4" data-plots-loaded="4"' || fail "the page does not show the 4 plots: $status"
  # A click on pass for 001 and a note for 008: the decisions the page saves,
  # as its own function builds them, one row per subject in the table's order.
  grep -q 'id="save-decisions" download="qc-decisions.tsv"' page.dom || fail "the page has no save decisions control"
  saved=$(awk '/<pre id="decisions-tsv">/ { on = 1; sub(/.*<pre id="decisions-tsv">/, "") }
    on { if (sub(/<\/pre>.*/, "")) { print; exit } print }' page.dom)
  want=$(printf 'subject\tdecision\tnote\n001\tpass\t\n'; for s in 002 003 004 005 006 007; do printf '%s\t\t\n' "$s"; done
    printf '008\t\tno manual')
  [ "$saved" = "$want" ] || fail "the page would save the decisions
$saved
and not
$want"
else
  echo "== chromium is not installed: the page is not opened in a browser"
fi

echo "== a faulty table stops the workflow before anything runs"
{ cat data/subjects.tsv; tail -n 1 data/subjects.tsv; } > data/twice.tsv
if run --config subjects=data/twice.tsv output=out-twice --cores 1 --dry-run > twice.log 2>&1; then fail "a table with a subject twice was accepted"; fi
grep -q "subject '008' twice" twice.log || { cat twice.log; fail "no message for a subject given twice"; }
[ ! -e out-twice ] || fail "a refused table left files"

echo "== a second run has nothing to do"
run --cores 1 --dry-run > rerun.log 2>&1 || { cat rerun.log; fail "the dry run failed"; }
grep -q "Nothing to be done" rerun.log || { cat rerun.log; fail "a second run would redo jobs"; }

# The jobs a dry run plans, one "RULE FIRST_OUTPUT" line each: what a changed
# input file redoes.
plan() {
  run --cores 1 --dry-run > plan.log 2>&1 || { tail -n 40 plan.log; fail "the dry run failed"; }
  awk '/^rule / { rule = $2; sub(":$", "", rule) }
       /^    output: / && rule != "" { output = $2; sub(",$", "", output); print rule, output; rule = "" }' plan.log
}
planned() { grep -qxF "$1 $2" <<< "$jobs" || fail "after $3 changed, $2 ($1) is not redone"; }
not_planned() { if grep -q -E "^$1 " <<< "$jobs"; then fail "after $3 changed, $1 jobs are planned"; fi; }
# A label file changed in content: another valid label map, written after the outputs.
change() { cp -p "data/$1" "$1.kept" && cp "data/$2" "data/$1" && touch "data/$1"; }
restore() { cp -p "$1.kept" "data/$1" && rm "$1.kept"; }

echo "== a changed manual file redoes training, evaluation and the report"
# 003 is held out in fold 0; fold 1 and the final model train on it.
change manual-003.nii.gz host-003.nii.gz
jobs=$(plan)
for set in cv/fold1 final; do
  for label in 1 2; do
    planned train "out/$set/train/label$label/model-AdaBoostResults-Tlabel$label" "manual-003"
  done
done
for kind in host corrected; do
  planned evaluate_fold "out/cv/fold0/eval-$kind.tsv" "manual-003"
  planned evaluate_all "out/cv/eval-$kind.tsv" "manual-003"
done
planned report out/cv/report.tsv "manual-003"
planned plot out/qc/plots/volume-label1.png "manual-003"
planned picture out/qc/pictures/003.png "manual-003"
planned cohort_table out/qc/table.tsv "manual-003"
not_planned normalise "manual-003"
restore manual-003.nii.gz

echo "== a changed host file redoes its evaluation"
change host-003.nii.gz manual-003.nii.gz
jobs=$(plan)
planned evaluate_fold out/cv/fold0/eval-host.tsv "host-003"
planned evaluate_all out/cv/eval-host.tsv "host-003"
planned normalise out/norm/003/image.nii.gz "host-003"
planned train out/final/train/label1/model-AdaBoostResults-Tlabel1 "host-003"
planned report out/cv/report.tsv "host-003"
restore host-003.nii.gz
run --cores 1 --dry-run > rerun.log 2>&1 || { cat rerun.log; fail "the dry run failed"; }
grep -q "Nothing to be done" rerun.log || { cat rerun.log; fail "with the files restored, a run would redo jobs"; }

echo "== the final model applied to new subjects (model:), from its folder and from a copy"
# No manual column: no folds, no training, every subject corrected by the model.
{
  printf 'subject\thost\timage\timage2\n'
  for s in 002 005 008; do printf '%s\thost-%s.nii.gz\timage-%s.nii.gz\timage-%s.nii.gz\n' "$s" "$s" "$s" "$s"; done
} > data/new.tsv
run --config model=out/final/model subjects=data/new.tsv output=applied --cores "$(nproc)" --quiet > apply.log 2>&1 ||
  { tail -n 40 apply.log; fail "the apply-only run failed (log: $work/apply.log)"; }
for s in 002 005 008; do
  cmp -s "applied/corrected/$s.nii.gz" "out/corrected/$s.nii.gz" || fail "applied/corrected/$s.nii.gz differs from the run's correction"
  [ -s "applied/qc/pictures/$s.png" ] || fail "applied/qc/pictures/$s.png is missing"
done
cmp -s applied/qc/pictures/008.png out/qc/pictures/008.png || fail "008's picture differs from the run's"
[ "$(tail -n +2 applied/qc/table.tsv | cut -f 1-3 | tr '\n' ' ')" = $'002\tpictures/002.png\t 005\tpictures/005.png\t 008\tpictures/008.png\t ' ] ||
  { cat applied/qc/table.tsv; fail "the apply-only table does not name the 3 subjects' pictures, without a fold"; }
if head -n 1 applied/qc/table.tsv | grep -q dice; then cat applied/qc/table.tsv; fail "the apply-only table has Dice without manual labels"; fi
[ -s applied/qc/index.html ] || fail "applied/qc/index.html is missing"
if [ -e applied/cv ] || [ -e applied/final ]; then fail "the apply-only run cross-validated or trained"; fi

# The copy alone, with the run's folder out of the way: a subject with manual
# labels gets its Dice against them, one without has none; the labels come
# from the folder when the configuration names none.
mkdir shared && cp -r out/final/model shared/model && mv out out.away
grep -v '^labels:' config.yaml > config-nolabels.yaml
{
  printf 'subject\thost\timage\timage2\tmanual\n'
  printf '003\thost-003.nii.gz\timage-003.nii.gz\timage-003.nii.gz\tmanual-003.nii.gz\n'
  printf '008\thost-008.nii.gz\timage-008.nii.gz\timage-008.nii.gz\t\n'
} > data/some.tsv
status=0
snakemake -s "$workflow/Snakefile" --configfile config-nolabels.yaml --config model=shared/model subjects=data/some.tsv \
  output=applied2 --cores "$(nproc)" --quiet > apply2.log 2>&1 || status=$?
mv out.away out
[ "$status" -eq 0 ] || { tail -n 40 apply2.log; fail "the run with the copied model folder failed (log: $work/apply2.log)"; }
for s in 003 008; do
  cmp -s "applied2/corrected/$s.nii.gz" "out/corrected/$s.nii.gz" || fail "applied2/corrected/$s.nii.gz differs from the run's correction"
done
cmp -s applied2/qc/pictures/003.png out/qc/pictures/003.png || fail "003's picture (with its manual outline) differs from the run's"
grep -q $'^003\tpictures/003.png\t\t0\.[0-9]*\t0\.' applied2/qc/table.tsv || { cat applied2/qc/table.tsv; fail "003 has no Dice against its manual labels (and no fold)"; }
grep -qx $'008\tpictures/008.png\t*' applied2/qc/table.tsv || { cat applied2/qc/table.tsv; fail "008 (no manual labels) has Dice"; }

echo "== a model of trees (trainMend --learner trees) is applied as a stump model is"
mkdir trees
"$(tool trainMend)" out/final/manifest.tsv trees/model --labels 1,2 --learner trees --iterations 10 --threads 2 \
  > trees.log 2>&1 || { cat trees.log; fail "trainMend --learner trees failed"; }
[ ! -e trees/model-AdaBoostResults-Tlabel1 ] && [ -s trees/model-GBTrees-Tlabel1 ] || fail "trees/ has no tree files only"
run --config model=trees subjects=data/new.tsv output=applied-trees --cores "$(nproc)" --quiet > applied-trees.log 2>&1 ||
  { tail -n 40 applied-trees.log; failed_logs applied-trees.log; fail "the model of trees was not applied"; }
grep -q 'model-GBTrees-Tlabel2' applied-trees/corrected/005.json || fail "the sidecar of 005 names no tree file"

echo "== a model folder that cannot be applied is refused before anything runs"
# case: the folder, how it is spoiled, the table, the message
cp -r out/final/model no-param && rm no-param/model-AdaBoostResults-param-Tlabel2
cp -r out/final/model no-record && rm no-record/model-trainMend-subjects.json
cp -r out/final/model raw && sed -i 's/"normalised": true/"normalised": false/' raw/model-trainMend-subjects.json
cut -f 1-3 data/new.tsv > data/one-image.tsv
cp -r out/final/model both-kinds && cp trees/model-GBTrees-Tlabel1 both-kinds/
while IFS='|' read -r folder table message; do
  if run --config model="$folder" subjects="$table" output=refused --cores 1 --dry-run > refused.log 2>&1; then
    fail "model folder $folder was accepted"
  fi
  grep -qF "$message" refused.log || { cat refused.log; fail "model folder $folder: no message '$message'"; }
  [ ! -e refused ] || fail "the refused model folder $folder left files"
done << 'CASES'
no-param|data/new.tsv|model folder 'no-param' has no model-AdaBoostResults-param-Tlabel2 (label 2)
no-record|data/new.tsv|model folder 'no-record' has no subject record model-trainMend-subjects.json
raw|data/new.tsv|model folder 'raw' learnt from feature images that normMend did not make (feature1, feature2)
out/final/model|data/one-image.tsv|model folder 'out/final/model' learnt from 2 feature images, but subjects table
nowhere|data/new.tsv|model folder 'nowhere' is not a folder
both-kinds|data/new.tsv|model folder 'both-kinds' has learner files of both kinds for label 1 (model-AdaBoostResults-Tlabel1 and model-GBTrees-Tlabel1)
CASES
if run --config model=out/final/model subjects=data/new.tsv output=out --cores 1 --dry-run > refused.log 2>&1; then
  fail "a model folder inside the output folder was accepted"
fi
grep -qF "model folder 'out/final/model' is inside the output folder 'out'" refused.log || { cat refused.log; fail "no message for a model folder inside the output"; }

echo "== the SLURM profile plans the whole workflow (dry run)"
run --config output=out-slurm --profile "$workflow/profiles/slurm" --cores 8 --dry-run --printshellcmds > slurm.log 2>&1 ||
  { tail -n 40 slurm.log; fail "the dry run with the SLURM profile failed"; }
grep -Eq "^train +6 " slurm.log || { tail -n 30 slurm.log; fail "the SLURM plan does not hold 6 training jobs"; }
grep -q "trainMend .* --labels 1 --threads 8 " slurm.log || fail "the SLURM profile's 8 training threads are not used"
[ ! -e out-slurm ] || fail "the dry run wrote files"

echo "workflow check passed"
