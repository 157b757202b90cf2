#!/usr/bin/env bash
# The formatter and the linters; ./test runs them before it builds or tests
# anything, and any finding fails it.
#
#   scripts/lint.sh [--fix] [format] [tidy] [eslint]      (none named: all three)
#
#   format  the layout of our C++ (src/ tests/ tools/ bench/ fuzz/) against
#           .clang-format, with clang-format-16; --fix rewrites the files
#           instead (scripts/format.sh does just that)
#   tidy    clang-tidy-16 (.clang-tidy) over every C++ translation unit of the
#           build in $BUILD (default build/) and the headers they include; a
#           build folder without compile_commands.json is configured first
#   eslint  the page's ESLint (web/eslint.config.js); scripts/build-web.sh
#           --test runs it too, before the page's unit tests
#
# JOBS sets how many clang-tidy processes run at once (default: every core).
# Nothing is cached: every run checks every file.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
root=$PWD
jobs=${JOBS:-$(nproc)}
build=${BUILD:-$root/build}
clang_format=clang-format-16
clang_tidy=clang-tidy-16

fix=false
parts=()
for arg in "$@"; do
  case $arg in
    --fix) fix=true ;;
    format | tidy | eslint) parts+=("$arg") ;;
    *)
      echo "usage: scripts/lint.sh [--fix] [format] [tidy] [eslint]" >&2
      exit 2
      ;;
  esac
done
((${#parts[@]} > 0)) || parts=(format tidy eslint)

need() {
  if ! command -v "$1" >/dev/null; then
    echo "lint: $1 is missing: scripts/install-deps.sh test installs it" >&2
    exit 2
  fi
}

# Our C++ files, tracked or new (not ignored); no third-party or generated code
# lives in these folders.
cpp_files() {
  if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    git ls-files -z --cached --others --exclude-standard -- \
      'src/*.cpp' 'src/*.hpp' 'tests/*.cpp' 'tests/*.hpp' 'tools/*.cpp' 'tools/*.hpp' \
      'bench/*.cpp' 'bench/*.hpp' 'fuzz/*.cpp' 'fuzz/*.hpp' |
      while IFS= read -r -d '' f; do [[ -f $f ]] && printf '%s\0' "$f"; done
  else
    find src tests tools bench fuzz -type f \( -name '*.cpp' -o -name '*.hpp' \) -print0
  fi
}

run_format() {
  need "$clang_format"
  if $fix; then
    cpp_files | xargs -0 -r "$clang_format" -i
    echo "lint: C++ files formatted"
    return 0
  fi
  if ! cpp_files | xargs -0 -r "$clang_format" --dry-run --Werror --ferror-limit=3; then
    echo "lint: the C++ layout above differs from .clang-format: run scripts/format.sh to reformat" >&2
    return 1
  fi
  echo "lint: C++ layout ok"
}

run_tidy() {
  need "$clang_tidy"
  local db=$build/compile_commands.json
  if [[ ! -f $db ]]; then
    cmake -S "$root" -B "$build" -G Ninja >/dev/null
  fi
  # The translation units of our own sources in the build (CMake writes one
  # "file" line an entry); the build's generated sources are left out.
  local units
  units=$(sed -n 's/^ *"file": "\(.*\)",\{0,1\}$/\1/p' "$db" |
    grep -E "^$root/(src|tests|tools|bench|fuzz)/.*\.cpp\$" | sort -u)
  if [[ -z $units ]]; then
    echo "lint: no translation units of ours in $db" >&2
    return 1
  fi
  local out
  out=$(mktemp -d)
  trap 'rm -rf "$out"' RETURN
  # One clang-tidy a unit, $jobs at once; each writes its report to a file of
  # its own (kept as NAME.failed on a finding), so that reports never interleave.
  printf '%s\n' "$units" | xargs -d '\n' -P "$jobs" -n 1 sh -c '
    log="$0/$(printf %s "$3" | tr / _).log"
    "$1" -p "$2" --quiet "$3" >"$log" 2>&1 || mv "$log" "$log.failed"' "$out" "$clang_tidy" "$build"
  local failed count
  failed=$(find "$out" -name '*.failed' | sort)
  count=$(printf '%s\n' "$units" | wc -l)
  if [[ -n $failed ]]; then
    # The reports without clang-tidy's counts of warnings and suppressions.
    while IFS= read -r log; do
      grep -vE '^[0-9]+ (warnings?|errors?)( and [0-9]+ (warnings?|errors?))? generated\.$' "$log" || true
    done <<<"$failed"
    echo "lint: clang-tidy found the problems above (in $(printf '%s\n' "$failed" | wc -l) of $count units)." >&2
    echo "      Fix them in the code; where the code is right, end that line with // NOLINT(check-name): why" >&2
    return 1
  fi
  echo "lint: clang-tidy ok ($count units)"
}

run_eslint() {
  (
    source scripts/node.sh
    cd web
    if [[ ! -f node_modules/.package-lock.json || package-lock.json -nt node_modules/.package-lock.json ]]; then
      npm ci --no-audit --no-fund
    fi
    if ! npm run --silent lint; then
      echo "lint: ESLint found the problems above: fix them in web/ (cd web && npm run lint -- --fix fixes some)" >&2
      exit 1
    fi
  )
  echo "lint: ESLint ok"
}

status=0
for part in "${parts[@]}"; do
  "run_$part" || status=1
done
exit $status
