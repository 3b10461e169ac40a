#!/usr/bin/env bash
# Builds the Debian package: tools/package.sh [BUILD_DIR] prints the path of kvo_VERSION_ARCH.deb.
# Without BUILD_DIR it makes a release build without tests and benchmarks in build-deb; with one
# (CI passes its test build) it packages the programs already built there.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-deb}
if [ ! -f "$build/CMakeCache.txt" ]; then
    cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKVO_BUILD_TESTS=OFF \
        -DKVO_BUILD_BENCH=OFF >/dev/null
fi
log=$(mktemp)
trap 'rm -f "$log"' EXIT
if ! cmake --build "$build" --target kvo_package_programs kvo_package_files >"$log" 2>&1 ||
    ! (cd "$build" && cpack -G DEB) >>"$log" 2>&1; then
    cat "$log" >&2
    exit 1
fi
ls "$PWD/$build"/kvo_*.deb
