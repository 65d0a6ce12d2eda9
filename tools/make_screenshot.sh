#!/bin/sh
# Makes docs/main-window.png again, e.g. after a change to the window: builds
# the screenshot program in a build directory (build/ unless one is given) and
# runs it offscreen. It reads a chip on the simulated programmer through the
# real windows and keeps its settings file beside itself, in the build
# directory.
#
# Usage: tools/make_screenshot.sh [BUILD_DIR]
set -eu
repo=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-"$repo/build"}
cmake -S "$repo" -B "$build" >/dev/null
cmake --build "$build" --target ziv_screenshot -j "$(nproc)"
mkdir -p "$repo/docs"
QT_QPA_PLATFORM=offscreen "$build/tools/ziv_screenshot" "$repo/docs/main-window.png"
echo "wrote $repo/docs/main-window.png"
