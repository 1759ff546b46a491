#!/usr/bin/env bash
# Installs what is needed, builds everything and runs every test through CTest.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
build=${BUILD_DIR:-build}
cmake -S . -B "$build" -G Ninja -DTAVO_BUILD_TESTS=ON
cmake --build "$build" -j"$(nproc)"
ctest --test-dir "$build" -j"$(nproc)" --output-on-failure --timeout 300
# Every window on a virtual X server with a tray host; a window that does not
# appear or comes out blank fails the run.
BUILD_DIR="$build" ./scripts/shoot-all.sh "$build/shots"
# scripts/run-client.sh as a new user runs it: without a display, with one,
# twice, and after the local cloud was stopped.
BUILD_DIR="$build" ./scripts/check-run-client.sh
