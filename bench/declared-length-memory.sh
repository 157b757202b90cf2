#!/usr/bin/env bash
# Peak RSS and CPU time of reading small files that declare huge lengths
# (bench/README.md, "Memory: declared lengths").
#
#   declared-length-memory.sh BUILD_DIR WORK_DIR
#
# BUILD_DIR holds tools/vantorel-cmd (as ./test builds it in build/). The
# inputs are made in WORK_DIR: for each of the PNG chunks tEXt, zTXt, iTXt,
# pCAL, sCAL and sPLT a file of 79 to 84 bytes (signature, a 1 x 1 image
# header, that chunk declaring 0x3FFFFFFF bytes with a few of them there,
# image data, end), and a good 640 x 480 PNG. Each case is one process under
# GNU time; prints case, peak RSS in MiB, CPU seconds (user + system),
# elapsed seconds and exit status, tab-separated. The batch is the eight
# (the six, then tEXt and zTXt again) and the good one in one
# batch_compress_images call; the good one must be written.
set -euo pipefail
build=$(cd "$1" && pwd); work=$(mkdir -p "$2" && cd "$2" && pwd)
cmd=$build/tools/vantorel-cmd

python3 - "$work" <<'PY'
import os, struct, sys, zlib
work = sys.argv[1]
def chunk(t, d, length=None):
    return struct.pack(">I", len(d) if length is None else length) + t + d + struct.pack(">I", zlib.crc32(t + d))
head = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", 1, 1, 8, 2, 0, 0, 0))
tail = chunk(b"IDAT", zlib.compress(b"\0\x10\x20\x30")) + chunk(b"IEND", b"")
bodies = {"tEXt": b"Title\0x", "zTXt": b"T\0\0x", "iTXt": b"T\0\0\0\0\0x", "pCAL": b"P\0", "sCAL": b"\x011",
          "sPLT": b"P\0\x08"}
for name, body in bodies.items():
    with open(os.path.join(work, f"declared-{name}.png"), "wb") as f:
        f.write(head + chunk(name.encode(), body, 0x3FFFFFFF)[:-4] + tail)
w, h = 640, 480
raw = b"".join(b"\0" + bytes((x * 3 + y) & 255 for x in range(w * 3)) for y in range(h))
with open(os.path.join(work, "good.png"), "wb") as f:
    f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))
PY

measure() {  # NAME COMMAND...
  local name=$1; shift
  local rc=0
  /usr/bin/time -f '%M %U %S %e' -o "$work/time" "$@" >/dev/null 2>"$work/stderr" || rc=$?
  read -r kb user sys secs < <(tail -n 1 "$work/time")
  printf '%s\t%d\t%.2f\t%s\t%d\n' "$name" $((kb / 1024)) "$(awk "BEGIN { print $user + $sys }")" "$secs" "$rc"
}

options='{"quality":80,"width":null,"height":null,"keep_ratio":true,"format":"jpg","suffix":"","overwrite":false,"resize_algorithm":"lanczos3"}'
for f in "$work"/declared-*.png; do
  wc -c <"$f" | xargs printf '%s: %s bytes\n' "${f##*/}" >&2
  measure "get_image_info ${f##*/}" "$cmd" get_image_info "{\"path\":\"$f\"}"
  rm -rf "$work/out"
  measure "compress_image ${f##*/}" "$cmd" compress_image \
    "{\"inputPath\":\"$f\",\"outputPath\":\"$work/out\",\"options\":$options}"
done
cp "$work/declared-tEXt.png" "$work/again-tEXt.png"
cp "$work/declared-zTXt.png" "$work/again-zTXt.png"
rm -rf "$work/out"
items=""
for f in "$work"/declared-*.png "$work"/again-*.png "$work/good.png"; do
  items+="${items:+,}{\"inputPath\":\"$f\",\"outputPath\":\"$work/out\"}"
done
measure "batch of the eight and good.png" "$cmd" batch_compress_images "{\"items\":[$items],\"options\":$options}"
echo "written: $(ls "$work/out" 2>/dev/null | tr '\n' ' ')" >&2
