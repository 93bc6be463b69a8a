#!/usr/bin/env bash
# The cohort page in a real browser: qcMend builds pictures, the table and the
# page from phantom subjects, headless Chromium loads it, and the DOM it leaves
# shows that the page loaded, every picture loaded, sorting by a Dice change
# works both ways, a hostile subject name stays text, and the QC decisions
# made on the page (a click, a note, a loaded table) are what it saves.
# Usage: qcPageTest.sh BIN_DIR   (exit 77: skipped, no chromium)
set -euo pipefail
bin="$(cd "$1" && pwd)"
browser="${CHROMIUM:-$(command -v chromium || true)}"
if [ -z "$browser" ] || [ ! -x "$browser" ]; then
  echo "chromium is not installed (${browser:-not on the PATH}): the page's browser test is skipped (scripts/setup.sh installs it)"
  exit 77
fi

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
fail() {
  echo "FAIL: $*" >&2
  if [ -s "$work/chromium.err" ]; then
    echo "chromium's last messages:" >&2
    tail -5 "$work/chromium.err" >&2
  fi
  exit 1
}

"$bin/makePhantoms" "$work" --subjects 6 >/dev/null
cd "$work"
# Held out: 004, 005, 006. Two are "corrected" to the truth, one keeps its
# host labels, so the Dice changes differ from subject to subject.
cp manual-004.nii.gz corrected-004.nii.gz
cp host-005.nii.gz corrected-005.nii.gz
cp manual-006.nii.gz corrected-006.nii.gz
"$bin/evalMend" --list pairs-host.tsv >host.tsv
"$bin/evalMend" --list pairs-corrected.tsv >corrected.tsv
mkdir -p site/pictures
for s in 004 005 006; do
  "$bin/qcMend" picture image-$s.nii.gz host-$s.nii.gz corrected-$s.nii.gz site/pictures/$s.png \
    --manual manual-$s.nii.gz
done
"$bin/qcMend" table table.tsv host.tsv corrected.tsv --pictures pictures
# One more row: a name that would be markup if it were not escaped, a picture
# whose file name needs percent-encoding, and no Dice change (sorted last).
cp site/pictures/004.png "site/pictures/odd #name?.png"
columns=$(head -1 table.tsv | awk -F'\t' '{print NF}')
{
  printf '<img src=x onerror=alert(1)>&"x'"'"'\tpictures/odd #name?.png'
  for ((c = 3; c <= columns; c++)); do printf '\t'; done
  printf '\n'
} >>table.tsv
"$bin/qcMend" page site/index.html table.tsv

sandbox=()
[ "$(id -u)" -eq 0 ] && sandbox=(--no-sandbox)
# The page's DOM once its script has run. A headless Chromium on a loaded
# machine now and then ends before the page has (seen once in CI: a page
# without data-ready among passing ones), so a dump without it is taken again,
# up to three times; a page that never gets ready fails as before.
dump() {
  local profile attempt dom=""
  for attempt in 1 2 3; do
    profile="$(mktemp -d)"
    dom="$(timeout 120 "$browser" --headless --disable-gpu --disable-quic --no-first-run --disable-background-networking \
      --disable-component-update --disable-sync "${sandbox[@]}" --user-data-dir="$profile" \
      --virtual-time-budget=10000 --dump-dom "file://$work/site/index.html$1" 2>"$work/chromium.err" || true)"
    rm -rf "$profile"
    if echo "$dom" | grep -q 'data-ready="yes"'; then
      break
    fi
    echo "the page was not ready in chromium's dump (attempt $attempt of 3)" >&2
  done
  echo "$dom"
}

order() { grep -o 'data-subject="[^"]*"' | sed 's/data-subject="//; s/"$//' | tr '\n' ' '; }
# The expected order: subjects by dice_change_1, numerically.
changeColumn=$(head -1 table.tsv | tr '\t' '\n' | grep -nx 'dice_change_1' | cut -d: -f1)
[ -n "$changeColumn" ] || fail "table.tsv has no dice_change_1 column"
ascending=$(awk -F'\t' -v c="$changeColumn" 'NR > 1 && $c != "" {print $c "\t" $1}' table.tsv | sort -g | cut -f2 | tr '\n' ' ')
descending=$(awk -F'\t' -v c="$changeColumn" 'NR > 1 && $c != "" {print $c "\t" $1}' table.tsv | sort -gr | cut -f2 | tr '\n' ' ')
[ "$(echo "$ascending" | wc -w)" -eq 3 ] || fail "expected three subjects with a Dice change, got '$ascending'"

