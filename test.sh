#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the normal build, then every test
# again (the window's included) under AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
"$root/scripts/install-deps.sh"
jobs="$(nproc)"

# Every source file is formatted as .clang-format says.
"$root/scripts/check_format.sh"

"$root/scripts/build.sh" "$root/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo
QT_QPA_PLATFORM=offscreen ctest --test-dir "$root/build" -j "$jobs" --output-on-failure

"$root/scripts/build.sh" "$root/build-asan" -DCMAKE_BUILD_TYPE=Debug -DORVEX_SANITIZE=ON \
    -DORVEX_WITH_APP=ON -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
# tests/lsan.supp names the one start-up allocation of the font library that is never freed.
QT_QPA_PLATFORM=offscreen LSAN_OPTIONS="suppressions=$root/tests/lsan.supp" \
    ctest --test-dir "$root/build-asan" -j "$jobs" --output-on-failure
