#!/usr/bin/env bash
# Installs the Debian packages the project needs (only those missing), then configures and
# builds into ./build. Used by the demo and test commands.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
    g++ cmake ninja-build pkg-config
    qt6-base-dev qt6-translations-l10n libgl-dev libsqlite3-dev libicu-dev
    postgresql libpq-dev
    libgtest-dev libgmock-dev libbenchmark-dev
    clang-format clang-14 libclang-rt-14-dev
    dpkg-dev lintian systemd man-db
    fonts-dejavu-core xvfb cups-daemon cups-client
)
installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"; }
missing=()
for p in "${packages[@]}"; do
    installed "$p" || missing+=("$p")
done
# The spreadsheet program: the headless Calc converts reports in the tests; the demo on a
# desktop asks for the Calc with a window (KVO_CALC=libreoffice-calc), which replaces it.
calc=${KVO_CALC:-libreoffice-calc-nogui}
if ! installed "$calc" && { [ "$calc" = libreoffice-calc ] || ! installed libreoffice-calc; }; then
    missing+=("$calc")
fi
if ((${#missing[@]})); then
    echo "Installing: ${missing[*]}"
    sudo=""
    [ "$(id -u)" -eq 0 ] || sudo="sudo"
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}"
fi

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j"$(nproc)"
