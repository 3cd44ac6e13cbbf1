#!/bin/sh
# orvex-cli create -t 7z against 7z a -mx=5 on the same folder, in the same run: wall time
# (best of three) and archive size at the default level, and the ratios; then the same with a
# password (AES) for both.
#
#   bench/sevenzip_create_bench.sh [ORVEX_CLI] [FOLDER]
#
# ORVEX_CLI defaults to build/cli/orvex-cli, FOLDER to /usr/include. The folder is copied first
# without its symbolic links, so both tools read the same files.
set -eu

cli=${1:-build/cli/orvex-cli}
src=${2:-/usr/include}
case $cli in /*) ;; *) cli=$(pwd)/$cli ;; esac
command -v 7z >/dev/null || { echo "7z is needed" >&2; exit 1; }
[ -x "$cli" ] || { echo "no orvex-cli at $cli" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp -r "$src" "$work/data"
find "$work/data" -type l -delete
cd "$work"
echo "input: $src, $(du -sb data | cut -f1) bytes in $(find data -type f | wc -l) files, $(nproc) cores"

now() { date +%s%N; }

# best_of3 NAME COMMAND...: runs the command three times (the archive removed before each run)
# and prints the best wall time in milliseconds.
best_of3() {
    out=$1
    shift
    best=
    for _ in 1 2 3; do
        rm -f "$out"
        t0=$(now)
        "$@" >/dev/null 2>&1
        t1=$(now)
        ms=$(( (t1 - t0) / 1000000 ))
        if [ -z "$best" ] || [ "$ms" -lt "$best" ]; then best=$ms; fi
    done
    echo "$best"
}

printf '%-8s %12s %12s %14s %14s %10s %10s\n' case "orvex ms" "7z ms" "orvex bytes" \
    "7z bytes" "time x" "size x"
for case in plain aes; do
    if [ $case = aes ]; then ours="-p bench"; theirs="-pbench"; else ours=; theirs=; fi
    # shellcheck disable=SC2086
    to=$(best_of3 o.7z "$cli" create -t 7z $ours o.7z data)
    # shellcheck disable=SC2086
    tz=$(best_of3 z.7z 7z a -mx=5 $theirs z.7z data)
    so=$(stat -c %s o.7z)
    sz=$(stat -c %s z.7z)
    # shellcheck disable=SC2086
    7z t $theirs o.7z >/dev/null || { echo "7z t rejects our archive" >&2; exit 1; }
    printf '%-8s %12s %12s %14s %14s %10s %10s\n' "$case" "$to" "$tz" "$so" "$sz" \
        "$(awk "BEGIN { printf \"%.2f\", $to / $tz }")" \
        "$(awk "BEGIN { printf \"%.4f\", $so / $sz }")"
done
echo "time x: orvex time / 7z time (below 1: faster); size x: orvex size / 7z size"
