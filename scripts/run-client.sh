#!/usr/bin/env bash
# Installs what is needed, builds, starts the local cloud with a demo account
# (unless this cloud, with the same data folder, already runs), points the
# client at it through "default.cfg" and starts the client. Settings
# (environment):
#   BUILD_DIR                    build folder (build)
#   BUILD_JOBS                   parallel build jobs (the number of processors)
#   TAVO_CLOUD_DATA              the local cloud's data folder
#                                (~/.local/share/TavoLocalCloud)
#   TAVO_CLOUD_HTTP_PORT         sync API, file, login and web port (47880)
#   TAVO_CLOUD_PUSH_PORT         push port (47881)
#   TAVO_CLOUD_ACCOUNT           the demo account's id (demo)
#   RUN_CLIENT_NO_BUILD=1        install and build nothing: start the programs
#                                BUILD_DIR already holds
#   TAVO_CLIENT_REPOINT=1        point a client that is signed in with another
#                                cloud at this one (it must sign in again)
# The client's "default.cfg" is written only for a client this script starts.
# Arguments go to TavoCloud as they are.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD_DIR:-build}
if [ -z "${RUN_CLIENT_NO_BUILD:-}" ]; then
    if ! ./scripts/install-deps.sh; then
        echo "Installing the packages failed; run scripts/install-deps.sh as root, then this script again." >&2
        exit 1
    fi
    cmake -S . -B "$build" -G Ninja -DTAVO_BUILD_TESTS=OFF
    cmake --build "$build" -j"${BUILD_JOBS:-$(nproc)}"
elif [ ! -x "$build/app/TavoCloud" ] || [ ! -x "$build/localcloud/TavoLocalCloud" ]; then
    echo "$build holds no built client and local cloud; run this script without RUN_CLIENT_NO_BUILD first." >&2
    exit 1
fi

data_home=${XDG_DATA_HOME:-$HOME/.local/share}
# Not below XDG_DATA_HOME: a second client with homes of its own shares the
# cloud, its data and its demo password.
cloud_data=${TAVO_CLOUD_DATA:-$HOME/.local/share/TavoLocalCloud}
http_port=${TAVO_CLOUD_HTTP_PORT:-47880}
push_port=${TAVO_CLOUD_PUSH_PORT:-47881}
account=${TAVO_CLOUD_ACCOUNT:-demo}
cloud="$build/localcloud/TavoLocalCloud"
client="$build/app/TavoCloud"
client_data="$data_home/Tavo/TavoCloud"
password_file="$cloud_data/demo-password"

# Whether the client can show its windows, looked at as the client does,
# before anything is started or printed. Only a plain "no display" is told
# here; anything this cannot judge (a remote display) is left to the client.
display_missing() {
    case "${QT_QPA_PLATFORM:-}" in offscreen* | minimal* | vnc* | eglfs* | linuxfb*) return 1 ;; esac
    if [ -n "${WAYLAND_DISPLAY:-}" ]; then
        [ -S "${XDG_RUNTIME_DIR:-/nonexistent}/$WAYLAND_DISPLAY" ] && return 1
        [ -z "${DISPLAY:-}" ] && return 0
    fi
    [ -z "${DISPLAY:-}" ] && return 0
    case "$DISPLAY" in
        :*) local number=${DISPLAY#:}; number=${number%%.*}
            [ -S "/tmp/.X11-unix/X$number" ] || return 0 ;;
    esac
    return 1
}
if [ -x "$client" ] && display_missing; then
    # The client says what is missing, in its own words, and exits.
    "$client" "$@" || exit $?
    exit 1
fi

# The client that already runs on this data folder holds its instance lock.
# Looked up in the kernel's table of locks: taking the lock to test it, even
# for a moment, could turn away a client that is starting just then.
lock_held() {
    [ -e "$1" ] && grep -q ":$(stat -c %i "$1") " /proc/locks
}
client_runs() {
    lock_held "$client_data/instance.lock"
}

# Whether the client of these homes has signed in: its database holds the
# account's id. When that cannot be read, it counts as signed in.
client_has_account() {
    local db="$client_data/tavocloud.sqlite" id
    [ -e "$db" ] || return 1
    command -v sqlite3 >/dev/null || return 0
    id=$(sqlite3 -readonly -cmd ".timeout 5000" "$db" "SELECT VALUE FROM CONFIG WHERE KEY = 'TavoId'" 2>/dev/null) \
        || return 0
    [ -n "$id" ]
}

# The client's addresses for this cloud; a client that has others is not
# moved here behind its user's back, and one that runs is never touched.
wanted_config=$("$cloud" --http-port "$http_port" --print-config)
current_config=
if [ -f "$client_data/default.cfg" ]; then
    current_config=$(cat "$client_data/default.cfg")
fi
if [ -n "$current_config" ] && [ "$current_config" != "$wanted_config" ]; then
    current_server=$(sed -n 's/^Server=//p' <<<"$current_config" | head -n 1)
    current_server=${current_server:-other addresses}
    if client_runs; then
        echo "TavoCloud already runs for this user, with the cloud at $current_server (see $client_data/default.cfg);" >&2
        echo "this run is for the local cloud at 127.0.0.1:$http_port. Nothing was started or changed." >&2
        echo "Quit the running client from its tray menu (끝내기) and run this again to move it, or run a second" >&2
        echo "client with homes of its own (XDG_DATA_HOME, XDG_CONFIG_HOME and XDG_RUNTIME_DIR; see README.md)." >&2
        exit 1
    fi
    if client_has_account && [ "${TAVO_CLIENT_REPOINT:-}" != 1 ]; then
        echo "The client in $client_data is signed in with the cloud at $current_server;" >&2
        echo "this run is for the local cloud at 127.0.0.1:$http_port, where its account and folder are not known." >&2
        echo "Nothing was started or changed. To move the client there all the same (it will ask you to sign in" >&2
        echo "again), run this again with TAVO_CLIENT_REPOINT=1; to run a second client, give it homes of its own" >&2
        echo "(XDG_DATA_HOME, XDG_CONFIG_HOME and XDG_RUNTIME_DIR; see README.md)." >&2
        exit 1
    fi
    if [ "${TAVO_CLIENT_REPOINT:-}" = 1 ]; then
        echo "Pointing the client in $client_data at 127.0.0.1:$http_port (it was at $current_server), as asked."
    fi
