#!/usr/bin/env bash
# Installs what is needed, builds and starts the client.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
build=${BUILD_DIR:-build}
cmake -S . -B "$build" -G Ninja -DTAVO_BUILD_TESTS=OFF
cmake --build "$build" -j"$(nproc)"
if [ -x "$build/control/TavoCloud" ]; then
    exec "$build/control/TavoCloud" "$@"
fi
echo "Built. The TavoCloud program entry is not part of this build yet."
