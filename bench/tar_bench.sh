#!/usr/bin/env bash
# Whole-process TAR.GZ and TAR.BZ2 work: orvex-cli against GNU tar and bsdtar on the same files,
# in the same run. About 200 MB of files (generated text, shared libraries of the system and
# random bytes) are packed by GNU tar into a .tar.gz (gzip -6) and a .tar.bz2 (bzip2 -9). Then,
# each timed as the best of three runs into an empty folder:
#   - listing the .tar.gz:      orvex-cli list      / tar -tzf
#   - extracting the .tar.gz:   orvex-cli extract   / tar -xzf / bsdtar -xf
#   - extracting the .tar.bz2:  orvex-cli extract   / tar -xjf / bsdtar -xf
#   - creating a .tar.gz:       orvex-cli create -t tgz -l 6 / tar -czf (gzip -6), with sizes
# and each of our outputs is compared with the files (diff -r), our archive read back by tar.
#
# Usage: bench/tar_bench.sh [BUILD_DIR] [SIZE_MB]
#   BUILD_DIR  holds cli/orvex-cli (default: build)
#   SIZE_MB    approximate size of the packed files (default: 200)
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
. "$here/bench/lib.sh"
build=$(cd "${1:-$here/build}" && pwd)
size_mb=${2:-200}
cli=$build/cli/orvex-cli
[[ -x $cli ]] || { echo "no orvex-cli in $build/cli" >&2; exit 2; }
require_tools tar bsdtar gzip bzip2 python3 bc

new_file_tree orvex-tar-bench "$size_mb"
(cd "$work/src" && tar -cf - . | gzip -6 >"$work/a.tar.gz")
(cd "$work/src" && tar -cf - . | bzip2 -9 >"$work/a.tar.bz2")
echo "files: $(du -sm "$work/src" | cut -f1) MB; .tar.gz $(du -m "$work/a.tar.gz" | cut -f1) MB;" \
    ".tar.bz2 $(du -m "$work/a.tar.bz2" | cut -f1) MB"

best() { # best wall time in seconds of three runs of "$@", started in an empty folder $work/out
    local best="" t0 t1 t
    for _ in 1 2 3; do
        rm -rf "$work/out" "$work/new.tar.gz"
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

echo "== listing .tar.gz"
ours=$(best "$cli" list "$work/a.tar.gz")
peer=$(best tar -tzf "$work/a.tar.gz")
row "orvex-cli list" "$ours"
row "tar -tzf" "$peer"
ratio "list/tar" "$ours" "$peer" "<= 0.7"

for kind in gz bz2; do
    echo "== extracting .tar.$kind"
    flag=z
    [[ $kind == bz2 ]] && flag=j
    ours=$(best "$cli" extract -d . "$work/a.tar.$kind")
    same_files "orvex-cli extract .tar.$kind"
    gnu=$(best tar -x${flag}f "$work/a.tar.$kind")
    bsd=$(best bsdtar -xf "$work/a.tar.$kind")
    row "orvex-cli extract" "$ours"
    row "tar -x${flag}f" "$gnu"
    row "bsdtar -xf" "$bsd"
    if [[ $kind == gz ]]; then
        ratio "extract/tar" "$ours" "$gnu" "<= 0.7"
    else
        ratio "extract/tar" "$ours" "$gnu" "<= 1.1"
    fi
    ratio "extract/bsdtar" "$ours" "$bsd" "-"
done

echo "== creating .tar.gz (level 6)"
ours=$(best sh -c "cd '$work/src' && '$cli' create -t tgz -l 6 '$work/new.tar.gz' ." )
ours_size=$(stat -c %s "$work/new.tar.gz")
rm -rf "$work/out" && mkdir "$work/out"
tar -xzf "$work/new.tar.gz" -C "$work/out"
same_files "tar -xzf of our .tar.gz"
peer=$(best sh -c "cd '$work/src' && tar -cf - . | gzip -6 >'$work/new.tar.gz'")
peer_size=$(stat -c %s "$work/new.tar.gz")
row "orvex-cli create -t tgz -l 6" "$ours"
row "tar -cf - | gzip -6" "$peer"
ratio "create/tar" "$ours" "$peer" "<= 0.8"
printf '%-34s %8d / %d bytes (ours / tar)\n' "size" "$ours_size" "$peer_size"
