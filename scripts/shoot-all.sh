#!/usr/bin/env bash
# Takes a picture of every window of the three programs under a virtual X
# server with a tray host (trayer): the tray icon and its open menu, the
# toasts, the dialogs, the wizard's pages, the settings windows, the updater
# and the crash reporter, and the window kit's sample. Each picture test
# checks its windows on the screen (tests/support/windowshots.h); this script
# then checks that every picture is there and is not blank. It fails naming
# each window that did not appear or came out blank.
#   scripts/shoot-all.sh [out-folder]          (default: $BUILD_DIR/shots)
# Settings (environment): BUILD_DIR (build), SHOTS_NO_BUILD=1 to use the
# programs as they are built.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD_DIR:-build}
mkdir -p "$build"
build=$(cd "$build" && pwd)

# The picture programs, each with the pictures it writes.
declare -A pictures=(
    [tray_tst_trayshots]="tray-icon tray-menu tray-menu-recent tray-menu-over-about"
    [tray_tst_uishots]="toast-stack message-setup-error message-merge-question message-real-name
        message-unsync-while-syncing message-covered-folder unsync-popup uninstall-question about folder-move-wait
        sync-direction terms-of-use message-no-tray-host main-window-without-tray"
    [setup_tst_syncwizardshots]="wizard-sign-in wizard-folder wizard-finish wizard-merge-question
        wizard-folder-picker"
    [setup_tst_envshots]="settings-general settings-general-help settings-advanced settings-proxy
        settings-single-page web-auto-login-password"
    [updater_tst_updatershots]="updater-offer updater-download"
    [crashreporter_tst_crashreportershots]="crash-report crash-report-sent"
)
programs=(tray_tst_trayshots tray_tst_uishots setup_tst_syncwizardshots setup_tst_envshots
          updater_tst_updatershots crashreporter_tst_crashreportershots)

if [ "${1:-}" != "--inside-x" ]; then
    out=${1:-$build/shots}
    for tool in xvfb-run trayer xdotool identify; do
        if ! command -v "$tool" >/dev/null; then
            echo "shoot-all: $tool is missing; run scripts/install-deps.sh" >&2
            exit 2
        fi
    done
    if [ -z "${SHOTS_NO_BUILD:-}" ]; then
        cmake -S . -B "$build" -G Ninja -DTAVO_BUILD_TESTS=ON >/dev/null
        cmake --build "$build" --target "${programs[@]}" tavo_framesample
    fi
    rm -rf "$out"
    mkdir -p "$out"
    out=$(cd "$out" && pwd)
    # The programs must not find a desktop session's bus: the tray icon is
    # to go to the tray host through the X server.
    exec env -u DBUS_SESSION_BUS_ADDRESS BUILD_DIR="$build" \
        xvfb-run -a -s "-screen 0 1280x800x24" "$PWD/scripts/shoot-all.sh" --inside-x "$out"
fi

# Below runs inside the virtual X server.
out=$2
export SHOT_DIR="$out" SHOT_TRAY=1 QT_QPA_PLATFORM=xcb TZ=Asia/Seoul LC_ALL=C.UTF-8
failed=()

# A panel along the bottom, as a taskbar: the menu opens above the icon and
# leaves the tray in the picture.
trayer --edge bottom --align right --widthtype pixel --width 160 --height 32 \
    --SetDockType true --transparent false --tint 0xe4e7ee >"$out/trayer.log" 2>&1 &
trayer_pid=$!
trap 'kill "$trayer_pid" 2>/dev/null || true' EXIT

for program in "${programs[@]}"; do
    echo "== $program"
    status=0
    "$build/tests/$program" -o "$out/$program.txt,txt" -o -,txt || status=$?
    if [ "$status" -ne 0 ]; then
        # QtTest's failure lines name the window; a crash leaves none.
        reasons=$(grep -h '^FAIL!' "$out/$program.txt" 2>/dev/null | sed 's/^FAIL! *: *//' | tr '\n' ' ' || true)
        failed+=("$program: ${reasons:-ended with status $status}")
    fi
done

echo "== tavo_framesample"
if ! "$build/resources/tavo_framesample" "$out/frame-sample.png"; then
    failed+=("frame-sample: the sample window did not come up")
fi

# Every picture there, and none of one flat colour: a second look, apart
# from the programs' own checks.
names=(frame-sample)
for program in "${programs[@]}"; do
    # shellcheck disable=SC2206  # the names are split on blanks and line ends
    listed=(${pictures[$program]})
    names+=("${listed[@]}")
done
for name in "${names[@]}"; do
    file="$out/$name.png"
    if [ ! -s "$file" ]; then
        failed+=("$name: no picture (the window did not appear)")
        continue
    fi
    colours=$(identify -format '%k' "$file" 2>/dev/null || echo 0)
    if [ "$colours" -lt 8 ]; then
        failed+=("$name: the picture is blank ($colours colours)")
    fi
done

if ! kill -0 "$trayer_pid" 2>/dev/null; then
    failed+=("tray host: trayer ended early (see $out/trayer.log)")
fi

if [ "${#failed[@]}" -gt 0 ]; then
    echo "shoot-all: ${#failed[@]} window(s) failed:" >&2
    printf '  %s\n' "${failed[@]}" >&2
    exit 1
fi
echo "shoot-all: ${#names[@]} pictures in $out"
