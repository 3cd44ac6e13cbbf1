#!/usr/bin/env bash
# AES-256 extraction, whole process: orvex-cli extract -p against 7z x -p on the same archives,
# in the same run. About 200 MB of files (generated text, shared libraries of the system and
# random bytes) are put into two AES-256 ZIP archives by 7z: one deflated (the usual case) and
# one stored (where the key derivation, the cipher and its MAC are all the work). Each tool
# extracts each archive three times into an empty folder; the best wall time and the best CPU
# time count, and the ratios ours / 7z are printed (below 1: we are faster). Our output is
# compared with the files first.
#
# Usage: bench/aes_extract_bench.sh [BUILD_DIR] [SIZE_MB]
#   BUILD_DIR  holds cli/orvex-cli (default: build)
#   SIZE_MB    approximate size of the files (default: 200)
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
. "$here/bench/lib.sh"
build=${1:-$here/build}
size_mb=${2:-200}
cli=$build/cli/orvex-cli
[[ -x $cli ]] || { echo "no orvex-cli in $build/cli" >&2; exit 2; }
require_tools 7z python3 bc

new_file_tree orvex-aes-bench "$size_mb"
pw='bench pass phrase'
(cd "$work/src" && 7z a -tzip -mem=AES256 -mx5 "-p$pw" "$work/deflated.zip" . >/dev/null)
(cd "$work/src" && 7z a -tzip -mem=AES256 -mx0 "-p$pw" "$work/stored.zip" . >/dev/null)
echo "files: $(du -sm "$work/src" | cut -f1) MB; archives: deflated $(du -m "$work/deflated.zip" |
    cut -f1) MB, stored $(du -m "$work/stored.zip" | cut -f1) MB (7z, AES-256)"

# Three runs of "$@", each into an empty folder: the best wall time and the best CPU time (user
# + system; on a machine shared with other work the CPU time is the steadier of the two).
best() {
    local bw="" bc="" r u s c TIMEFORMAT='%R %U %S'
    for _ in 1 2 3; do
        rm -rf "$work/out"; mkdir "$work/out"; sync
        { time "$@" >/dev/null 2>"$work/err" </dev/null; } 2>"$work/time" ||
            { cat "$work/err" >&2; exit 1; }
        read -r r u s <"$work/time"
        c=$(echo "$u + $s" | bc -l)
        if [[ -z $bw ]] || (( $(echo "$r < $bw" | bc -l) )); then bw=$r; fi
        if [[ -z $bc ]] || (( $(echo "$c < $bc" | bc -l) )); then bc=$c; fi
    done
    echo "$bw $bc"
}

for kind in deflated stored; do
    a=$work/$kind.zip
    read -r ow oc < <(best "$cli" extract -p "$pw" -d "$work/out" "$a")
    diff -r "$work/src" "$work/out" >/dev/null || { echo "orvex-cli output differs" >&2; exit 1; }
    read -r pw_ pc < <(best 7z x -y "-p$pw" "-o$work/out" "$a")
    printf '%-8s wall: orvex-cli %6.3f s  7z %6.3f s  ratio %.3f   cpu: orvex-cli %6.3f s  7z %6.3f s  ratio %.3f\n' \
        "$kind" "$ow" "$pw_" "$(echo "$ow / $pw_" | bc -l)" "$oc" "$pc" "$(echo "$oc / $pc" | bc -l)"
done
echo "ratio = orvex-cli / 7z: below 1 we are faster (target <= 1)"
