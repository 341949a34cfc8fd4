#!/usr/bin/env bash
# Builds Zantoc and runs every test through CTest. Installs what it needs first.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${ZANTOC_BUILD_DIR:-$root/build/test}"

"$root/scripts/install-deps.sh" test
"$root/tests/oidc/install.sh"

launcher=()
command -v ccache >/dev/null 2>&1 && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DZANTOC_CONFIGURATION=development -DZANTOC_SANITIZE=ON \
  "${launcher[@]}"
cmake --build "$build" --parallel "$(nproc)"
# Tests must not see the caller's desktop session or home folder.
unset DISPLAY WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS PULSE_SERVER
cd "$build"
ctest --output-on-failure --parallel "$(nproc)" --timeout 600
