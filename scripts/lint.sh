#!/usr/bin/env bash
# The formatter and the linters; any finding fails ./test. It checks the
# layout first, ESLint through scripts/build-web.sh --test (before the page's
# unit tests and build), and clang-tidy after the page is built and before any
# C++ is compiled.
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
# clang-tidy checks again only the units whose inputs changed since they last
# passed (kept in BUILD/tidy-cache; see tidy_unit): a fresh build folder, as in
# CI's clean clone, checks every one.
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

# One clang-tidy run on the translation unit of a compile_commands.json record
# "FILE<tab>DIRECTORY<tab>COMMAND", unless the unit passed before with every
# input as it is now: its text, its compile command, every file it included
# (as clang-tidy reported them), clang-tidy itself and its configuration.
# Writes OUT/NAME.failed (the report) on a finding, OUT/NAME.cached when the
# earlier result stands. Only a unit that passed without a word is kept, with
# the list of files it read and the hash of them all, in $cache.
tidy_unit() {
  local file dir command name report key
  IFS=$'\t' read -r file dir command <<<"$1"
  name=$(printf '%s' "$file" | sha256sum | cut -c1-32)
  local setup="$common"$'\n'"$dir"$'\n'"$command"
  local entry=$cache/$name report=$out/$name.log
  if [[ -f $entry.key && -f $entry.files ]] && key=$(tidy_key "$setup" "$entry.files") &&
    [[ $key == "$(<"$entry.key")" ]]; then
    : >"$out/$name.cached"
    return 0
  fi
  rm -f "$entry.key" "$entry.files"
  local started=$out/$name.started
  : >"$started"
  local status=0
  "$clang_tidy" -p "$build" --quiet --extra-arg=-H "$file" >"$report" 2>"$out/$name.stderr" || status=$?
  # stderr holds the files the unit included (-H: one a line, after dots for
  # the depth, then a list of headers without include guards), and clang-tidy's
  # own lines, which go into the report.
  awk '/^\.+ / { next }
       /^Multiple include guards may be useful for:$/ { guards = 1; next }
       guards && /^\// { next }
       { guards = 0; print }' "$out/$name.stderr" >>"$report"
  if ((status != 0)); then
    mv "$report" "$report.failed"
    return 0
  fi
  # Kept only without any diagnostic, and only when no file it read changed
  # while it ran (their hash is taken now).
  if grep -qE '(warning|error):' "$report"; then
    return 0
  fi
  {
    printf '%s\n' "$file"
    sed -n 's/^\.\{1,\} //p' "$out/$name.stderr" | (cd "$dir" && xargs -d '\n' -r realpath -e --)
  } | sort -u >"$out/$name.files" || return 0
  if [[ -n $(xargs -d '\n' -r sh -c 'find "$@" -maxdepth 0 -newer "$0"' "$started" <"$out/$name.files") ]]; then
    return 0
  fi
  key=$(tidy_key "$setup" "$out/$name.files") || return 0
  mv "$out/$name.files" "$entry.files"
  printf '%s\n' "$key" >"$entry.key"
}

# The hash of SETUP and of the content of every file listed in FILES (one a
# line); fails when one of them cannot be read.
tidy_key() {
  local hashes
  hashes=$(xargs -d '\n' -r sha256sum -- <"$2" 2>/dev/null) || return 1
  printf '%s\n%s\n' "$1" "$hashes" | sha256sum | cut -d' ' -f1
}

run_tidy() {
  need "$clang_tidy"
  local db=$build/compile_commands.json
  if [[ ! -f $db ]]; then
    cmake -S "$root" -B "$build" -G Ninja >/dev/null
  fi
  # The translation units of our own sources in the build, one line each:
  # file, directory, command (CMake writes one field a line); the build's
  # generated sources are left out.
  local units
  units=$(awk 'function value(line) { sub(/^[^:]*: "/, "", line); sub(/",?$/, "", line); return line }
               /^ *"directory": / { dir = value($0) }
               /^ *"command": / { command = value($0) }
               /^ *"file": / { print value($0) "\t" dir "\t" command }' "$db" |
    grep -E "^$root/(src|tests|tools|bench|fuzz)/[^	]*\.cpp	" | sort -u)
  if [[ -z $units ]]; then
    echo "lint: no translation units of ours in $db" >&2
    return 1
  fi
  # What every unit's result depends on besides its own inputs: clang-tidy, its
  # configuration, this script, and the names of our headers (a new one may be
  # found in place of another).
  common=$(
    "$clang_tidy" --version
    if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
      git ls-files -z --cached --others --exclude-standard -- ':(glob)**/.clang-tidy'
    else
      find . -name .clang-tidy -print0
    fi | xargs -0 -r sha256sum --
    sha256sum "$root/scripts/lint.sh"
    cpp_files | tr '\0' '\n' | grep '\.hpp$' | LC_ALL=C sort
  )
  common=$(printf '%s' "$common" | sha256sum | cut -d' ' -f1)
  cache=$build/tidy-cache
  mkdir -p "$cache"
  out=$(mktemp -d)
  trap 'rm -rf "$out"' RETURN
  export root build clang_tidy common cache out
  export -f tidy_unit tidy_key
  # $jobs units at once; each writes its report to a file of its own, so that
  # reports never interleave.
  printf '%s\n' "$units" | xargs -d '\n' -P "$jobs" -n 1 bash -c 'tidy_unit "$1"' tidy_unit
  local failed count cached
  failed=$(find "$out" -name '*.failed' | sort)
  count=$(printf '%s\n' "$units" | wc -l)
  cached=$(find "$out" -name '*.cached' | wc -l)
  if [[ -n $failed ]]; then
    # The reports without clang-tidy's counts of warnings and suppressions.
    while IFS= read -r log; do
      grep -vE '^[0-9]+ (warnings?|errors?)( and [0-9]+ (warnings?|errors?))? generated\.$' "$log" || true
    done <<<"$failed"
    echo "lint: clang-tidy found the problems above (in $(printf '%s\n' "$failed" | wc -l) of $count units)." >&2
    echo "      Fix them in the code; where the code is right, end that line with // NOLINT(check-name): why" >&2
    return 1
  fi
  echo "lint: clang-tidy ok ($count units, $cached of them unchanged since they passed)"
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
