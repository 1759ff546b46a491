#!/usr/bin/env bash
# Builds the settings-window picture test and runs it under a virtual X
# server: the three tabs of the settings window and the web auto-login
# password dialog are drawn with their Korean texts and written as PNGs; the
# run fails when a window comes out blank or a picture is missing.
#   scripts/shoot-settings.sh [out-folder]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD_DIR:-build}
out=${1:-$build/settings-shots}
cmake -S . -B "$build" -G Ninja >/dev/null
cmake --build "$build" --target setup_tst_envshots
rm -rf "$out"
mkdir -p "$out"
SHOT_DIR="$(cd "$out" && pwd)" QT_QPA_PLATFORM=xcb TZ=Asia/Seoul LC_ALL=C.UTF-8 \
    xvfb-run -a -s "-screen 0 1280x800x24" "$build/tests/setup_tst_envshots"
expected=(settings-general settings-advanced settings-proxy web-auto-login-password)
for name in "${expected[@]}"; do
    if [ ! -s "$out/$name.png" ]; then
        echo "missing picture: $name" >&2
        exit 1
    fi
done
echo "pictures: $out"
