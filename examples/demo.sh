#!/usr/bin/env bash
# The bundled example, the whole workflow on a synthetic data set that
# makePhantoms generates (the same files on every machine): normalise the
# intensities, train on the first half of the subjects, correct the others,
# and compare host and corrected segmentations with the manual labels.
#
#   demo.sh [PROGRAM_DIR]
#
# The programs come from PROGRAM_DIR (`make demo` gives the build tree), else
# from ./build, else from the bin folder of the installation this script is
# part of (PREFIX/share/labelmend/examples -> PREFIX/bin), else from PATH.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
if [ $# -ge 1 ]; then
  build=$(cd "$1" && pwd)
elif [ -x build/labelMend ]; then
  build=$(cd build && pwd)
elif [ -x "$here/../../../bin/labelMend" ]; then
  build=$(cd "$here/../../../bin" && pwd)
elif command -v labelMend > /dev/null 2>&1; then
  build=$(dirname "$(command -v labelMend)")
else
  echo "demo: labelMend not found; give the folder that holds the programs: $0 PROGRAM_DIR" >&2
  exit 1
fi
out=${DEMO_OUTPUT:-demo-output}
rm -rf "$out"
mkdir -p "$out"
cd "$out"

echo "== 1. a synthetic data set: intensity image, manual labels, and a host segmentation"
echo "      with a systematic error (label 1 eroded on one side, label 2 grown on another)"
"$build/makePhantoms" data

echo "== 2. normMend: bring every subject's intensities to one scale (mean 1 over the host foreground)"
for image in data/image-*.nii.gz; do
  s=${image#data/image-}; s=${s%.nii.gz}
  "$build/normMend" "$image" "data/host-$s.nii.gz" "data/norm-$s.nii.gz" > /dev/null
done
sed 's/\timage-/\tnorm-/' data/manifest-train.tsv > data/manifest-train-norm.tsv

echo "== 3. trainMend: learn the host's errors on the training subjects (log: trainMend.log)"
mkdir -p models
"$build/trainMend" data/manifest-train-norm.tsv models/phantom > trainMend.log
ls models

echo "== 4. labelMend: correct the held-out subjects (logs: labelMend-NNN.log)"
subjects=$(tail -n +2 data/pairs-host.tsv | cut -f1)
for s in $subjects; do
  "$build/labelMend" "data/host-$s.nii.gz" models/phantom "data/corrected-$s.nii.gz" \
    -f "data/norm-$s.nii.gz" > "labelMend-$s.log"
  echo "   corrected $s -> $out/data/corrected-$s.nii.gz"
done

echo "== 5. evalMend: agreement with the manual labels, held-out subjects"
"$build/evalMend" --list data/pairs-host.tsv > eval-host.tsv
"$build/evalMend" --list data/pairs-corrected.tsv > eval-corrected.tsv
echo "host segmentation:"
grep '^# summary' eval-host.tsv | sed 's/^# summary /   /'
echo "corrected by labelMend:"
grep '^# summary' eval-corrected.tsv | sed 's/^# summary /   /'
echo "(per-subject tables: $out/eval-host.tsv and $out/eval-corrected.tsv)"
