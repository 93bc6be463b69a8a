#!/usr/bin/env bash
# Fails, naming the files, when a C++ source differs from what .clang-format makes of it.
# Only *.cxx and *.h are looked at: Markdown (the READMEs, docs/) is never run
# through clang-format, which would garble it.
set -euo pipefail
cd "$(dirname "$0")/.."
command -v clang-format >/dev/null 2>&1 || { echo "clang-format is missing: run scripts/setup.sh" >&2; exit 1; }
differ=()
while IFS= read -r -d '' file; do
  clang-format --style=file "$file" | cmp -s - "$file" || differ+=("$file")
done < <(git ls-files -z -- '*.cxx' '*.h')
if [ ${#differ[@]} -gt 0 ]; then
  echo "not formatted with .clang-format (run: clang-format -i FILE): ${differ[*]}" >&2
  exit 1
fi
