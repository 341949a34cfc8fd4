#!/usr/bin/env bash
# Builds Zantoc and starts it against the development API server and the local sign-in provider. Installs what it
# needs first and builds only what it starts (the app and the development server). Everything it starts is stopped
# by pid when the app exits. SIGTERM, SIGHUP (a closed terminal) and Ctrl+C end the run as the app's Quit does: the
# app is asked to quit with SIGTERM, then the servers are stopped, and the run command exits with the app's status.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${ZANTOC_BUILD_DIR:-$root/build/run}"
api_port="${ZANTOC_DEV_API_PORT:-18080}"
oidc_port="${ZANTOC_DEV_OIDC_PORT:-18081}"
me="./scripts/run.sh"

# What listens on a local TCP port: "name (pid N)", "a program of another user", or nothing when the port is free.
port_user() {
  local port="$1" line pid name
  if command -v ss >/dev/null 2>&1; then
    line="$(ss -Hltnp "sport = :$port" 2>/dev/null | head -n 1)"
    [ -n "$line" ] || return 0
    pid="$(sed -n 's/.*pid=\([0-9]*\).*/\1/p' <<<"$line")"
    if [ -z "$pid" ]; then
      echo "a program of another user"
      return 0
    fi
    name="$(basename "$(readlink "/proc/$pid/exe" 2>/dev/null)" 2>/dev/null || true)"
    [ -n "$name" ] || name="$(sed -n 's/.*users:(("\([^"]*\)".*/\1/p' <<<"$line")"
    echo "$name (pid $pid)"
  elif (exec 9<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
    echo "an unknown program"
  fi
}

if [ -z "${DISPLAY:-}" ]; then
  echo "$me: Zantoc needs an X11 session, and DISPLAY is not set: run it from a desktop session" >&2
  exit 1
fi

# A second run next to a running one would find the fixed ports taken: say so at once, before any work.
taken=()
for port in $api_port $oidc_port; do
  user="$(port_user "$port")"
  [ -z "$user" ] || taken+=("port $port by $user")
done
if [ ${#taken[@]} -gt 0 ]; then
  list="${taken[0]}"
  [ ${#taken[@]} -lt 2 ] || list="${taken[0]} and ${taken[1]}"
  echo "$me: the development ports are taken: $list; is Zantoc already running from $me? Quit it first." >&2
  exit 1
fi

"$root/scripts/install-deps.sh" run
"$root/tests/oidc/install.sh"

launcher=()
command -v ccache >/dev/null 2>&1 && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
# The tests are left out: they need the test command's tools.
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZANTOC_CONFIGURATION=development \
  -DBUILD_TESTING=OFF -DZANTOC_DEV_API_PORT=$api_port -DZANTOC_DEV_OIDC_PORT=$oidc_port "${launcher[@]}"
cmake --build "$build" --parallel "$(nproc)" --target zantoc zantoc-devserver

pids=()
app=""
# Stops the servers by pid and waits for them, so that their ports are free when the run command has ended.
stop_servers() {
  local p
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
  pids=()
}
# Before the app runs, a signal ends the run command at once (the EXIT trap stops the servers started so far). Then
# each one is passed on to the app as SIGTERM, on which it quits as its Quit command does.
on_signal() {
  [ -n "$app" ] || exit $((128 + $(kill -l "$1")))
  interrupted=1
  kill -TERM "$app" 2>/dev/null || true
}
trap stop_servers EXIT
trap 'on_signal HUP' HUP
trap 'on_signal INT' INT
trap 'on_signal TERM' TERM

# The local sign-in provider prints its issuer once it listens; the API server then accepts only its ID tokens. It
# keeps its signing key and grants in the build folder, so the next run starts signed in.
exec 3< <(OIDC_PORT=$oidc_port OIDC_STATE_DIR="$build/oidc-state" "$root/tests/oidc/bin/node" \
  "$root/tests/oidc/server.mjs")
pids+=($!)
if ! read -r -t 30 issuer <&3; then
  echo "$me: the sign-in provider did not start" >&2
  exit 1
fi
exec 4< <("$build/devserver/zantoc-devserver" --port "$api_port" --oidc-issuer "$issuer" \
  --audience zantocdevclient000001)
pids+=($!)
if ! read -r -t 30 _ <&4; then
  echo "$me: the development API server did not start" >&2
  exit 1
fi
"$root/scripts/register-url-handler.sh" "$build/Zantoc/zantoc" || true

# The app runs in the background, so that the run command can take signals while it runs. It ignores SIGHUP and
# SIGINT: a terminal sends them to every process the run command started, and the app would take the SIGTERM passed on
# after them as a second signal.
(trap '' HUP INT; exec "$build/Zantoc/zantoc" "$@") &
app=$!
# A signal interrupts the wait (its status is then 128 + the signal's number) while the app may still be quitting:
# wait again, until wait gives the app's own status (127 once that has been taken).
status=""
while :; do
  interrupted=""
  wait "$app" && code=0 || code=$?
  [ "$code" -eq 127 ] && [ -n "$status" ] && break
  status=$code
  [ -n "$interrupted" ] && [ "$code" -gt 128 ] || break
done
stop_servers
exit "$status"
