#!/usr/bin/env bash
# Times opening a .tar.gz of many small files in the window, offscreen, until its tree, list and
# totals are shown (ORVEX_QUIT_WHEN_LOADED), against tar -tzf listing the same file in the same
# run. The archive (ENTRIES files of 0..99 bytes in folders of 1,000, default 100,000) is made
# once with GNU tar and kept in BUILD_DIR/bench-data. Best wall time of three runs each.
#
# Usage: bench/window_open_tgz_bench.sh [BUILD_DIR] [ENTRIES]
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
. "$here/lib.sh"
build=$(cd "${1:-$here/../build}" && pwd)
entries=${2:-100000}
app=$build/app/orvex
data=$build/bench-data
tgz=$data/open_$entries.tar.gz
[ -x "$app" ] || { echo "no orvex in $build/app; build it first" >&2; exit 2; }
require_tools tar python3 bc
mkdir -p "$data"
if [ ! -s "$tgz" ]; then
    echo "writing $tgz ($entries entries) ..." >&2
    tree=$(mktemp -d)
    python3 - "$tree" "$entries" <<'PY'
import os, sys
root, n = sys.argv[1], int(sys.argv[2])
for i in range(n):
    d = os.path.join(root, "d%04d" % (i // 1000))
    if i % 1000 == 0:
        os.makedirs(d)
    with open(os.path.join(d, "f%06d.txt" % i), "wb") as f:
        f.write(b"x" * (i % 100))
PY
    (cd "$tree" && tar -czf "$tgz.part" .)
    rm -rf "$tree"
    mv "$tgz.part" "$tgz"
fi
export QT_QPA_PLATFORM=offscreen
XDG_CONFIG_HOME=$(mktemp -d)
export XDG_CONFIG_HOME
trap 'rm -rf "$XDG_CONFIG_HOME"' EXIT

best() { # best wall time of three runs of "$@"
    local best="" t0 t1 t
    for _ in 1 2 3; do
        t0=$(date +%s.%N)
        "$@" >/dev/null 2>&1 || { echo "$1 failed" >&2; exit 1; }
        t1=$(date +%s.%N)
        t=$(echo "$t1 - $t0" | bc -l)
        if [[ -z $best ]] || (($(echo "$t < $best" | bc -l))); then best=$t; fi
    done
    echo "$best"
}
ours=$(ORVEX_QUIT_WHEN_LOADED=1 best "$app" "$tgz")
peer=$(best tar -tzf "$tgz")
printf 'opening %d entries (%d bytes), best of 3:\n' "$entries" "$(stat -c %s "$tgz")"
printf '  orvex window  %8.3f s (target < 2 s)\n  tar -tzf      %8.3f s\n' "$ours" "$peer"
