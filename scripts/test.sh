#!/usr/bin/env bash
# Builds everything and runs every test with CTest.
#   bash scripts/test.sh              warnings as errors, build dir "build"
#   bash scripts/test.sh --sanitize   the same under ASan and UBSan, build dir "build-asan"
# ZIV_SANITIZE=1 does what --sanitize does; ZIV_BUILD_DIR picks another build dir.
# Any other arguments go to ctest (for instance -R tst_crc).
set -euo pipefail

cd "$(dirname "${BASH_SOURCE[0]}")/.."

sanitize=${ZIV_SANITIZE:-0}
ctest_args=()
for arg in "$@"; do
    case "$arg" in
    --sanitize) sanitize=1 ;;
    *) ctest_args+=("$arg") ;;
    esac
done

bash scripts/deps.sh

jobs=$(nproc)
if [ "$sanitize" = 1 ]; then
    build_dir=${ZIV_BUILD_DIR:-build-asan}
    sanitize_flag=ON
    export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
    export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
    export LSAN_OPTIONS="suppressions=$PWD/scripts/lsan-qt.supp"
else
    build_dir=${ZIV_BUILD_DIR:-build}
    sanitize_flag=OFF
fi

cmake -S . -B "$build_dir" -DZIV_WERROR=ON -DZIV_SANITIZE="$sanitize_flag" -DZIV_BUILD_TESTS=ON -DZIV_BUILD_BENCH=ON
cmake --build "$build_dir" -j"$jobs"
cd "$build_dir"
# A run that finds no test at all is a broken set-up, not a pass.
ctest --output-on-failure --no-tests=error -j"$jobs" "${ctest_args[@]}"
