#!/usr/bin/env bash
# Runs scripts/run-client.sh as a new user would, with homes, a runtime folder
# and local-cloud ports of its own, against the programs BUILD_DIR holds:
#   1. without a display: it stops with the client's own message, before it
#      starts the local cloud or prints the account;
#   2. under a virtual X server with a tray host: it starts the local cloud,
#      prints the account and its password and becomes the client;
#   3. again while that client runs: it says the running client was asked to
#      show itself, starts no second client and exits 0; run for another
#      cloud, it says the client runs with its own, changes nothing and
#      exits non-zero;
#   4. the client quits when asked, and the local cloud stops cleanly on
#      SIGTERM with its closing line;
#   5. again: the local cloud comes back with the same data and password.
# Fails naming the step that went wrong.
#   scripts/check-run-client.sh            Settings: BUILD_DIR (build)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD_DIR:-build}
build=$(cd "$build" && pwd)
client="$build/app/TavoCloud"
cloud="$build/localcloud/TavoLocalCloud"

fail() {
    echo "check-run-client: $*" >&2
    exit 1
}

if [ "${1:-}" != "--inside-x" ]; then
    [ -x "$client" ] && [ -x "$cloud" ] || fail "$build holds no built client and local cloud"
    command -v xvfb-run >/dev/null && command -v trayer >/dev/null || fail "xvfb-run or trayer is missing; run scripts/install-deps.sh"
    scratch="$build/run-client-check"
    rm -rf "$scratch"
    mkdir -p "$scratch/home" "$scratch/runtime"
    chmod 700 "$scratch/runtime"
    # Two free ports next to each other, away from the ones a user's own cloud
    # takes, and below the range the system hands out to outgoing
    # connections, so that no connection of another program takes one of
    # them between this choice and the cloud's start.
    free() { ! (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }
    top=$(( $(cut -f1 /proc/sys/net/ipv4/ip_local_port_range 2>/dev/null || echo 32768) - 2 ))
    [ "$top" -gt 20100 ] || top=59000
    for _ in $(seq 1 50); do
        port=$(shuf -i "20000-$top" -n 1)
        free "$port" && free $((port + 1)) && break
    done
    user_env=(env -i "PATH=$PATH" "HOME=$scratch/home" "XDG_RUNTIME_DIR=$scratch/runtime" "LANG=C.UTF-8"
              "TAVO_CLOUD_HTTP_PORT=$port" "TAVO_CLOUD_PUSH_PORT=$((port + 1))"
              "RUN_CLIENT_NO_BUILD=1" "BUILD_DIR=$build")

    echo "== 1. without a display"
    status=0
    "${user_env[@]}" bash scripts/run-client.sh >"$scratch/1.txt" 2>&1 || status=$?
    cat "$scratch/1.txt"
    [ "$status" -ne 0 ] || fail "1: the script ended with 0 without a display"
    grep -q "no display" "$scratch/1.txt" || fail "1: the client's message is missing"
    ! grep -q "Sign in with the account" "$scratch/1.txt" || fail "1: the account was printed before the display check"
    [ ! -e "$scratch/home/.local/share/TavoLocalCloud/instance" ] || fail "1: the local cloud was started"

    exec "${user_env[@]}" SCRATCH="$scratch" xvfb-run -a -s "-screen 0 1280x800x24" \
        bash "$PWD/scripts/check-run-client.sh" --inside-x
fi

# Below runs inside the virtual X server, in the new user's environment.
scratch=$SCRATCH
cloud_pid=
client_pid=
trayer --edge top --align right --widthtype request --height 24 >"$scratch/trayer.log" 2>&1 &
trayer_pid=$!
cleanup() {
    [ -n "$client_pid" ] && kill "$client_pid" 2>/dev/null || true
    [ -n "$cloud_pid" ] && kill "$cloud_pid" 2>/dev/null || true
    kill "$trayer_pid" 2>/dev/null || true
}
trap cleanup EXIT
cloud_log="$HOME/.local/share/TavoLocalCloud/localcloud.log"
lock="$HOME/.local/share/Tavo/TavoCloud/instance.lock"
wait_for() {   # seconds, then a command that must come true
    local seconds=$1
    shift
    for _ in $(seq 1 $((seconds * 5))); do
        "$@" && return 0
        sleep 0.2
    done
    return 1
}
# Read from the kernel's table of locks, as run-client.sh does: testing by
# taking the lock could turn away the client starting at that moment.
client_holds_lock() { [ -e "$lock" ] && grep -q ":$(stat -c %i "$lock") " /proc/locks; }
# The clients of this check's own homes: a client of the same build that
# someone else runs, with homes of their own, is none of its business. A
# process whose environment cannot be read (another user's) is not ours.
own_clients() {
    local pid
    for pid in $(pgrep -f "^$client" || true); do
        if tr '\0' '\n' <"/proc/$pid/environ" 2>/dev/null | grep -qxF "HOME=$HOME"; then
            echo "$pid"
        fi
    done
}
running_clients() { own_clients | wc -l; }
# Runs the script as the user's start of the client; its output in <step>.txt.
start_client() {
    local step=$1
    bash scripts/run-client.sh >"$scratch/$step.txt" 2>&1 &
    client_pid=$!
    local started=0
    wait_for 60 client_holds_lock || started=$?
    # The cloud it started goes at the end, whatever happened.
    cloud_pid=$(sed -n 's/^The local cloud runs as process \([0-9]*\);.*/\1/p' "$scratch/$step.txt")
    cat "$scratch/$step.txt"
    [ "$started" -eq 0 ] || fail "$step: the client did not start"
}
quit_client() {
    "$client" -close >"$scratch/close-$1.txt" 2>&1 || true
    wait_for 30 eval '! kill -0 "$client_pid" 2>/dev/null' || {
        cat "$scratch/close-$1.txt"
        # Where the client stands, when a debugger is at hand.
        if command -v gdb >/dev/null; then
            for pid in $(own_clients); do
                gdb -p "$pid" -batch -ex "thread apply all bt" 2>/dev/null | grep -E "^(Thread|#)" || true
            done
        fi
        fail "$1: the client did not quit when asked"
    }
    client_pid=
}

echo "== 2. with a display"
start_client 2
grep -q "Sign in with the account: demo" "$scratch/2.txt" || fail "2: no account printed"
password=$(cat "$HOME/.local/share/TavoLocalCloud/demo-password")
grep -q "and password: $password" "$scratch/2.txt" || fail "2: the printed password is not the stored one"
[ -n "$cloud_pid" ] && kill -0 "$cloud_pid" || fail "2: no running local cloud named"
[ "$(stat -c %a "$cloud_log")" = 600 ] || fail "2: the local cloud's log is not private"

echo "== 3. again while the client runs"
status=0
timeout 60 bash scripts/run-client.sh >"$scratch/3.txt" 2>&1 || status=$?
cat "$scratch/3.txt"
[ "$status" -eq 0 ] || fail "3: ended with $status"
grep -q "TavoCloud already runs" "$scratch/3.txt" || fail "3: no word that the running client was asked"
grep -q "already runs on 127.0.0.1" "$scratch/3.txt" || fail "3: the local cloud was not reused"
kill -0 "$client_pid" 2>/dev/null || fail "3: the first client ended"
[ "$(running_clients)" -eq 1 ] || fail "3: $(running_clients) clients run"
config="$HOME/.local/share/Tavo/TavoCloud/default.cfg"
before=$(cat "$config")
status=0
TAVO_CLOUD_DATA="$scratch/second-cloud" TAVO_CLOUD_HTTP_PORT=$((TAVO_CLOUD_HTTP_PORT + 2)) \
    TAVO_CLOUD_PUSH_PORT=$((TAVO_CLOUD_PUSH_PORT + 2)) timeout 60 bash scripts/run-client.sh >"$scratch/3b.txt" 2>&1 \
    || status=$?
cat "$scratch/3b.txt"
[ "$status" -ne 0 ] || fail "3: run for another cloud beside the running client, it ended with 0"
[ "$(cat "$config")" = "$before" ] || fail "3: the running client's default.cfg was changed"
[ ! -e "$scratch/second-cloud/instance" ] || fail "3: a second local cloud was started"

echo "== 4. quitting the client, stopping the local cloud"
quit_client 4
kill -TERM "$cloud_pid"
wait_for 30 eval '! kill -0 "$cloud_pid" 2>/dev/null' || fail "4: the local cloud did not stop on SIGTERM"
cloud_pid=
tail -n 1 "$cloud_log" | grep -q "stopped" || fail "4: no closing line in the local cloud's log"

echo "== 5. again: the same data"
start_client 5
grep -q "and password: $password" "$scratch/5.txt" || fail "5: the password changed"
[ -n "$cloud_pid" ] || fail "5: the local cloud was not started again"
quit_client 5
echo "check-run-client: every step passed"
