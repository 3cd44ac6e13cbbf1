#!/usr/bin/env bash
# UU and Base64 encoding and decoding, whole process: orvex-cli create -t uue|b64 and
# orvex-cli extract against uuencode/uudecode and base64/base64 -d on the same 100 MB of random
# bytes, in the same run. Each command runs three times; the best wall time and the best CPU
# time (user + system) count, and the ratios ours / theirs are printed (below 1: we are
# faster; the target is 0.5 or below). What we decode is compared with the input first.
#
# Usage: bench/text_codec_bench.sh [BUILD_DIR] [SIZE_MB]
#   BUILD_DIR  holds cli/orvex-cli (default: build)
#   SIZE_MB    size of the input (default: 100)
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
. "$here/bench/lib.sh"
build=$(cd "${1:-$here/build}" && pwd)
size_mb=${2:-100}
cli=$build/cli/orvex-cli
[[ -x $cli ]] || { echo "no orvex-cli in $build/cli" >&2; exit 2; }
require_tools uuencode uudecode base64 bc

work=$(mktemp -d "${TMPDIR:-/tmp}/orvex-text-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
head -c $((size_mb * 1024 * 1024)) /dev/urandom >"$work/data.bin"
cd "$work"

# best OUT COMMAND...: three runs (OUT removed before each), the best wall and CPU seconds.
best() {
    local out=$1 bw="" bc="" r u s c TIMEFORMAT='%R %U %S'
    shift
    for _ in 1 2 3; do
        rm -rf "$out"
        { time "$@" >/dev/null 2>"$work/err" </dev/null; } 2>"$work/time" ||
            { cat "$work/err" >&2; exit 1; }
        read -r r u s <"$work/time"
        c=$(echo "$u + $s" | bc -l)
        if [[ -z $bw ]] || (( $(echo "$r < $bw" | bc -l) )); then bw=$r; fi
        if [[ -z $bc ]] || (( $(echo "$c < $bc" | bc -l) )); then bc=$c; fi
    done
    echo "$bw $bc"
}

uuenc() { uuencode data.bin data.bin >peer.uue; }
uudec() { mkdir -p peer && uudecode -o peer/data.bin peer.uue; }
b64enc() { base64 data.bin >peer.b64; }
b64dec() { mkdir -p peer && base64 -d peer.b64 >peer/data.bin; }

report() {
    local what=$1 ow=$2 oc=$3 pw=$4 pc=$5
    printf '%-16s orvex wall %6.2fs cpu %6.2fs | peer wall %6.2fs cpu %6.2fs | ratio wall %.2f cpu %.2f\n' \
        "$what" "$ow" "$oc" "$pw" "$pc" "$(echo "$ow / $pw" | bc -l)" "$(echo "$oc / $pc" | bc -l)"
}

echo "input: $size_mb MB of random bytes"
read -r ow oc < <(best ours.uue "$cli" create -t uue ours.uue data.bin)
read -r pw pc < <(best peer.uue uuenc)
report "UU encode" "$ow" "$oc" "$pw" "$pc"
mkdir -p check && uudecode -o check/data.bin ours.uue && cmp -s check/data.bin data.bin ||
    { echo "uudecode does not read back what orvex-cli wrote" >&2; exit 1; }
read -r ow oc < <(best ours "$cli" extract -d ours peer.uue)
cmp -s ours/data.bin data.bin || { echo "orvex-cli decodes the UU text wrongly" >&2; exit 1; }
read -r pw pc < <(best peer uudec)
report "UU decode" "$ow" "$oc" "$pw" "$pc"

read -r ow oc < <(best ours.b64 "$cli" create -t b64 ours.b64 data.bin)
read -r pw pc < <(best peer.b64 b64enc)
report "Base64 encode" "$ow" "$oc" "$pw" "$pc"
# base64 writes bare lines; ours are read inside the MIME text orvex-cli wrote.
read -r ow oc < <(best ours "$cli" extract -d ours ours.b64)
cmp -s ours/data.bin data.bin || { echo "orvex-cli decodes the Base64 text wrongly" >&2; exit 1; }
read -r pw pc < <(best peer b64dec)
report "Base64 decode" "$ow" "$oc" "$pw" "$pc"
