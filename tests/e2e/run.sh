#!/usr/bin/env bash
# End-to-end tests in the real window: starts Xvfb on a free display, runs the
# tests in tests/e2e/*.test.mjs against BUILD_DIR/src/shell/vantorel (each
# window with a WebKitWebDriver of its own, see harness.mjs) and stops Xvfb
# again by its id. BUILD_DIR/e2e-artifacts/ holds what a run leaves, and only
# that run's: it is emptied at the start. There are the screenshots of the
# window (window.png, completed.png, ...), the logs of every window under
# logs/TEST-FILE/ (harness.mjs), and for each failed test a folder
# failed/TEST-FILE--TEST/ with the logs of the windows open during it and their
# screenshots at the failure, which the failure report names; the X server's
# log is kept there too when a test failed.
#
# The run's servers (WebKitWebDriver, the program's inspector) listen on
# loopback ports that are picked free and then taken by another process, so two
# runs at once on one loopback could pick the same port and meet each other's
# program. Each run therefore gets a network namespace with a loopback of its
# own (unshare --net) where that is allowed (root, or CAP_SYS_ADMIN). Where it
# is refused, the runs on the machine's loopback take turns (a lock in /tmp),
# and the run says so.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
build=$(cd "${1:?usage: tests/e2e/run.sh BUILD_DIR}" && pwd)
bin=$build/src/shell/vantorel
if [[ ! -x $bin ]]; then
  echo "e2e: $bin is not built" >&2
  exit 1
fi
# The tests ask the program for what only a test build does (a start-up
# failure, the crash-reload window, the file dialog's state): without its test
# hooks they would fail one by one for a cause they cannot name.
if ! grep -qixE 'VANTOREL_TEST_HOOKS:BOOL=(on|1|true|yes|y)' "$build/CMakeCache.txt" 2>/dev/null; then
  echo "e2e: $bin is built without the program's test hooks; configure $build with -DVANTOREL_TEST_HOOKS=ON, as ./test does" >&2
  exit 1
fi

