#!/usr/bin/env bash
# Peak RSS of reading inputs that are far larger than what they hold, and of
# large uncompressed inputs (bench/README.md, "Memory: reading inputs").
#
#   input-memory.sh BUILD_DIR WORK_DIR
#
# BUILD_DIR holds bench/vantorel-cli and tools/vantorel-cmd (a build with
# -DVANTOREL_BUILD_BENCH=ON). The inputs are made once in WORK_DIR: sparse
# files of 6 GB under every extension (nothing on disk), a TIFF whose
# directory sits at 1.5 GB, and 8000 x 8000 16-bit RGBA farbfeld, 9000 x 9000
# 16-bit PPM and 16000 x 16000 grey+alpha PAM files of noise (about 1.5 GB
# on disk together). Each case is one process timed by GNU time; prints case,
# peak RSS in MiB, seconds and exit status, tab-separated.
set -euo pipefail
build=$(cd "$1" && pwd); work=$(mkdir -p "$2" && cd "$2" && pwd)
cli=$build/bench/vantorel-cli
cmd=$build/tools/vantorel-cmd

python3 - "$work" <<'EOF'
import os, struct, sys
work = sys.argv[1]
exts = "jpg jpeg jfif png apng gif webp tif tiff tga dds bmp ico hdr exr pbm pam ppm pgm pnm qoi ff".split()
for ext in exts:
    path = os.path.join(work, "sparse." + ext)
    if not os.path.exists(path):
        with open(path, "wb") as f:
            f.truncate(6_000_000_000)
# A TIFF whose only directory, at 1.5 GB, declares 100000 x 100000 RGB.
path = os.path.join(work, "far.tif")
if not os.path.exists(path):
    at = 1_500_000_000
    entries = [(256, 4, 1, 100000), (257, 4, 1, 100000), (258, 3, 1, 8), (259, 3, 1, 1), (262, 3, 1, 2),
               (273, 4, 1, 8), (277, 3, 1, 3), (278, 4, 1, 100000), (279, 4, 1, 0xFFFFFFF0)]
    with open(path, "wb") as f:
        f.write(b"II*\0" + struct.pack("<I", at))
        f.seek(at)
        f.write(struct.pack("<H", len(entries)) + b"".join(struct.pack("<HHII", *e) for e in entries) + b"\0" * 4)
def noise(path, header, size):
    if os.path.exists(path) and os.path.getsize(path) == len(header) + size:
        return
    with open(path, "wb") as f:
        f.write(header)
        block = os.urandom(1 << 24)
        left = size
        while left:
            n = min(left, len(block))
            f.write(block[:n])
            left -= n
noise(os.path.join(work, "wide.ff"), b"farbfeld" + struct.pack(">II", 8000, 8000), 8000 * 8000 * 8)
noise(os.path.join(work, "wide.ppm"), b"P6\n9000 9000\n65535\n", 9000 * 9000 * 6)
noise(os.path.join(work, "tall.pam"),
      b"P7\nWIDTH 16000\nHEIGHT 16000\nDEPTH 2\nMAXVAL 255\nTUPLTYPE GRAYSCALE_ALPHA\nENDHDR\n", 16000 * 16000 * 2)
EOF
# A small good photo for the batch beside a huge file that is no image.
[[ -f $work/good.png ]] || python3 - "$work/good.png" <<'EOF'
import struct, sys, zlib
w, h = 640, 480
raw = b"".join(b"\0" + bytes((x * 3 + y) & 255 for x in range(w * 3)) for y in range(h))
def chunk(t, d): return struct.pack(">I", len(d)) + t + d + struct.pack(">I", zlib.crc32(t + d))
open(sys.argv[1], "wb").write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0))
                              + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))
EOF

measure() {  # NAME COMMAND...
  local name=$1; shift
  local rc=0
  /usr/bin/time -f '%M %e' -o "$work/time" "$@" >/dev/null 2>"$work/stderr" || rc=$?
  read -r kb secs < <(tail -n 1 "$work/time")
  printf '%s\t%d\t%s\t%d\n' "$name" $((kb / 1024)) "$secs" "$rc"
}
info() { printf '{"path":"%s"}' "$1"; }

for f in "$work"/sparse.*; do
  measure "get_image_info ${f##*/}" "$cmd" get_image_info "$(info "$f")"
done
measure "get_image_info far.tif" "$cmd" get_image_info "$(info "$work/far.tif")"
rm -rf "$work/out"
measure "batch sparse.png + good.png" "$cli" --quality 80 --width 1920 --format jpg --out "$work/out" \
  "$work/sparse.png" "$work/good.png"
ls "$work/out" >&2
for f in wide.ff wide.ppm tall.pam; do
  rm -rf "$work/out"
  measure "JPEG q80 width 1920 of $f" "$cli" --quality 80 --width 1920 --format jpg --out "$work/out" "$work/$f"
done
