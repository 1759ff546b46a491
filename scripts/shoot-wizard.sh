#!/usr/bin/env bash
# Builds the wizard's picture test and runs it under a virtual X server: the
# sign-in, folder and finish pages and the merge question are drawn with
# Korean text and written as PNGs; the run fails when a page comes out blank
# or a picture is missing.
#   scripts/shoot-wizard.sh [out-folder]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD_DIR:-build}
out=${1:-$build/wizard-shots}
cmake -S . -B "$build" -G Ninja >/dev/null
cmake --build "$build" --target setup_tst_syncwizardshots
rm -rf "$out"
mkdir -p "$out"
SHOT_DIR="$(cd "$out" && pwd)" QT_QPA_PLATFORM=xcb TZ=Asia/Seoul LC_ALL=C.UTF-8 \
    xvfb-run -a -s "-screen 0 1280x800x24" "$build/tests/setup_tst_syncwizardshots"
for name in wizard-sign-in wizard-folder wizard-finish wizard-merge-question; do
    if [ ! -s "$out/$name.png" ]; then
        echo "missing picture: $name" >&2
        exit 1
    fi
done
echo "pictures: $out"
