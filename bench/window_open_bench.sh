#!/usr/bin/env bash
# Times opening a ZIP of stored entries in the window, offscreen, until its tree, list and
# totals are shown (the window quits itself once loaded: ORVEX_QUIT_WHEN_LOADED), against
# unzip -Z1 listing the same file in the same run. Sizes: 100,000 and 1,000,000 entries by
# default. Each program runs three times; the best wall time and its peak resident memory are
# kept (GNU time -v). The window also prints its own time from start to loaded.
#
# Usage: bench/window_open_bench.sh [BUILD_DIR] [ENTRIES...]
#   BUILD_DIR  where orvex was built (default: build)
# The archives are made once with bench/make_big_zip.py and kept in BUILD_DIR/bench-data.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
. "$here/lib.sh"
build=${1:-$here/../build}
shift || true
sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(100000 1000000)
app=$build/app/orvex
data=$build/bench-data

[ -x "$app" ] || { echo "no orvex in $build/app; build it first" >&2; exit 2; }
command -v /usr/bin/time >/dev/null || { echo "GNU time (/usr/bin/time) is needed" >&2; exit 2; }
command -v unzip >/dev/null || { echo "unzip is needed as the peer" >&2; exit 2; }
mkdir -p "$data"
export QT_QPA_PLATFORM=offscreen
# Settings of the runs stay apart from the user's.
XDG_CONFIG_HOME=$(mktemp -d)
export XDG_CONFIG_HOME
trap 'rm -rf "$XDG_CONFIG_HOME"' EXIT

# best_of NAME CMD...: prints "NAME seconds peak_kib [window line]" for the fastest of three.
best_of() {
    local name=$1
    shift
    local best_t="" best_m="" best_line="" i log out t m
    log=$(mktemp)
    out=$(mktemp)
    for i in 1 2 3; do
        /usr/bin/time -v -o "$log" "$@" >"$out" 2>/dev/null || {
            echo "$name failed" >&2
            rm -f "$log" "$out"
            return 1
        }
        t=$(wall_seconds "$log")
        m=$(peak_kib "$log")
        if [ -z "$best_t" ] || awk -v a="$t" -v b="$best_t" 'BEGIN { exit !(a < b) }'; then
            best_t=$t
            best_m=$m
            best_line=$(grep '^loaded ' "$out" || true)
        fi
    done
    rm -f "$log" "$out"
    echo "$name $best_t $best_m $best_line"
}

for entries in "${sizes[@]}"; do
    zip=$data/list_$entries.zip
    ensure_big_zip "$zip" "$entries"
    results=$(
        ORVEX_QUIT_WHEN_LOADED=1 best_of orvex "$app" "$zip"
        best_of unzip unzip -Z1 "$zip"
    )
    echo "opening $entries stored entries ($(stat -c %s "$zip") bytes), best of 3:"
    echo "$results" | awk '
        { name[NR] = $1; t[NR] = $2; m[NR] = $3; if ($1 == "orvex") { o = NR; line = $0 } }
        END {
            printf "  %-8s %10s %12s %18s\n", "program", "wall s", "peak MiB", "orvex time ratio"
            for (i = 1; i <= NR; i++)
                printf "  %-8s %10.2f %12.1f %18s\n", name[i], t[i], m[i] / 1024,
                       (i == o ? "-" : sprintf("%.2f", t[o] / t[i]))
            sub(/^orvex [^ ]+ [^ ]+ /, "", line)
            if (line != "") print "  window: " line
        }'
done
