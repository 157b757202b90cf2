#!/usr/bin/env bash
# Builds the libFuzzer targets (fuzz/*_fuzz.cpp) with clang 16, AddressSanitizer
# and UBSan, and runs each for SECONDS (default 60) on a working corpus seeded
# from tests/fuzz/<name>/ (the target's name without "_fuzz").
#
#   scripts/fuzz.sh [seconds] [target ...]      e.g. scripts/fuzz.sh 300 pnm_fuzz
#
# The working corpus stays in build-fuzz/corpus/<target>; an input that makes
# a target crash, leak or time out is kept as build-fuzz/artifacts/<target>/*
# and the script exits non-zero. Reproduce one with
#   build-fuzz/fuzz/<target> -malloc_limit_mb=128 build-fuzz/artifacts/<target>/crash-...
#
# Limits: the fuzz build caps images at 16 MiB (VANTOREL_FUZZ_MAX_IMAGE_BYTES
# in CMakeLists.txt), so decoding an input of at most 64 KiB never honestly
# asks for one block of 128 MiB or more; -malloc_limit_mb=128 then reports a
# request of that size as a fault (a length taken from the file unchecked),
# even one that is never touched and so would never raise the resident size.
# -rss_limit_mb=2048 (libFuzzer's default) stops what grows over many inputs.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
root=$PWD
seconds=${1:-60}
[[ $# -gt 0 ]] && shift
build=$root/build-fuzz
jobs=${JOBS:-4}

if [[ $# -gt 0 ]]; then
  targets=("$@")
else
  targets=()
  for source in fuzz/*_fuzz.cpp; do targets+=("$(basename "$source" .cpp)"); done
fi

scripts/install-deps.sh run fuzz

CC=${CC:-clang-16} CXX=${CXX:-clang++-16} cmake -S . -B "$build" -G Ninja \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVANTOREL_FUZZ=ON -DVANTOREL_BUILD_SHELL=OFF \
  -DVANTOREL_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j "$jobs" --target "${targets[@]}"

export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
# Leaks inside a library that no check of ours can avoid (none so far; the
# file says which and why).
export LSAN_OPTIONS=suppressions=$root/fuzz/lsan.supp
status=0
for target in "${targets[@]}"; do
  corpus=$build/corpus/$target
  artifacts=$build/artifacts/$target
  mkdir -p "$corpus" "$artifacts"
  seeds=()
  name=${target%_fuzz}
  [[ -d tests/fuzz/$name ]] && seeds=("tests/fuzz/$name")
  echo "=== $target for ${seconds}s"
  if ! "$build/fuzz/$target" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2048 -malloc_limit_mb=128 -max_len=65536 \
       -print_final_stats=1 -artifact_prefix="$artifacts/" "$corpus" "${seeds[@]}" 2>"$build/$target.log"; then
    echo "!!! $target failed: see $build/$target.log and $artifacts/"
    tail -n 40 "$build/$target.log"
    status=1
  else
    grep -E "^stat::number_of_executed_units|^stat::new_units_added" "$build/$target.log" || true
  fi
done
exit $status
