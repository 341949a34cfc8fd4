#!/usr/bin/env bash
# Builds Zantoc and starts it against the development API server and the local sign-in provider. Installs what it
# needs first and builds only what it starts (the app and the development server). Everything it starts is stopped
# by pid when the app exits, also when the run command itself was killed outright meanwhile (SIGKILL to its job).
# SIGTERM, SIGHUP (a closed terminal) and Ctrl+C end the run as the app's Quit does: the app is asked to quit with
# SIGTERM, the run command waits until it has ended, then the servers are stopped, and the run command exits with the
# app's status. A session's end, which signals every process by its pid, stops the servers at once; the app still
# quits in order.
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

# The keeper of the run, for when the run command is ended outright (SIGKILL, as an IDE or a task runner ends a job):
# it reads what the run command tells it on a pipe that only the run command holds open: "server <pid>",
# "app <pid>", and "done" once the run command has stopped the servers itself. When the pipe closes without "done",
# the run command has gone without stopping them: the keeper waits until the app has ended (a zombie nobody collects
# counts as ended), then stops the servers by pid. It runs in a session of its own, as the servers do, so that what
# ends the run command's job does not end it too.
keep_run() {
  local what pid servers=() app="" state
  while read -r what pid; do
    case "$what" in
      server) servers+=("$pid") ;;
      app) app="$pid" ;;
      done) servers=() ;;
    esac
  done
  [ ${#servers[@]} -gt 0 ] || exit 0
  while [ -n "$app" ] && state="$(cat "/proc/$app/stat" 2>/dev/null)"; do
    state="${state##*) }"
    [ "${state%% *}" != Z ] || break
    sleep 0.2
  done
  kill "${servers[@]}" 2>/dev/null || true
}
exec 5> >(exec setsid bash -c "$(declare -f keep_run); keep_run")
# Tells the keeper; a keeper that is gone (a session's end signals it too) ends nothing of the run command.
tell_keeper() {
  (echo "$*" >&5) 2>/dev/null || true
}

pids=()
app=""
starting=""
early=""
forwarded=""
# Stops the servers by pid and waits for them, so that their ports are free when the run command has ended.
stop_servers() {
  local p
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
  pids=()
  tell_keeper done
}
# Before the app runs, a signal ends the run command at once (the EXIT trap stops the servers started so far); one
# that comes while the app is being started is kept for it. Then the first signal is passed on to the app as SIGTERM,
# on which it quits as its Quit command does. Afterwards only a further SIGINT or SIGTERM after a first one is passed
# on: the user insists, and the app's second SIGTERM from the run command ends it at once. A SIGHUP never counts as
# insisting, before or after: a closing terminal sends it more than once, and a session's end sends SIGTERM and SIGHUP
# together, which the shell may hand to its traps in either order.
on_signal() {
  if [ -z "$app" ]; then
    [ -z "$starting" ] || { early="$1"; return 0; }
    exit $((128 + $(kill -l "$1")))
  fi
  if [ -n "$forwarded" ] && { [ "$forwarded" = HUP ] || [ "$1" = HUP ]; }; then
    return 0
  fi
  forwarded="$1"
  kill -TERM "$app" 2>/dev/null || true
}
trap stop_servers EXIT
trap 'on_signal HUP' HUP
trap 'on_signal INT' INT
trap 'on_signal TERM' TERM

# The local sign-in provider prints its issuer once it listens; the API server then accepts only its ID tokens. It
# keeps its signing key and grants in the build folder, so the next run starts signed in. Each server runs in a session
# of its own, as the app does (see below): a terminal's signals reach the run command only, which stops the servers
# after the app. (A session's end signals every process by its pid: the servers then end with it at once.) In a
# process substitution the process is no group leader either, so $! is the server's pid. Each tells the keeper its pid
# before it starts, and holds no end of the keeper's pipe.
exec 3< <(tell_keeper server $BASHPID; export OIDC_PORT=$oidc_port OIDC_STATE_DIR="$build/oidc-state"
  exec setsid "$root/tests/oidc/bin/node" "$root/tests/oidc/server.mjs" 5>&-)
pids+=($!)
if ! read -r -t 30 issuer <&3; then
  echo "$me: the sign-in provider did not start" >&2
  exit 1
fi
exec 4< <(tell_keeper server $BASHPID
  exec setsid "$build/devserver/zantoc-devserver" --port "$api_port" --oidc-issuer "$issuer" \
    --audience zantocdevclient000001 5>&-)
pids+=($!)
if ! read -r -t 30 _ <&4; then
  echo "$me: the development API server did not start" >&2
  exit 1
fi
"$root/scripts/register-url-handler.sh" "$build/Zantoc/zantoc" 5>&- || true

# The app runs in the background, so that the run command can take signals while it runs, and in a session (and so a
# process group) of its own: a terminal's signals (Ctrl+C, the terminal closed) and a signal to the run command's whole
# process group (a session's end) reach the run command, and only what it passes on reaches the app. The run command
# has no job control, so the background process is no group leader and setsid makes the session without a fork: $! is
# the app's pid, which the keeper learns before the app starts. The app reads nothing from the terminal: its input is
# empty, as a background job's is.
starting=1
(tell_keeper app $BASHPID; exec setsid "$build/Zantoc/zantoc" "$@" </dev/null 5>&-) &
app=$!
[ -z "$early" ] || on_signal "$early"
# A signal cuts the wait short while the app may still be quitting: wait again as long as the app is there (kill -0
# finds it also before the shell has collected it). Then wait gives the app's own status, which the shell keeps.
while kill -0 "$app" 2>/dev/null; do
  wait "$app" || true
done
wait "$app" && status=0 || status=$?
stop_servers
exit "$status"
