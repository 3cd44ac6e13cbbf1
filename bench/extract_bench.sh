#!/usr/bin/env bash
# Whole-process extraction: orvex-cli extract against unzip on the same deflated archive, in
# the same run. The archive (about 200 MB of files: generated text, shared libraries of the
# system and random bytes) is written by zip -6. Each tool extracts it three times into an empty
# folder; the best wall time of each counts, and their ratio is printed.
#
# Usage: bench/extract_bench.sh [BUILD_DIR] [SIZE_MB]
#   BUILD_DIR  holds cli/orvex-cli (default: build)
#   SIZE_MB    approximate size of the packed files (default: 200)
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build}
size_mb=${2:-200}
cli=$build/cli/orvex-cli
[[ -x $cli ]] || { echo "no orvex-cli in $build/cli" >&2; exit 2; }
for tool in zip unzip python3; do
    command -v "$tool" >/dev/null || { echo "$tool is not installed" >&2; exit 2; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/orvex-extract-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT

# Half text, three tenths libraries, a fifth random bytes.
python3 - "$work/src" "$size_mb" <<'EOF'
import glob, os, random, sys
root, mb = sys.argv[1], int(sys.argv[2])
rng = random.Random(20240611)
words = ("archive entry folder deflate window length distance literal block header "
         "central local record volume stream checksum table offset").split()
def put(rel, data):
    p = os.path.join(root, rel)
    os.makedirs(os.path.dirname(p), exist_ok=True)
    with open(p, "wb") as f:
        f.write(data)
text_goal, lib_goal, rnd_goal = (mb * 5 // 10) << 20, (mb * 3 // 10) << 20, (mb * 2 // 10) << 20
pool = [(" ".join(rng.choice(words) for _ in range(rng.randint(4, 14))) + "\n").encode()
        for _ in range(5000)]
n = done = 0
while done < text_goal:
    size = min(rng.randint(4 << 10, 2 << 20), text_goal - done)
    data = b"".join(rng.choices(pool, k=max(1, size // 60)))
    put(f"text/d{n % 17}/file{n}.txt", data)
    done += len(data); n += 1
done = 0
for lib in sorted(glob.glob("/usr/lib/x86_64-linux-gnu/*.so*")):
    if done >= lib_goal:
        break
    if os.path.islink(lib) or not os.path.isfile(lib) or os.path.getsize(lib) > lib_goal - done:
        continue
    with open(lib, "rb") as f:
        data = f.read()
    put("lib/" + os.path.basename(lib), data)
    done += len(data)
done = 0
while done < rnd_goal:
    data = rng.randbytes(min(rng.randint(64 << 10, 8 << 20), rnd_goal - done))
    put(f"bin/r{done}.bin", data)
    done += len(data)
EOF
(cd "$work/src" && zip -qr -6 "$work/a.zip" .)
echo "archive: $(du -m "$work/a.zip" | cut -f1) MB packed, $(du -sm "$work/src" | cut -f1) MB of files"

best() { # best wall time in seconds of three runs of "$@", each into an empty folder
    local best="" t0 t1 t
    for _ in 1 2 3; do
        rm -rf "$work/out"; mkdir "$work/out"; sync
        t0=$(date +%s.%N)
        "$@" >/dev/null 2>"$work/err" || { cat "$work/err" >&2; exit 1; }
        t1=$(date +%s.%N)
        t=$(echo "$t1 - $t0" | bc -l)
        if [[ -z $best ]] || (( $(echo "$t < $best" | bc -l) )); then best=$t; fi
    done
    echo "$best"
}

ours=$(best "$cli" extract -d "$work/out" "$work/a.zip")
diff -r "$work/src" "$work/out" >/dev/null || { echo "orvex-cli output differs" >&2; exit 1; }
peer=$(best unzip -qq -o -d "$work/out" "$work/a.zip")
printf 'orvex-cli extract  %.3f s\nunzip -qq -o       %.3f s\nratio              %.3f (target < 0.6)\n' \
    "$ours" "$peer" "$(echo "$ours / $peer" | bc -l)"
