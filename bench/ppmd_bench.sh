#!/usr/bin/env bash
# PPMd (7z form) decoding and encoding against 7z on the same text in the same run: about
# SIZE_MB of real text (headers and documentation from /usr), packed by 7z a -m0=PPMd:o=6:
# mem=16m -mhc=off. Decoding: our decoder on the archive's stream (bench/ppmd_stream_tool)
# against the whole 7z x -so process; encoding: ours against 7z a. Each runs three times; the
# best wall time counts, and the ratios ours / theirs are printed (below 1: we are faster). Our
# output is checked first: the decoded text equals the input and our encoded stream equals
# 7z's byte for byte.
#
# Usage: bench/ppmd_bench.sh [BUILD_DIR] [SIZE_MB]
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
. "$here/bench/lib.sh"
build=$(cd "${1:-$here/build}" && pwd)
size_mb=${2:-20}
tool=$build/bench/ppmd_stream_tool
[[ -x $tool ]] || { echo "no ppmd_stream_tool in $build/bench" >&2; exit 2; }
require_tools 7z bc

work=$(mktemp -d "${TMPDIR:-/tmp}/orvex-ppmd-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"
# (head ends the pipe early: its writers' broken-pipe status is not a failure)
{ find /usr/include /usr/share/doc -type f \( -name '*.h' -o -name '*.txt' -o -name 'README*' \) \
    -size -2M -print0 2>/dev/null | sort -z | xargs -0 cat 2>/dev/null || true; } |
    head -c $((size_mb << 20)) >text
size=$(stat -c %s text)
7z a -m0=PPMd:o=6:mem=16m -mhc=off t.7z text >/dev/null
packed=$(od -An -t u8 -j 12 -N 8 t.7z | tr -d ' ')
mem=$(python3 - <<'PY'
d = open("t.7z", "rb").read()
i = d.find(bytes([0x23, 3, 4, 1, 5]))
print(int.from_bytes(d[i + 6:i + 10], "little"))
PY
)

"$tool" d t.7z "$size" out >/dev/null
cmp -s out text || { echo "our decoding differs from the input" >&2; exit 1; }
"$tool" e 6 "$mem" text ours.ppmd >/dev/null
tail -c +33 t.7z | head -c "$packed" >theirs.ppmd
cmp -s ours.ppmd theirs.ppmd || { echo "our stream differs from 7z's" >&2; exit 1; }

# best COMMAND...: the best wall seconds of three runs.
best() {
    local b="" t TIMEFORMAT='%R'
    for _ in 1 2 3; do
        t=$({ time "$@" >/dev/null 2>&1; } 2>&1)
        if [[ -z $b ]] || (($(echo "$t < $b" | bc))); then b=$t; fi
    done
    echo "$b"
}

ours_d=$(best "$tool" d t.7z "$size" out)
theirs_d=$(best sh -c '7z x -so t.7z >/dev/null')
ours_e=$(best "$tool" e 6 "$mem" text ours.ppmd)
theirs_e=$(best sh -c 'rm -f u.7z; 7z a -m0=PPMd:o=6:mem=16m -mhc=off u.7z text')

printf 'input %d bytes, packed %d bytes (order 6, memory %d)\n' "$size" "$packed" "$mem"
printf 'decode  ours %6.2f s  7z x %6.2f s  ratio %.2f\n' "$ours_d" "$theirs_d" \
    "$(echo "$ours_d / $theirs_d" | bc -l)"
printf 'encode  ours %6.2f s  7z a %6.2f s  ratio %.2f\n' "$ours_e" "$theirs_e" \
    "$(echo "$ours_e / $theirs_e" | bc -l)"
