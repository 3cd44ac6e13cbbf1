#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the normal build, then the engine
# and catalog tests again under AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
"$root/scripts/install-deps.sh"
jobs="$(nproc)"

# Every source file is formatted as .clang-format says.
"$root/scripts/check_format.sh"

"$root/scripts/build.sh" "$root/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo
QT_QPA_PLATFORM=offscreen ctest --test-dir "$root/build" -j "$jobs" --output-on-failure

"$root/scripts/build.sh" "$root/build-asan" -DCMAKE_BUILD_TYPE=Debug -DORVEX_SANITIZE=ON \
    -DORVEX_WITH_APP=OFF -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
ctest --test-dir "$root/build-asan" -j "$jobs" --output-on-failure
