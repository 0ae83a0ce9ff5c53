#!/usr/bin/env bash
# Installs what is missing, configures, builds and runs the whole test suite.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${ZODBC_BUILD_DIR:-$root/build}"
jobs="${ZODBC_JOBS:-$(nproc)}"

bash "$root/scripts/install-deps.sh" build tests demo
bash "$root/scripts/install-npm-clients.sh" "$build"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$build" -j "$jobs"
cd "$build"
ctest --output-on-failure -j "$jobs" --timeout 300 "$@"
