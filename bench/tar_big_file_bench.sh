#!/usr/bin/env bash
# A file over 8 GiB through a TAR: orvex-cli writes it (the size needs a base-256 header field),
# GNU tar lists it with its exact size and reads its bytes back, and orvex-cli extracts it again;
# the file is sparse (data at its start, middle and end), so the source costs no disk space, but
# the archive and the extracted copy take about 8 GiB each. Times each step against GNU tar
# doing the same in the same run.
#
# Usage: bench/tar_big_file_bench.sh [BUILD_DIR] [SIZE_BYTES]
#   SIZE_BYTES  default 8 GiB + 4097
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
. "$here/bench/lib.sh"
build=$(cd "${1:-$here/build}" && pwd)
size=${2:-$((8 * 1024 * 1024 * 1024 + 4097))}
cli=$build/cli/orvex-cli
[[ -x $cli ]] || { echo "no orvex-cli in $build/cli" >&2; exit 2; }
require_tools tar bc cmp
work=$(mktemp -d "${TMPDIR:-/tmp}/orvex-tar-big.XXXXXX")
trap 'rm -rf "$work"' EXIT
need=$((size * 3 / 1024 + 1048576)) # KiB: two archives and one copy, with room to spare
free=$(df -Pk "$work" | awk 'NR == 2 { print $4 }')
((free > need)) || { echo "needs about $((need / 1048576)) GiB free in $work" >&2; exit 2; }

mkdir "$work/src" "$work/out"
truncate -s "$size" "$work/src/big.bin"
for at in 0 $((size / 2)) $((size - 4096)); do
    head -c 4096 /dev/urandom | dd of="$work/src/big.bin" bs=4096 seek="$at" oflag=seek_bytes \
        conv=notrunc status=none
done

secs() { local t0 t1; t0=$(date +%s.%N); "$@"; t1=$(date +%s.%N); echo "$t1 - $t0" | bc -l; }

t_ours=$(secs sh -c "cd '$work/src' && '$cli' create -t tar '$work/ours.tar' big.bin >/dev/null")
listed=$(tar -tvf "$work/ours.tar" | awk '{ print $3 }')
[[ $listed == "$size" ]] || { echo "tar lists $listed bytes, not $size" >&2; exit 1; }
tar -xOf "$work/ours.tar" big.bin | cmp - "$work/src/big.bin" || { echo "tar reads other bytes" >&2; exit 1; }
t_peer=$(secs tar -cf "$work/peer.tar" -C "$work/src" big.bin)
rm -f "$work/peer.tar"
t_x=$(secs "$cli" extract -d "$work/out" "$work/ours.tar")
cmp "$work/out/big.bin" "$work/src/big.bin" || { echo "extracted bytes differ" >&2; exit 1; }
printf 'file of %d bytes\n  orvex-cli create -t tar  %8.2f s\n  tar -cf                  %8.2f s\n' \
    "$size" "$t_ours" "$t_peer"
printf '  orvex-cli extract        %8.2f s\nGNU tar lists and reads our archive with the exact size and bytes\n' "$t_x"
