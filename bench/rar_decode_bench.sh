#!/usr/bin/env bash
# RAR decoding, ours against libarchive (bsdtar -xOf) on the same unencrypted fixtures in the
# same run. Per archive, both decode all files LOOPS times as separate processes (like for like:
# our bench/rar_decode_tool with one round against bsdtar -xOf to /dev/null); the CPU seconds
# (user + system) and the output rate are printed, with the ratio theirs / ours (above 1: we
# are faster). Our decoder's in-process rate over ROUNDS rounds is printed too (no process
# start-up in it). Our output is checked against the stored CRCs first. (libarchive cannot
# decode solid RAR 2.9 archives, so rar3-solid.rar is left out.)
#
# Usage: bench/rar_decode_bench.sh [BUILD_DIR] [LOOPS] [ROUNDS]
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
. "$here/bench/lib.sh"
build=$(cd "${1:-$here/build}" && pwd)
loops=${2:-100}
rounds=${3:-200}
tool=$build/bench/rar_decode_tool
fixtures=${ORVEX_RAR_FIXTURES:-/work/shared/fixtures/external/rar}
[[ -x $tool ]] || { echo "no rar_decode_tool in $build/bench" >&2; exit 2; }
require_tools bsdtar bc

# CPU seconds (user + system) of COMMAND... run $loops times.
cpu_of() {
    local TIMEFORMAT='%U %S' t
    t=$({ time for ((i = 0; i < loops; i++)); do "$@" >/dev/null 2>&1; done; } 2>&1)
    echo "$t" | awk '{ print $1 + $2 }'
}

printf '%-44s %10s %9s %9s %9s %9s %7s %10s\n' archive out-bytes ours-s theirs-s \
    ours-MB/s thrs-MB/s ratio inproc-MB/s
for archive in test_read_format_rar5_compressed.rar test_read_format_rar5_multiple_files_solid.rar \
    test_read_format_rar_compress_best.rar test_read_format_rar_filter.rar; do
    a=$fixtures/$archive
    [[ -f $a ]] || { echo "missing $a" >&2; exit 2; }
    "$tool" 1 "$a" >/dev/null || { echo "our decoding of $archive is wrong" >&2; exit 1; }
    ours_bytes=$("$tool" 1 "$a" | awk '{ print $1 }')
    theirs_bytes=$(bsdtar -xOf "$a" | wc -c)
    inproc=$("$tool" "$rounds" "$a" | awk '{ print $5 }')
    ours=$(cpu_of "$tool" 1 "$a")
    theirs=$(cpu_of bsdtar -xOf "$a")
    rate() { echo "scale=1; if ($2 > 0) $1 * $loops / $2 / 1000000 else 0" | bc; }
    ratio=$(echo "scale=2; if ($ours > 0) $theirs / $ours else 0" | bc)
    printf '%-44s %10d %9.2f %9.2f %9.1f %9.1f %7.2f %10.1f\n' "$archive" "$ours_bytes" "$ours" \
        "$theirs" "$(rate "$ours_bytes" "$ours")" "$(rate "$theirs_bytes" "$theirs")" "$ratio" \
        "$inproc"
done
