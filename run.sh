#!/usr/bin/env bash
# Installs what is missing, builds, and opens Orvex (on ARCHIVE when given).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
"$root/scripts/install-deps.sh"
"$root/scripts/build.sh" "$root/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo
if [ -x "$root/build/app/orvex" ]; then
    exec "$root/build/app/orvex" "$@"
fi
if [ $# -eq 0 ]; then
    echo "usage: ./run.sh ARCHIVE" >&2
    exit 2
fi
exec "$root/build/cli/orvex-cli" detect "$@"
