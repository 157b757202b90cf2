#!/bin/sh
# vantorel-cmd: reply on standard output and the exit status per outcome.
# Usage: vantorel_cmd_test.sh PATH-TO-vantorel-cmd
set -u
cmd=$1
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
failed=0

# expect STATUS OUTPUT NAME ARG [STDIN]
expect() {
  want_status=$1 want_out=$2
  shift 2
  if [ $# -eq 3 ]; then
    out=$(printf '%s' "$3" | "$cmd" "$1" "$2"); status=$?
  else
    out=$("$cmd" "$@"); status=$?
  fi
  if [ "$status" != "$want_status" ] || [ "$out" != "$want_out" ]; then
    echo "FAIL: $*: status $status (want $want_status), output: $out (want $want_out)"
    failed=1
  fi
}

expect 0 "\"$dir/a b\"" get_output_path "{\"outputPath\":\"$dir/a b\"}"
[ -d "$dir/a b" ] || { echo "FAIL: folder not created"; failed=1; }
expect 0 "\"$dir/c\"" get_output_path - "{\"outputPath\":\"$dir/c\"}"
expect 1 'invalid args `outputPath` for command `get_output_path`: invalid type: null, expected a string' \
  get_output_path '{"outputPath":null}'
expect 2 'Command get_output_path  not found' 'get_output_path ' '{}'
expect 3 '' get_output_path '{"outputPath":'
expect 3 '' get_output_path
exit $failed
