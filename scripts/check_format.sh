#!/usr/bin/env bash
# Fails when a C++ source file of ours is not formatted as .clang-format says (clang-format
# --dry-run -Werror); lists the files that are off. Fix them with: clang-format -i FILE...
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
mapfile -t files < <(find platform engine catalog app cli tests bench \
    \( -name '*.cpp' -o -name '*.h' \) -not -path 'tests/fuzz/corpus/*' | sort)
if ! clang-format --dry-run -Werror "${files[@]}" 2>/tmp/orvex-format.$$; then
    grep -o '^[^:]*:[0-9]*:[0-9]*: error' /tmp/orvex-format.$$ | cut -d: -f1 | sort -u |
        sed 's/^/not formatted: /' >&2
    rm -f /tmp/orvex-format.$$
    exit 1
fi
rm -f /tmp/orvex-format.$$
echo "format: ${#files[@]} files as .clang-format says"
