#!/usr/bin/env bash
# The desktop entry is valid, and a clerk finds it in a launcher whichever keyboard typed the
# word: each Persian keyword in both forms of yeh (U+064A, U+06CC) and kaf (U+06A9, U+0643),
# while the program's own name keeps the Arabic-script letters of its captions.
# Usage: desktop_entry.sh VALIDATOR ENTRY
set -euo pipefail
validator=$1
entry=$2

fail() {
    echo "FAIL: $*"
    exit 1
}

"$validator" "$entry" || fail "desktop-file-validate refused $entry"
keywords=$(sed -n 's/^Keywords\[fa\]=//p' "$entry")
[ -n "$keywords" ] || fail "no Persian keywords"
grep -qx 'Name\[fa\]=فروش بليط' "$entry" || fail "the Persian name is not the menu's caption"
arabic_yeh=$'\u064a' persian_yeh=$'\u06cc' keheh=$'\u06a9' arabic_kaf=$'\u0643'
IFS=';' read -r -a words <<<"$keywords"
for word in "${words[@]}"; do
    for form in "${word//$arabic_yeh/$persian_yeh}" "${word//$persian_yeh/$arabic_yeh}" \
        "${word//$keheh/$arabic_kaf}" "${word//$arabic_kaf/$keheh}"; do
        [[ ";$keywords;" == *";$form;"* ]] || fail "keyword '$word' lacks its form '$form'"
    done
done
for word in "بلیط" "بليط" "فروش بلیط"; do
    [[ ";$keywords;" == *";$word;"* ]] || fail "'$word' finds nothing"
done
echo "desktop entry valid; ${#words[@]} Persian keywords, each in both forms"
