#!/usr/bin/env bash
# The bundled example: labelMend on a tiny host segmentation.
set -euo pipefail
build=${1:-build}
here=$(cd "$(dirname "$0")" && pwd)
out=${DEMO_OUTPUT:-demo-output}
mkdir -p "$out"
"$build/labelMend" "$here/tiny/host.nii.gz" "$out/no-models" "$out/corrected.nii.gz"
