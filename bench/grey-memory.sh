#!/usr/bin/env bash
# Peak RSS of the batch and watermark paths on one large grey scan
# (bench/README.md, "Memory: grey and other non-RGB images").
#
#   grey-memory.sh BUILD_DIR SCAN.png WORK_DIR
#
# BUILD_DIR holds bench/vantorel-cli and tools/vantorel-cmd (a build with
# -DVANTOREL_BUILD_BENCH=ON); SCAN.png comes from make-grey-scan.py. Each case
# is one process timed by GNU time; prints case, peak RSS in MiB, seconds,
# exit status and output bytes, tab-separated.
set -euo pipefail
build=$(cd "$1" && pwd); scan=$(realpath "$2"); work=$(mkdir -p "$3" && cd "$3" && pwd)
cli=$build/bench/vantorel-cli
cmd=$build/tools/vantorel-cmd
# The same pixels as a grey JPEG: the watermark commands write JPEG for it.
[[ -f $work/scan.jpg ]] || vips copy "$scan" "$work/scan.jpg[Q=80,strip]"
for i in 1 2 3; do ln -sf "$scan" "$work/scan$i.png"; done

measure() {  # NAME COMMAND...
  local name=$1; shift
  local out=$work/out-$name
  rm -rf "$out"; mkdir -p "$out"
  local rc=0
  /usr/bin/time -f '%M %e' -o "$work/time" "$@" >/dev/null 2>"$work/stderr" || rc=$?
  read -r kb secs < <(tail -n 1 "$work/time")
  local bytes; bytes=$(find "$out" -type f -printf '%s\n' | awk '{s += $1} END {print s + 0}')
  printf '%s\t%d\t%s\t%d\t%s\n' "$name" $((kb / 1024)) "$secs" "$rc" "$bytes"
}
wm() {  # INPUT OUT: add_watermark with a text overlay
  printf '{"inputPath":"%s","outputPath":"%s","options":{"watermark_type":"text","text_content":"vantorel","text_font":"","text_size":200,"text_color":"#ff0000","text_opacity":200,"image_path":"","image_scale":100,"image_opacity":255,"position":"center","rotation":0,"margin":20}}' "$1" "$2"
}

measure jpeg-1920 "$cli" --quality 80 --width 1920 --format jpg --out "$work/out-jpeg-1920" "$work/scan1.png"
measure jpeg-full "$cli" --quality 80 --format jpg --out "$work/out-jpeg-full" "$work/scan1.png"
measure png-1920 "$cli" --quality 80 --width 1920 --format png --out "$work/out-png-1920" "$work/scan1.png"
measure png-full "$cli" --quality 80 --format png --out "$work/out-png-full" "$work/scan1.png"
measure webp-1920 "$cli" --quality 80 --width 1920 --format webp --out "$work/out-webp-1920" "$work/scan1.png"
measure webp-full "$cli" --quality 80 --format webp --out "$work/out-webp-full" "$work/scan1.png"
measure jpeg-1920-x3 "$cli" --quality 80 --width 1920 --format jpg --out "$work/out-jpeg-1920-x3" \
  "$work/scan1.png" "$work/scan2.png" "$work/scan3.png"
measure watermark-png "$cmd" add_watermark "$(wm "$work/scan1.png" "$work/out-watermark-png")"
measure watermark-jpeg "$cmd" add_watermark "$(wm "$work/scan.jpg" "$work/out-watermark-jpeg")"
