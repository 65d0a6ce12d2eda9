#!/usr/bin/env bash
# Installs what is missing, builds the desktop program alone and starts it.
# It builds in "build-app", apart from the tests' "build", so that neither
# reconfigures the other; ZIV_BUILD_DIR picks another build dir.
set -euo pipefail

cd "$(dirname "${BASH_SOURCE[0]}")/.."

# Where windows come from X11 or Wayland, Qt aborts without a display; say it
# in one line before building anything.
case "$(uname -s)" in
Darwin | MINGW* | MSYS* | CYGWIN*) ;;
*)
    if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
        echo "run.sh: no display (DISPLAY, WAYLAND_DISPLAY and QT_QPA_PLATFORM are unset); start it from a desktop session or under Xvfb." >&2
        exit 1
    fi
    ;;
esac

bash scripts/deps.sh

build_dir=${ZIV_BUILD_DIR:-build-app}
cmake -S . -B "$build_dir" -DZIV_WERROR=ON -DZIV_SANITIZE=OFF -DZIV_BUILD_TESTS=OFF -DZIV_BUILD_BENCH=OFF
cmake --build "$build_dir" --target ziv-r31 -j"$(nproc)"

exec "$build_dir/ziv-r31" "$@"
