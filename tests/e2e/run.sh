#!/usr/bin/env bash
# End-to-end tests in the real window: starts Xvfb on a free display and
# WebKitWebDriver on a free port, runs the tests in tests/e2e/*.test.mjs
# against BUILD_DIR/src/shell/vantorel, and stops both again by their ids.
# Screenshots of the window (window.png, completed.png, ...) are left in
# BUILD_DIR/e2e-artifacts/.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
build=$(cd "${1:?usage: tests/e2e/run.sh BUILD_DIR}" && pwd)
bin=$build/src/shell/vantorel
if [[ ! -x $bin ]]; then
  echo "e2e: $bin is not built" >&2
  exit 1
fi

for tool in Xvfb WebKitWebDriver node npm; do
  command -v "$tool" >/dev/null || { echo "e2e: $tool is missing (scripts/install-deps.sh)" >&2; exit 1; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/vantorel-e2e.XXXXXX")
xvfb_pid=""
driver_pid=""
stop() {
  if [[ -n $1 ]]; then
    kill "$1" 2>/dev/null || true
    wait "$1" 2>/dev/null || true
  fi
}
cleanup() {
  stop "$driver_pid"
  stop "$xvfb_pid"
  # The web view's helper processes may still be writing their caches for a moment.
  rm -rf "$work" 2>/dev/null || { sleep 1; rm -rf "$work" 2>/dev/null || true; }
}
trap cleanup EXIT
trap "exit 143" TERM INT HUP

# A display number nobody uses: Xvfb takes the first free one itself (under
# its lock, so two runs started together never share one) and writes it to
# fd 3 once it accepts connections.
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

port=$(node -e 'const s=require("net").createServer().listen(0,"127.0.0.1",()=>{console.log(s.address().port);s.close()})')

# The program's world: its own home, data, cache and config folders, no
# session bus of the machine, no accessibility bus.
mkdir -p "$work/home" "$work/data" "$work/cache" "$work/config" "$work/runtime"
chmod 700 "$work/runtime"
export HOME=$work/home XDG_DATA_HOME=$work/data XDG_CACHE_HOME=$work/cache XDG_CONFIG_HOME=$work/config
export XDG_RUNTIME_DIR=$work/runtime DISPLAY=":$display" NO_AT_BRIDGE=1 DBUS_SESSION_BUS_ADDRESS="disabled:"
export GDK_BACKEND=x11 LIBGL_ALWAYS_SOFTWARE=1 GSETTINGS_BACKEND=memory

WebKitWebDriver --port="$port" >"$work/driver.log" 2>&1 &
driver_pid=$!
ready=""
for _ in $(seq 2400); do
  node -e 'require("net").connect(+process.argv[1],"127.0.0.1").on("connect",()=>process.exit(0)).on("error",()=>process.exit(1))' "$port" && { ready=1; break; }
  kill -0 "$driver_pid" 2>/dev/null || { cat "$work/driver.log" >&2; exit 1; }
  sleep 0.05
done
[[ -n $ready ]] || { echo "e2e: WebKitWebDriver did not come up" >&2; exit 1; }

cd "$here"
stamp=node_modules/.package-lock.json
if [[ ! -f $stamp || package-lock.json -nt $stamp ]]; then
  npm ci --no-audit --no-fund >/dev/null
fi

mkdir -p "$build/e2e-artifacts"
export VANTOREL_BIN=$bin VANTOREL_WEBDRIVER="http://127.0.0.1:$port" VANTOREL_E2E_WORK=$work
export VANTOREL_E2E_ARTIFACTS=$build/e2e-artifacts
status=0
node --test --test-concurrency=1 --test-timeout=600000 ${VANTOREL_E2E_ONLY:-./*.test.mjs} || status=$?
if [[ $status -ne 0 ]]; then
  echo "--- WebKitWebDriver log" >&2
  tail -n 50 "$work/driver.log" >&2 || true
fi
exit $status
