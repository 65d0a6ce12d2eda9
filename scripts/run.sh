#!/usr/bin/env bash
# Installs what is missing, builds, and starts the desktop program.
# ZIV_BUILD_DIR picks another build dir (default "build", shared with test.sh).
set -euo pipefail

cd "$(dirname "${BASH_SOURCE[0]}")/.."

bash scripts/deps.sh

build_dir=${ZIV_BUILD_DIR:-build}
cmake -S . -B "$build_dir" -DZIV_WERROR=ON -DZIV_SANITIZE=OFF
cmake --build "$build_dir" -j"$(nproc)"

program="$build_dir/ziv-r31"
if [ ! -x "$program" ]; then
    echo "ziv-r31: the desktop program is not part of this build yet."
    exit 1
fi
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
    echo "run.sh: no DISPLAY is set; the program needs a desktop session (or Xvfb)." >&2
fi
exec "$program" "$@"