fi

mkdir -p "$cloud_data" "$client_data"
# A runtime folder of a second client's own is made private, as the session's is.
if [ -n "${XDG_RUNTIME_DIR:-}" ] && [ ! -d "$XDG_RUNTIME_DIR" ]; then
    mkdir -p -m 700 "$XDG_RUNTIME_DIR"
fi
chmod 700 "$cloud_data"
# The demo password is made once, at random, and kept for the owner only.
if [ ! -s "$password_file" ]; then
    (umask 077 && head -c 9 /dev/urandom | base64 | tr '+/' 'xy' > "$password_file")
fi

# The cloud of this data folder answers with the id it wrote there.
own_cloud() {
    [ -s "$cloud_data/instance" ] || return 1
    local served
    served=$(curl -fsS --max-time 2 "http://127.0.0.1:$http_port/localcloud/instance" 2>/dev/null) || return 1
    [ "$served" = "$(cat "$cloud_data/instance")" ]
}
port_taken() {
    (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null
}
# Suggests the first pair, ten and more up from the ports given, of which
# neither port is taken now; none when no pair below 65536 is free.
ports_hint() {
    local step http push
    for step in $(seq 10 10 2000); do
        http=$((http_port + step))
        push=$((push_port + step))
        [ "$http" -le 65535 ] && [ "$push" -le 65535 ] || break
        if ! port_taken "$http" && ! port_taken "$push"; then
            echo "Choose free ports for the local cloud, for example (free just now):" >&2
            echo "  TAVO_CLOUD_HTTP_PORT=$http TAVO_CLOUD_PUSH_PORT=$push $0" >&2
            return
        fi
    done
    echo "Choose free ports for the local cloud with TAVO_CLOUD_HTTP_PORT and TAVO_CLOUD_PUSH_PORT." >&2
}

if own_cloud; then
    echo "The local cloud with data in $cloud_data already runs on 127.0.0.1:$http_port; using it."
else
    for port in "$http_port" "$push_port"; do
        if port_taken "$port"; then
            echo "Another program already listens on 127.0.0.1:$port: it is not the local cloud with data in" >&2
            echo "$cloud_data, so the client cannot use it (TAVO_CLOUD_HTTP_PORT=$http_port," >&2
            echo "TAVO_CLOUD_PUSH_PORT=$push_port)." >&2
            ports_hint
            exit 1
        fi
    done
    log="$cloud_data/localcloud.log"
    # The previous run's log stays beside the new one, so that the log of a
    # run that ended badly is still there after the next start.
    if [ -s "$log" ]; then
        mv -f "$log" "$log.1"
        chmod 600 "$log.1"
    fi
    # For the owner only, like the rest of the data folder; also when an
    # earlier run left it readable to others.
    (umask 077 && : >"$log")
    chmod 600 "$log"
    echo "Starting the local cloud on 127.0.0.1:$http_port (push $push_port), data in $cloud_data"
    # In a session of its own, and no child of this script: the script
    # becomes the client below, and the cloud must outlive it without
    # waiting on it as a zombie when it ends first.
    cloud_pid=$( (setsid "$cloud" --data "$cloud_data" --http-port "$http_port" --push-port "$push_port" \
        --account "$account" --password-file "$password_file" </dev/null >"$log" 2>&1 & echo $!) )
    for _ in $(seq 1 150); do
        own_cloud && break
        if ! kill -0 "$cloud_pid" 2>/dev/null; then
            echo "The local cloud did not start:" >&2
            cat "$log" >&2
            if grep -q "cannot listen" "$log"; then
                ports_hint
            fi
            exit 1
        fi
        sleep 0.2
    done
    if ! own_cloud; then
        echo "The local cloud does not answer on 127.0.0.1:$http_port; see $log" >&2
        exit 1
    fi
    if [ -e "$log.1" ]; then
        echo "The local cloud runs as process $cloud_pid; its log is $log (the previous run's: $log.1)"
    else
        echo "The local cloud runs as process $cloud_pid; its log is $log"
    fi
    echo "Stop it with: kill $cloud_pid   (it saves, writes a last line in its log and exits);"
    echo "run this script again to start it again with the same data."
fi

echo
echo "  Sign in with the account: $account"
echo "              and password: $(cat "$password_file")"
echo
if [ -x "$client" ]; then
    if client_runs; then
        "$client" "$@" || true
        echo "TavoCloud already runs for this user: it was asked to show itself and open its folder; no second"
        echo "client was started. Quit it from its tray menu (끝내기) to start it afresh."
        exit 0
    fi
    # Through a file beside it: a client starting elsewhere meanwhile never
    # reads half of it.
    printf '%s\n' "$wanted_config" >"$client_data/default.cfg.new"
    mv -f "$client_data/default.cfg.new" "$client_data/default.cfg"
    echo "The client reads $client_data/default.cfg"
    exec "$client" "$@"
fi
echo "Built. The TavoCloud program is not part of this build yet: the local cloud is running for it."
