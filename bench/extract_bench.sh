#!/usr/bin/env bash
# Whole-process extraction: orvex-cli extract against unzip on the same deflated archive, in
# the same run. The archive (about 200 MB of files: generated text, shared libraries of the
# system and random bytes) is written by zip -6. Each tool extracts it three times into an empty
# folder; the best wall time of each counts, and their ratio is printed.
#
# Usage: bench/extract_bench.sh [BUILD_DIR] [SIZE_MB]
#   BUILD_DIR  holds cli/orvex-cli (default: build)
#   SIZE_MB    approximate size of the packed files (default: 200)
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
. "$here/bench/lib.sh"
build=${1:-$here/build}
size_mb=${2:-200}
cli=$build/cli/orvex-cli
[[ -x $cli ]] || { echo "no orvex-cli in $build/cli" >&2; exit 2; }
require_tools zip unzip python3

new_file_tree orvex-extract-bench "$size_mb"
(cd "$work/src" && zip -qr -6 "$work/a.zip" .)
echo "archive: $(du -m "$work/a.zip" | cut -f1) MB packed, $(du -sm "$work/src" | cut -f1) MB of files"

best() { # best wall time in seconds of three runs of "$@", each into an empty folder
    local best="" t0 t1 t
    for _ in 1 2 3; do
        rm -rf "$work/out"; mkdir "$work/out"; sync
        t0=$(date +%s.%N)
        "$@" >/dev/null 2>"$work/err" || { cat "$work/err" >&2; exit 1; }
        t1=$(date +%s.%N)
        t=$(echo "$t1 - $t0" | bc -l)
        if [[ -z $best ]] || (( $(echo "$t < $best" | bc -l) )); then best=$t; fi
    done
    echo "$best"
}

ours=$(best "$cli" extract -d "$work/out" "$work/a.zip")
diff -r "$work/src" "$work/out" >/dev/null || { echo "orvex-cli output differs" >&2; exit 1; }
peer=$(best unzip -qq -o -d "$work/out" "$work/a.zip")
printf 'orvex-cli extract  %.3f s\nunzip -qq -o       %.3f s\nratio              %.3f (target < 0.6)\n' \
    "$ours" "$peer" "$(echo "$ours / $peer" | bc -l)"
