#!/usr/bin/env bash
# Builds the sample window of the frameless kit and takes a screenshot of it
# under a virtual X server: scripts/shoot-frame.sh [out.png]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD_DIR:-build}
out=${1:-$build/frame-sample.png}
cmake -S . -B "$build" -G Ninja >/dev/null
cmake --build "$build" --target tavo_framesample
xvfb-run -a -s "-screen 0 640x480x24" "$build/resources/tavo_framesample" "$out"
echo "screenshot: $out"
