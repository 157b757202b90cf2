#!/usr/bin/env bash
# Installs the page's npm packages from the lock file and builds web/dist,
# which the native build embeds. With --test, runs the page's lint and then its
# unit tests first (every time); a lint finding, warnings included, fails it.
#
# The build runs only when web/dist is missing or was built from other inputs:
# every file under web/ apart from node_modules/ and dist/ (sources, package
# and config files), compared by content through their hash, which a finished
# build leaves in web/.dist-inputs. A fresh clone or a checkout that changes
# nothing there builds nothing. A build whose output equals the dist already
# there leaves dist untouched, so the native build does not embed it again.
set -euo pipefail
scripts=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
cd "$scripts/../web"
if [[ ! -f package.json ]]; then
  echo "build-web: web/package.json missing" >&2
  exit 1
fi

stamp=.dist-inputs
fresh=dist.new

inputs_hash() {
  find . \( -path ./node_modules -o -path ./dist -o -path "./$fresh" -o -path "./$stamp" \) -prune \
         -o -type f -print0 |
    LC_ALL=C sort -z | xargs -0 -r sha256sum | sha256sum | cut -d' ' -f1
}

hash=$(inputs_hash)
up_to_date=false
if [[ -f dist/index.html && -f $stamp && $(<"$stamp") == "$hash" ]]; then
  up_to_date=true
fi
if $up_to_date && [[ ${1:-} != --test ]]; then
  echo "build-web: web/dist is up to date"
  exit 0
fi

# A Node that the page's tools accept (scripts/node.sh says which).
source "$scripts/node.sh"
installed=node_modules/.package-lock.json
if [[ ! -f $installed || package-lock.json -nt $installed ]]; then
  npm ci --no-audit --no-fund
fi
if [[ ${1:-} == --test ]]; then
  npm run --silent lint
  npx vitest run
fi
if $up_to_date; then
  echo "build-web: web/dist is up to date"
  exit 0
fi

# Built beside dist and moved in only when it differs, so an interrupted
# build never leaves a half page behind.
rm -f "$stamp"
rm -rf "$fresh"
npm run build -- --outDir "$fresh"
if [[ -d dist ]] && diff -rq dist "$fresh" >/dev/null; then
  rm -rf "$fresh"
else
  rm -rf dist
  mv "$fresh" dist
fi
echo "$hash" >"$stamp"
