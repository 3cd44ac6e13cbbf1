#!/usr/bin/env bash
# Configures and builds a tree. Usage: build.sh DIR [cmake options...]
# The options are applied on every run, so a tree configured earlier with other options (the
# sanitizer tree once built without the window, say) follows the ones given now.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
dir="$1"; shift
cmake -S "$root" -B "$dir" -G Ninja "$@" >/dev/null
cmake --build "$dir"