xvfb_pid=""
work=""
stop_xvfb() {
  [[ -n $xvfb_pid ]] || return 0
  kill "$xvfb_pid" 2>/dev/null || true
  # Bounded: a server that does not end in five seconds is left to its signal.
  for _ in $(seq 100); do
    kill -0 "$xvfb_pid" 2>/dev/null || break
    sleep 0.05
  done
}
cleanup() {
  stop_xvfb
  # Whatever else still runs in the run's own network namespace (the
  # WebKitWebDriver of a test process that was killed, say) ends with it.
  if [[ ${VANTOREL_E2E_LOOPBACK:-} == own ]]; then
    for proc in /proc/[0-9]*; do
      if [[ ${proc#/proc/} != "$$" && $proc/ns/net -ef /proc/$$/ns/net ]]; then
        kill -KILL "${proc#/proc/}" 2>/dev/null || true
      fi
    done
  fi
  # The web view's helper processes may still be writing their caches for a moment.
  if [[ -n $work ]]; then
    rm -rf "$work" 2>/dev/null || { sleep 1; rm -rf "$work" 2>/dev/null || true; }
  fi
}
trap cleanup EXIT
trap "exit 143" TERM INT HUP

if [[ -z ${VANTOREL_E2E_LOOPBACK:-} ]]; then
  source "$here/../../scripts/node.sh"
  for tool in Xvfb WebKitWebDriver; do
    command -v "$tool" >/dev/null || { echo "e2e: $tool is missing (scripts/install-deps.sh test)" >&2; exit 1; }
  done
  # The tests' packages, installed while the machine's network is still there.
  stamp=$here/node_modules/.package-lock.json
  if [[ ! -f $stamp || $here/package-lock.json -nt $stamp ]]; then
    (cd "$here" && npm ci --no-audit --no-fund >/dev/null)
  fi

  work=$(mktemp -d "${TMPDIR:-/tmp}/vantorel-e2e.XXXXXX")
  # Xvfb starts before the run leaves the machine's network: X servers share
  # their socket files (/tmp/.X11-unix) across the machine but their abstract
  # sockets only within a network namespace, so only here does it see every
  # display in use. It takes the first free display itself (so two runs
  # started together never share one) and writes its number to fd 3 once it
  # accepts connections; the run's clients reach it through its socket file.
  Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$work/display" >"$work/xvfb.log" 2>&1 &
  xvfb_pid=$!
  # Waits for the servers are for their readiness; the bound (two minutes)
  # only ends a hang, a busy machine may take long.
  display=""
  for _ in $(seq 2400); do
    if [[ $(wc -l 2>/dev/null <"$work/display") -ge 1 ]]; then display=$(tr -dc 0-9 <"$work/display"); break; fi
    kill -0 "$xvfb_pid" 2>/dev/null || { cat "$work/xvfb.log" >&2; exit 1; }
    sleep 0.05
  done
  [[ -n $display ]] || { echo "e2e: Xvfb did not come up" >&2; cat "$work/xvfb.log" >&2; exit 1; }
  export VANTOREL_E2E_WORK=$work VANTOREL_E2E_XVFB=$xvfb_pid DISPLAY=":$display"

  export PATH="$PATH:/usr/sbin:/sbin"
  if unshare --net sh -c 'ip link set lo up' 2>/dev/null; then
    # The same process goes on in the namespace: Xvfb stays its child.
    export VANTOREL_E2E_LOOPBACK=own
    exec unshare --net sh -c 'ip link set lo up && exec "$0" "$@"' "$here/run.sh" "$build"
  fi
  export VANTOREL_E2E_LOOPBACK=shared
  echo "e2e: no network namespace of its own (unshare --net refused, or ip missing): the run uses the" \
    "machine's loopback, after any other run there has ended" >&2
  lock=/tmp/vantorel-e2e-loopback.lock
  if (: >>"$lock") 2>/dev/null; then
    chmod a+rw "$lock" 2>/dev/null || true
    exec 9>>"$lock"
    if ! flock -n 9; then
      echo "e2e: waiting for the other end-to-end run on the machine's loopback to end" >&2
      flock 9
    fi
  fi
fi
work=$VANTOREL_E2E_WORK
xvfb_pid=$VANTOREL_E2E_XVFB

# The program's world: its own home, data, cache and config folders, no
# session bus of the machine, no accessibility bus.
mkdir -p "$work/home" "$work/data" "$work/cache" "$work/config" "$work/runtime"
chmod 700 "$work/runtime"
export HOME=$work/home XDG_DATA_HOME=$work/data XDG_CACHE_HOME=$work/cache XDG_CONFIG_HOME=$work/config
export XDG_RUNTIME_DIR=$work/runtime NO_AT_BRIDGE=1 DBUS_SESSION_BUS_ADDRESS="disabled:"
export GDK_BACKEND=x11 LIBGL_ALWAYS_SOFTWARE=1 GSETTINGS_BACKEND=memory

cd "$here"
artifacts=$build/e2e-artifacts
rm -rf "$artifacts"
mkdir -p "$artifacts"
export VANTOREL_BIN=$bin VANTOREL_E2E_WORK=$work
export VANTOREL_E2E_ARTIFACTS=$artifacts
status=0
node --test --test-concurrency=1 --test-timeout=600000 ${VANTOREL_E2E_ONLY:-./*.test.mjs} || status=$?
if [[ $status -ne 0 ]]; then
  cp "$work/xvfb.log" "$artifacts/" 2>/dev/null || true
  # Each failed test's report above names its folder; a file that failed
  # before any of its tests ran (a window that did not open) has its logs
  # under logs/.
  echo "e2e: the logs and screenshots of this run are in $artifacts" >&2
  for failed in "$artifacts"/failed/*/; do
    [[ -d $failed ]] && echo "e2e: a failed test's logs and screenshots: $failed" >&2
  done
fi
exit $status
