#!/usr/bin/env bash
# Installs, on Debian 12, the packages the build and the tests need, and only
# those that are missing: on a machine that has them all it touches nothing.
set -euo pipefail

packages=(
    g++
    make
    cmake
    qtbase5-dev
    qtbase5-dev-tools
    libqt5serialport5-dev
    # Windows and the widget tests need at least one font to lay out text.
    fonts-dejavu-core
)

if ! command -v dpkg-query >/dev/null 2>&1; then
    echo "deps.sh: no dpkg-query here (not Debian?); make sure these are installed: ${packages[*]}" >&2
    exit 0
fi

missing=()
for package in "${packages[@]}"; do
    status=$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null || true)
    if [ "$status" != "install ok installed" ]; then
        missing+=("$package")
    fi
done

if [ ${#missing[@]} -eq 0 ]; then
    exit 0
fi

if [ "$(id -u)" -ne 0 ]; then
    echo "deps.sh: missing packages: ${missing[*]}" >&2
    echo "deps.sh: run this script as root, or install them with: apt-get install ${missing[*]}" >&2
    exit 1
fi

echo "deps.sh: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
apt-get update </dev/null
apt-get install -y --no-install-recommends "${missing[@]}" </dev/null
