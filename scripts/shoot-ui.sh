#!/usr/bin/env bash
# Builds the window-picture test and runs it under a virtual X server: every
# toast and dialog of the tray is drawn and written as a PNG, and the run
# fails when a window comes out blank or a picture is missing.
#   scripts/shoot-ui.sh [out-folder]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD_DIR:-build}
out=${1:-$build/ui-shots}
cmake -S . -B "$build" -G Ninja >/dev/null
cmake --build "$build" --target tray_tst_uishots
rm -rf "$out"
mkdir -p "$out"
SHOT_DIR="$(cd "$out" && pwd)" QT_QPA_PLATFORM=xcb TZ=Asia/Seoul LC_ALL=C.UTF-8 \
    xvfb-run -a -s "-screen 0 1280x800x24" "$build/tests/tray_tst_uishots"
expected=(toast-stack message-setup-error message-merge-question message-real-name
          message-unsync-while-syncing unsync-popup uninstall-question about
          folder-move-wait sync-direction terms-of-use)
for name in "${expected[@]}"; do
    if [ ! -s "$out/$name.png" ]; then
        echo "missing picture: $name" >&2
        exit 1
    fi
done
echo "pictures: $out"
