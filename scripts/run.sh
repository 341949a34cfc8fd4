#!/usr/bin/env bash
# Builds Zantoc and starts it against the development API server (and the local sign-in provider when present).
# Installs what it needs first. Everything it starts is stopped by pid when the app exits.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${ZANTOC_BUILD_DIR:-$root/build/run}"
api_port=18080
oidc_port=18081

"$root/scripts/install-deps.sh"
if [ -f "$root/tests/oidc/package-lock.json" ]; then
  (cd "$root/tests/oidc" && npm ci --no-audit --no-fund --loglevel=error)
fi

launcher=()
command -v ccache >/dev/null 2>&1 && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZANTOC_CONFIGURATION=development \
  -DZANTOC_DEV_API_PORT=$api_port -DZANTOC_DEV_OIDC_PORT=$oidc_port "${launcher[@]}"
cmake --build "$build" --parallel "$(nproc)"

pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; }
trap cleanup EXIT INT TERM

# The local sign-in provider prints its issuer once it listens; the API server then accepts only its ID tokens.
exec 3< <(OIDC_PORT=$oidc_port node "$root/tests/oidc/server.mjs")
pids+=($!)
read -r -t 30 issuer <&3
"$build/devserver/zantoc-devserver" --port "$api_port" --oidc-issuer "$issuer" --audience zantocdevclient000001 &
pids+=($!)
if [ -x "$root/scripts/register-url-handler.sh" ]; then
  "$root/scripts/register-url-handler.sh" "$build/Zantoc/zantoc" || true
fi

"$build/Zantoc/zantoc" "$@"
