#!/usr/bin/env bash
# Whole-process 7z work: orvex-cli against 7z on the same files, in the same run. About 200 MB
# of files (generated text, shared libraries of the system and random bytes). Each timing is
# the best of three runs into an empty folder:
#   - extracting what 7z made with LZMA2 (-m0=LZMA2 -mx=5), LZMA (-m0=LZMA) and AES (LZMA2,
#     -p): orvex-cli extract / 7z x                                    target <= 1.1
#   - creating at the default level: orvex-cli create -t 7z / 7z a -mx=5, with sizes
#                                                 target time <= 1.2, size <= 1.03
#   - listing a 7z of ENTRIES small files: orvex-cli list / 7z l       target <= 0.5
# Every output of ours is compared with the files (diff -r); our archive is tested by 7z t.
#
# Usage: bench/sevenzip_bench.sh [BUILD_DIR] [SIZE_MB] [ENTRIES]
#   BUILD_DIR  holds cli/orvex-cli (default: build)
#   SIZE_MB    approximate size of the packed files (default: 200)
#   ENTRIES    entries of the listing archive (default: 100000)
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
. "$here/bench/lib.sh"
build=$(cd "${1:-$here/build}" && pwd)
size_mb=${2:-200}
entries=${3:-100000}
cli=$build/cli/orvex-cli
[[ -x $cli ]] || { echo "no orvex-cli in $build/cli" >&2; exit 2; }
require_tools 7z python3 bc
pw=bench-password

new_file_tree orvex-7z-bench "$size_mb"
(cd "$work/src" && 7z a -bd -m0=LZMA2 -mx=5 "$work/lzma2.7z" . >/dev/null)
(cd "$work/src" && 7z a -bd -m0=LZMA -mx=5 "$work/lzma.7z" . >/dev/null)
(cd "$work/src" && 7z a -bd -m0=LZMA2 -mx=5 -p"$pw" "$work/aes.7z" . >/dev/null)
echo "files: $(du -sm "$work/src" | cut -f1) MB; LZMA2 $(du -m "$work/lzma2.7z" | cut -f1) MB"

best() { # best wall time in seconds of three runs of "$@", started in an empty folder $work/out
    local best="" t0 t1 t
    for _ in 1 2 3; do
        rm -rf "$work/out" "$work/new.7z"
        mkdir "$work/out"
        sync
        t0=$(date +%s.%N)
        (cd "$work/out" && "$@") >/dev/null 2>"$work/err" || { cat "$work/err" >&2; exit 1; }
        t1=$(date +%s.%N)
        t=$(echo "$t1 - $t0" | bc -l)
        if [[ -z $best ]] || (($(echo "$t < $best" | bc -l))); then best=$t; fi
    done
    echo "$best"
}

same_files() { # the extracted tree equals the source tree
    diff -r "$work/src" "$work/out" >/dev/null || { echo "$1: output differs" >&2; exit 1; }
}

row() { printf '%-34s %8.3f s\n' "$1" "$2"; }
ratio() { printf '%-34s %8.3f (target %s)\n' "ratio $1" "$(echo "$2 / $3" | bc -l)" "$4"; }

for kind in lzma2 lzma aes; do
    echo "== extracting $kind.7z"
    ours=$(best env ORVEX_PASSWORD="$pw" "$cli" extract -d . "$work/$kind.7z")
    same_files "orvex-cli extract $kind.7z"
    peer=$(best 7z x -bd -p"$pw" "$work/$kind.7z")
    row "orvex-cli extract" "$ours"
    row "7z x" "$peer"
    ratio "extract/7z" "$ours" "$peer" "<= 1.1"
done

echo "== creating at the default level"
ours=$(best sh -c "cd '$work/src' && '$cli' create -t 7z '$work/new.7z' .")
ours_size=$(stat -c %s "$work/new.7z")
7z t -bd "$work/new.7z" >/dev/null || { echo "7z t refuses our archive" >&2; exit 1; }
rm -rf "$work/out" && mkdir "$work/out"
(cd "$work/out" && 7z x -bd "$work/new.7z" >/dev/null)
same_files "7z x of our archive"
peer=$(best sh -c "cd '$work/src' && 7z a -bd -mx=5 '$work/new.7z' .")
peer_size=$(stat -c %s "$work/new.7z")
row "orvex-cli create -t 7z" "$ours"
row "7z a -mx=5" "$peer"
ratio "create/7z" "$ours" "$peer" "<= 1.2"
printf '%-34s %8.3f (target <= 1.03; %d / %d bytes)\n' "ratio size/7z" \
    "$(echo "$ours_size / $peer_size" | bc -l)" "$ours_size" "$peer_size"

echo "== listing $entries entries"
rm -rf "$work/src"
python3 - "$work/many" "$entries" <<'PY'
import os, sys
root, n = sys.argv[1], int(sys.argv[2])
for i in range(n):
    d = os.path.join(root, "d%03d" % (i // 1000))
    if i % 1000 == 0:
        os.makedirs(d)
    with open(os.path.join(d, "f%06d.txt" % i), "w") as f:
        f.write("x" * (i % 100))
PY
(cd "$work/many" && 7z a -bd -mx=1 "$work/many.7z" . >/dev/null)
ours=$(best "$cli" list "$work/many.7z")
peer=$(best 7z l "$work/many.7z")
row "orvex-cli list" "$ours"
row "7z l" "$peer"
ratio "list/7z" "$ours" "$peer" "<= 0.5"