for clicks in "dice_change_1" "dice_change_1,dice_change_1"; do
  page="$(dump "#click=$clicks")"
  echo "$page" | grep -q 'data-ready="yes"' || fail "the page did not finish loading (clicks $clicks)"
  status="$(echo "$page" | grep -o '<p id="status"[^>]*>')"
  echo "$status" | grep -q 'data-images="4"' || fail "expected 4 pictures: $status"
  echo "$status" | grep -q 'data-loaded="4"' || fail "not every picture loaded: $status"
  echo "$status" | grep -q 'data-failed="0"' || fail "pictures failed to load: $status"
  rows="$(echo "$page" | order)"
  numbered="$(echo "$rows" | tr ' ' '\n' | grep -x '[0-9]*' | grep . | tr '\n' ' ')"
  if [ "$clicks" = "dice_change_1" ]; then want="$ascending"; else want="$descending"; fi
  [ "$numbered" = "$want" ] || fail "after clicks $clicks the rows are '$numbered', expected '$want'"
  echo "$rows" | tr ' ' '\n' | grep . | tail -1 | grep -q 'onerror' ||
    fail "the row without a Dice change is not last after clicks $clicks: '$rows'"
  # The hostile name is text: no element other than the four thumbnails is an image.
  [ "$(echo "$page" | grep -o '<img' | wc -l)" -eq 4 ] || fail "the subject name became markup"
  echo "$page" | grep -q '&lt;img src=x onerror=alert(1)&gt;&amp;' || fail "the subject name is not shown as text"
done

# The decisions: a saved table loaded back (one row of another subject, one
# unknown decision), a click on pass for 004 and for the hostile name, a note
# with a tab for 005, then a sort, which must not change the saved order.
hostile='%3Cimg%20src%3Dx%20onerror%3Dalert(1)%3E%26%22x%27'
load='subject%09decision%09note%0A006%09fail%09from%20file%0A999%09pass%09%0A005%09maybe%09%0A'
page="$(dump "#load=$load&decide=004:pass,$hostile:pass&note=005:looks%09odd&click=subject")"
echo "$page" | grep -q 'data-ready="yes"' || fail "the page did not finish loading (decisions)"
unescape() { sed 's/&lt;/</g; s/&gt;/>/g; s/&quot;/"/g; s/&#39;/'"'"'/g; s/&amp;/\&/g'; }
saved="$(echo "$page" | awk '/<pre id="decisions-tsv">/ { on = 1; sub(/.*<pre id="decisions-tsv">/, "") }
  on { if (sub(/<\/pre>.*/, "")) { print; exit } print }' | unescape)"
want="$(printf 'subject\tdecision\tnote\n004\tpass\t\n005\t\tlooks odd\n006\tfail\tfrom file\n%s\tpass\t' \
  '<img src=x onerror=alert(1)>&"x'"'")"
[ "$saved" = "$want" ] || fail "the decisions to save are
$saved
expected
$want"
# The link that saves them carries the same text.
href="$(echo "$page" | grep -o '<a class="button" id="save-decisions"[^>]*>' | grep -o 'href="[^"]*"' | sed 's/^href="//; s/"$//')"
case "$href" in data:text/tab-separated-values\;charset=utf-8,*) ;; *) fail "the save link is not a data URL: ${href:0:80}" ;; esac
encoded="${href#*,}"
decoded="$(printf '%b' "${encoded//%/\\x}")"
[ "$decoded" = "$want" ] || fail "the save link holds
$decoded
expected
$want"
echo "$page" | grep -q 'download="qc-decisions.tsv"' || fail "the save link does not name qc-decisions.tsv"
echo "$page" | grep -q '<span id="decisions-status">read 1 subject; 1 not on this page; 1 with a decision other than pass or fail, left out</span>' ||
  fail "the loaded table's summary is wrong: $(echo "$page" | grep -o '<span id="decisions-status">[^<]*')"
[ "$(echo "$page" | grep -o '<img' | wc -l)" -eq 4 ] || fail "a decision made the subject name markup"
echo "page loads, 4 of 4 pictures load, sorting by dice_change_1 works both ways, decisions are saved as made"
