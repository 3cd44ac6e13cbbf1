#!/usr/bin/env bash
# Times listing a ZIP of 1,000,000 stored entries: orvex-cli list (plain output) against
# unzip -Z1 and bsdtar -tf on the same file in the same run. Each tool runs three times; the
# best wall time and its peak resident memory are kept (GNU time -v). Output goes to
# /dev/null for every tool.
#
# Usage: bench/list_bench.sh [BUILD_DIR] [ENTRIES]
#   BUILD_DIR  where orvex-cli was built (default: build)
#   ENTRIES    entries in the archive (default: 1000000)
# The archive is made once with bench/make_big_zip.py and kept in BUILD_DIR/bench-data.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
. "$here/lib.sh"
build=${1:-$here/../build}
entries=${2:-1000000}
cli=$build/cli/orvex-cli
data=$build/bench-data
zip=$data/list_$entries.zip

[ -x "$cli" ] || { echo "no orvex-cli in $build/cli; build it first" >&2; exit 2; }
command -v /usr/bin/time >/dev/null || { echo "GNU time (/usr/bin/time) is needed" >&2; exit 2; }
mkdir -p "$data"
ensure_big_zip "$zip" "$entries"

# best_of NAME CMD...: prints "NAME seconds peak_kib" for the fastest of three runs.
best_of() {
    local name=$1
    shift
    local best_t="" best_m="" i log
    log=$(mktemp)
    for i in 1 2 3; do
        /usr/bin/time -v -o "$log" "$@" >/dev/null 2>/dev/null || {
            echo "$name failed" >&2
            rm -f "$log"
            return 1
        }
        local t m
        t=$(wall_seconds "$log")
        m=$(peak_kib "$log")
        if [ -z "$best_t" ] || awk -v a="$t" -v b="$best_t" 'BEGIN { exit !(a < b) }'; then
            best_t=$t
            best_m=$m
        fi
    done
    rm -f "$log"
    echo "$name $best_t $best_m"
}

results=$(
    best_of orvex "$cli" list "$zip"
    best_of unzip unzip -Z1 "$zip"
    if command -v bsdtar >/dev/null; then best_of bsdtar bsdtar -tf "$zip"; fi
)

echo "listing $entries stored entries ($(stat -c %s "$zip") bytes), best of 3:"
echo "$results" | awk '
    { name[NR] = $1; t[NR] = $2; m[NR] = $3; if ($1 == "orvex") o = NR }
    END {
        printf "%-8s %10s %12s %18s\n", "tool", "wall s", "peak MiB", "orvex time ratio"
        for (i = 1; i <= NR; i++)
            printf "%-8s %10.2f %12.1f %18s\n", name[i], t[i], m[i] / 1024,
                   (i == o ? "-" : sprintf("%.2f", t[o] / t[i]))
    }'
