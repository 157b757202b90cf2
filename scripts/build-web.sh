#!/usr/bin/env bash
# Installs the page's npm packages from the lock file and builds web/dist,
# which the native build embeds. With --test, runs the page's unit tests first.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/../web"
if [[ ! -f package.json ]]; then
  echo "build-web: web/package.json missing" >&2
  exit 1
fi
stamp=node_modules/.package-lock.json
if [[ ! -f $stamp || package-lock.json -nt $stamp ]]; then
  npm ci --no-audit --no-fund
fi
if [[ ${1:-} == --test ]]; then
  npx vitest run
fi
npm run build
