#!/usr/bin/env bash
# treeDefaults.sh DATA BUILD WORK [MINHESSIANS LAMBDAS ROUNDS]
#
# Cross-validates the tree learner's minimum child hessian and L2 lambda on
# the hippocampus data: trains on the 62 subjects of every second line of
# subjects.txt (the 1st, 3rd, ...) and scores every region voxel of the other
# 62, for labels 1 and 2, with trainMend's default sample settings and the
# intensity image divided by its host-foreground mean (normMend).
#
#   DATA   the hippocampus folder (images/ host/ manual/ subjects.txt)
#   BUILD  a build folder configured with -DMEND_BUILD_BENCH=ON, holding
#          normMend and bench/treeDefaultsStudy
#   WORK   a folder for the normalised images, the manifests and the table
#
# Writes WORK/tree-grid.tsv (copied here as tree-grid.tsv). THREADS (default
# 10) is the trainer's thread count.
set -euo pipefail
[ $# -ge 3 ] || { echo "usage: treeDefaults.sh DATA BUILD WORK [MINHESSIANS LAMBDAS ROUNDS]" >&2; exit 2; }
data=$(cd "$1" && pwd)
build=$(cd "$2" && pwd)
mkdir -p "$3/normMend"
work=$(cd "$3" && pwd)
while read -r s _; do
  [ -f "$work/normMend/$s.nii.gz" ] ||
    "$build/normMend" "$data/images/$s.nii.gz" "$data/host/$s.nii.gz" "$work/normMend/$s.nii.gz" > /dev/null
done < "$data/subjects.txt"
manifest() { # awk condition on the line number -> manifest on stdout
  printf 'subject\thost\tmanual\tfeature1\n'
  awk "$1" "$data/subjects.txt" | while read -r s _; do
    printf '%s\t%s\t%s\t%s\n' "$s" "$data/host/$s.nii.gz" "$data/manual/$s.nii.gz" "$work/normMend/$s.nii.gz"
  done
}
manifest 'NR % 2 == 1' > "$work/train.tsv"
manifest 'NR % 2 == 0' > "$work/test.tsv"
THREADS=${THREADS:-10} "$build/bench/treeDefaultsStudy" "$work/train.tsv" "$work/test.tsv" 1,2 "${6:-100,200,400}" \
  "${4:-0,1,10}" "${5:-0,1,5}" > "$work/tree-grid.part"
mv "$work/tree-grid.part" "$work/tree-grid.tsv"
