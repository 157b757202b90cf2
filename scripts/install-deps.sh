#!/usr/bin/env bash
# Installs the Debian packages of the named sets that are not installed yet.
# Each set is a list in scripts/packages/SET.txt:
#   run    what ./run needs to build and open the program
#   test   what ./test adds (GoogleTest, the end-to-end tools)
#   fuzz   what scripts/fuzz.sh adds (clang 16)
#   bench  what the benchmarks add (Google Benchmark, libvips)
#   icons  what scripts/make-icons.py needs
#
#   scripts/install-deps.sh run test      (no set named: run and test)
#
# Idempotent; uses sudo only when not running as root. Node.js is no Debian
# package here: Debian 12's is too old for the page's tools, and
# scripts/node.sh brings a Node 20 where the machine has none.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

sets=("$@")
((${#sets[@]} > 0)) || sets=(run test)
lists=()
for set in "${sets[@]}"; do
  list=$here/packages/$set.txt
  if [[ ! -f $list ]]; then
    echo "install-deps: no package set '$set' (scripts/packages/*.txt)" >&2
    exit 2
  fi
  lists+=("$list")
done

mapfile -t wanted < <(sed -e 's/#.*//' -e 's/[[:space:]]//g' "${lists[@]}" | grep -v '^$' | sort -u)

missing=()
for p in "${wanted[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if ((${#missing[@]} == 0)); then
  exit 0
fi

echo "install-deps: installing ${missing[*]}" >&2
SUDO=()
if [[ $(id -u) != 0 ]]; then SUDO=(sudo); fi
export DEBIAN_FRONTEND=noninteractive
"${SUDO[@]}" apt-get update -qq
"${SUDO[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
