#!/usr/bin/env bash
# scripts/lint.sh tidy keeps the result of a translation unit that passed and
# checks it again once any of its inputs changed (its text, a header it
# includes, its compile command), and never keeps a finding. Runs the script
# over a small project of its own in a temporary folder.
#
#   tidy_cache_test.sh SOURCE_DIR
set -euo pipefail
source_dir=$(cd "${1:?usage: tidy_cache_test.sh SOURCE_DIR}" && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$tmp/scripts" "$tmp/src" "$tmp/tests" "$tmp/tools" "$tmp/bench" "$tmp/fuzz" "$tmp/build"
cp "$source_dir/scripts/lint.sh" "$tmp/scripts/"
cp "$source_dir/.clang-tidy" "$tmp/"

clean_header='inline double half(int a) { return a / 2.0; }'
# bugprone-integer-division, which .clang-tidy makes an error
finding_header='inline double half(int a) { return a / 2; }'
printf '#pragma once\n%s\n' "$clean_header" >"$tmp/src/half.hpp"
printf '#include "half.hpp"\ndouble use_half() { return half(3); }\n' >"$tmp/src/a.cpp"
printf 'int b() { return 1; }\n' >"$tmp/src/b.cpp"

# compile_commands.json as CMake writes it; FLAGS go into b.cpp's command.
write_db() {
  local flags=$1
  {
    echo "["
    for unit in a b; do
      local extra=""
      [[ $unit == b ]] && extra=$flags
      printf '{\n  "directory": "%s",\n  "command": "/usr/bin/c++ -I%s -std=c++23%s -o %s.o -c %s",\n  "file": "%s"\n},\n' \
        "$tmp/build" "$tmp/src" "$extra" "$unit" "$tmp/src/$unit.cpp" "$tmp/src/$unit.cpp"
    done
    echo "]"
  } >"$tmp/build/compile_commands.json"
}
write_db ""

failures=0
# step NAME EXPECTED: runs the lint and compares its status and summary line
# ("ok N" for a pass with N units taken from the cache, "fails" for a finding).
step() {
  local name=$1 expected=$2 output status=0 got
  output=$(cd "$tmp" && BUILD="$tmp/build" JOBS=2 scripts/lint.sh tidy 2>&1) || status=$?
  if ((status == 0)); then
    got="ok $(sed -n 's/^lint: clang-tidy ok ([0-9]* units, \([0-9]*\) of them unchanged.*/\1/p' <<<"$output")"
  elif grep -q 'half.hpp:.*bugprone-integer-division' <<<"$output"; then
    got=fails
  else
    got="status $status"
  fi
  if [[ $got == "$expected" ]]; then
    echo "ok: $name"
  else
    echo "FAILED: $name: expected \"$expected\", got \"$got\"" >&2
    echo "$output" >&2
    failures=$((failures + 1))
  fi
}

step "a fresh build folder checks every unit" "ok 0"
step "a rerun with nothing changed checks none" "ok 2"
printf '#pragma once\n%s\n' "$finding_header" >"$tmp/src/half.hpp"
step "a finding in an included header is found" "fails"
step "and found again: a finding is never kept" "fails"
printf '#pragma once\n%s\n' "$clean_header" >"$tmp/src/half.hpp"
step "the fixed header is checked again, the other unit is kept" "ok 1"
write_db " -DCHANGED"
step "a changed compile command checks its unit again" "ok 1"
printf '// changed\n' >>"$tmp/src/a.cpp"
step "a changed source checks its unit again" "ok 1"

echo "$((7 - failures)) passed, $failures failed"
((failures == 0))
