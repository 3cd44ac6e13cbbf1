# Shell steps the whole-process benchmarks share. Sourced (bash) by bench/*.sh:
#   . "$(dirname "$0")/lib.sh"
bench_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

# require_tools TOOL...: stops the script (status 2) when one of the tools is not installed.
require_tools() {
    local tool
    for tool in "$@"; do
        command -v "$tool" >/dev/null || { echo "$tool is not installed" >&2; exit 2; }
    done
}

# new_file_tree NAME SIZE_MB: sets work to a new folder (removed when the script exits) and
# writes about SIZE_MB of files into $work/src: half text, three tenths libraries, a fifth
# random bytes.
new_file_tree() {
    work=$(mktemp -d "${TMPDIR:-/tmp}/$1.XXXXXX")
    trap 'rm -rf "$work"' EXIT
    python3 "$bench_dir/make_file_tree.py" "$work/src" "$2"
}

# ensure_big_zip ZIP ENTRIES: writes ZIP with ENTRIES stored entries (make_big_zip.py) unless
# it is there already.
ensure_big_zip() {
    local zip=$1 entries=$2
    if [ ! -s "$zip" ]; then
        echo "writing $zip ($entries entries) ..." >&2
        python3 "$bench_dir/make_big_zip.py" "$zip.part" "$entries"
        mv "$zip.part" "$zip"
    fi
}

# wall_seconds LOG and peak_kib LOG: the elapsed wall time in seconds and the maximum resident
# set size in KiB from a GNU time -v log.
wall_seconds() {
    awk -F': ' '/Elapsed \(wall clock\)/ {
        n = split($2, p, ":"); s = 0
        for (k = 1; k <= n; k++) s = s * 60 + p[k]
        print s }' "$1"
}
peak_kib() {
    awk -F': ' '/Maximum resident set size/ { print $2 }' "$1"
}
