#!/bin/sh
# orvex-cli create against zip -r -q on the same folder, in the same run: wall time (best of
# three) and archive size at the fast, default and maximum levels, and the ratios.
#
#   bench/create_bench.sh [ORVEX_CLI] [FOLDER]
#
# ORVEX_CLI defaults to build/cli/orvex-cli, FOLDER to /usr/include. The folder is copied first
# without its symbolic links (zip follows links, orvex-cli leaves them out), so both tools
# read the same files.
set -eu

cli=${1:-build/cli/orvex-cli}
src=${2:-/usr/include}
case $cli in /*) ;; *) cli=$(pwd)/$cli ;; esac
command -v zip >/dev/null || { echo "zip is needed" >&2; exit 1; }
[ -x "$cli" ] || { echo "no orvex-cli at $cli" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp -r "$src" "$work/data"
find "$work/data" -type l -delete
cd "$work"
echo "input: $src, $(du -sb data | cut -f1) bytes in $(find data -type f | wc -l) files"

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

printf '%-8s %12s %12s %14s %14s %10s %10s\n' level "orvex ms" "zip ms" "orvex bytes" \
    "zip bytes" "time x" "size x"
for level in 1 6 9; do
    to=$(best_of3 o.zip "$cli" create -l "$level" o.zip data)
    tz=$(best_of3 z.zip zip -r -q "-$level" z.zip data)
    so=$(stat -c %s o.zip)
    sz=$(stat -c %s z.zip)
    unzip -t -qq o.zip >/dev/null || { echo "unzip -t rejects our archive" >&2; exit 1; }
    printf '%-8s %12s %12s %14s %14s %10s %10s\n' "$level" "$to" "$tz" "$so" "$sz" \
        "$(awk "BEGIN { printf \"%.2f\", $to / $tz }")" \
        "$(awk "BEGIN { printf \"%.4f\", $so / $sz }")"
done
echo "time x: orvex time / zip time (below 1: faster); size x: orvex size / zip size"
