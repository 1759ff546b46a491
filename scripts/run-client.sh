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
# Arguments go to TavoCloud as they are.
set -euo pipefail
cd "$(dirname "$0")/.."
if ! ./scripts/install-deps.sh; then
    echo "Installing the packages failed; run scripts/install-deps.sh as root, then this script again." >&2
    exit 1
fi
build=${BUILD_DIR:-build}
cmake -S . -B "$build" -G Ninja -DTAVO_BUILD_TESTS=OFF
cmake --build "$build" -j"${BUILD_JOBS:-$(nproc)}"

data_home=${XDG_DATA_HOME:-$HOME/.local/share}
# Not below XDG_DATA_HOME: a second client with homes of its own shares the
# cloud, its data and its demo password.
cloud_data=${TAVO_CLOUD_DATA:-$HOME/.local/share/TavoLocalCloud}
http_port=${TAVO_CLOUD_HTTP_PORT:-47880}
push_port=${TAVO_CLOUD_PUSH_PORT:-47881}
account=${TAVO_CLOUD_ACCOUNT:-demo}
cloud="$build/localcloud/TavoLocalCloud"
client_data="$data_home/Tavo/TavoCloud"
password_file="$cloud_data/demo-password"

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
ports_hint() {
    echo "Choose free ports for the local cloud, for example:" >&2
    echo "  TAVO_CLOUD_HTTP_PORT=$((http_port + 10)) TAVO_CLOUD_PUSH_PORT=$((push_port + 10)) $0" >&2
}

if own_cloud; then
    echo "The local cloud with data in $cloud_data already runs on 127.0.0.1:$http_port; using it."
    "$cloud" --http-port "$http_port" --print-config > "$client_data/default.cfg"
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
    echo "Starting the local cloud on 127.0.0.1:$http_port (push $push_port), data in $cloud_data"
    # In a session of its own, and no child of this script: the script
    # becomes the client below, and the cloud must outlive it without
    # waiting on it as a zombie when it ends first.
    cloud_pid=$( (setsid "$cloud" --data "$cloud_data" --http-port "$http_port" --push-port "$push_port" \
        --account "$account" --password-file "$password_file" \
        --write-config "$client_data/default.cfg" </dev/null >"$log" 2>&1 & echo $!) )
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
    echo "The local cloud runs as process $cloud_pid (stop it with: kill $cloud_pid); its log is $log"
fi

echo
echo "  Sign in with the account: $account"
echo "              and password: $(cat "$password_file")"
echo
echo "The client reads $client_data/default.cfg"

if [ -x "$build/app/TavoCloud" ]; then
    exec "$build/app/TavoCloud" "$@"
fi
echo "Built. The TavoCloud program is not part of this build yet: the local cloud is running for it."
