#!/usr/bin/env bash
# Largest single heap request, peak RSS and CPU time of reading small OpenEXR
# files whose headers a walk by declared sizes reads otherwise than the
# library does (bench/README.md, "Memory: OpenEXR headers").
#
#   exr-header-memory.sh WORK_DIR BUILD_DIR...
#
# Each BUILD_DIR holds tools/vantorel-cmd (as ./test builds it in build/);
# several are measured in turns, two rounds. The inputs are made in WORK_DIR,
# each of a few hundred bytes:
#   second-data-window-packed     deep, a second dataWindow adding a row whose
#                                 chunk declares 0x3FFFFFFF packed bytes
#   second-data-window-samples    the same, that row's sample count table
#                                 declaring 0x0FFFFFFE samples
#   float-declaring-32            screenWindowWidth declaring 32 bytes, the 28
#                                 after its 4 the deep type; the chunk
#                                 declares 0x3FFFFFFF packed bytes
#   compression-declaring-2       the last attribute, its second byte a 0 that
#                                 ends the header a byte before the table a
#                                 walk by declared sizes reads; the table the
#                                 library reads points to a chunk declaring
#                                 0x3FFFFFFF packed bytes
#   box2i-declaring-17-opaque     flat, displayWindow declaring 17 bytes, the
#                                 17th starting a name that runs on into an
#                                 attribute of unknown type declaring 2 GiB
#   box2i-declaring-17-string     the same, a string declaring 2 GiB
#   deep-table-never-written      a good deep file of two rows whose offset
#                                 table is all zeros (it must decode)
# Each case is one process of get_image_info under GNU time with
# largest-request.c preloaded; prints build, case, largest request in MiB,
# peak RSS in MiB, CPU seconds (user + system), exit status and the reply's
# width (or its error), tab-separated.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
work=$(mkdir -p "$1" && cd "$1" && pwd)
shift
builds=()
for b in "$@"; do builds+=("$(cd "$b" && pwd)"); done

cc -O2 -shared -fPIC -o "$work/largest-request.so" "$here/largest-request.c"

python3 - "$work" <<'PY'
import os, struct, sys
work = sys.argv[1]
i32 = lambda v: struct.pack("<I", v & 0xFFFFFFFF)
def attr(name, type_, value, declared=None):
    return name.encode() + b"\0" + type_.encode() + b"\0" + i32(len(value) if declared is None else declared) + value
def channel(name, t):
    return name.encode() + b"\0" + bytes([t, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0])
def box(x0, y0, x1, y1):
    return i32(x0) + i32(y0) + i32(x1) + i32(y1)
one = i32(0x3F800000)
def image(channels, rows=1, compression=True, display_last=None):
    a = attr("channels", "chlist", channels + b"\0")
    if compression: a += attr("compression", "compression", b"\0")
    a += attr("dataWindow", "box2i", box(0, 0, 0, rows - 1))
    if display_last is None: a += attr("displayWindow", "box2i", box(0, 0, 0, rows - 1))
    a += attr("lineOrder", "lineOrder", b"\0") + attr("pixelAspectRatio", "float", one)
    a += attr("screenWindowCenter", "v2f", bytes(8))
    return a
deep_channels = channel("A", 1) + channel("R", 1) + channel("Z", 2)
deep_type = attr("type", "string", b"deepscanline") + attr("version", "int", i32(1))
def deep_chunk(y, packed=8, unpacked=8, samples=1):
    return (i32(y) + i32(4) + i32(0) + i32(packed) + i32(0) + i32(unpacked) + i32(0) + i32(samples)
            + b"\0\x3c\0\x3c" + one)
def with_chunks(flags, attributes, chunks, written=None):
    out = i32(20000630) + i32(2 | flags) + attributes + b"\0"
    at = len(out) + 8 * len(chunks)
    for i, c in enumerate(chunks):
        out += struct.pack("<Q", at if written is None or written[i] else 0)
        at += len(c)
    return out + b"".join(chunks)
DEEP = 0x800
width = attr("screenWindowWidth", "float", one)
files = {}
second = attr("dataWindow", "box2i", box(0, 0, 0, 1))
files["second-data-window-packed"] = with_chunks(
    DEEP, image(deep_channels) + width + deep_type + second, [deep_chunk(0), deep_chunk(1, packed=0x3FFFFFFF)])
files["second-data-window-samples"] = with_chunks(
    DEEP, image(deep_channels) + width + deep_type + second,
    [deep_chunk(0), deep_chunk(1, unpacked=0x7FFFFFF0, samples=0x0FFFFFFE)])
files["float-declaring-32"] = with_chunks(
    DEEP, image(deep_channels) + attr("screenWindowWidth", "float", one, 32) + deep_type,
    [deep_chunk(0, packed=0x3FFFFFFF)])
head = (i32(20000630) + i32(2 | DEEP) + image(deep_channels, compression=False) + width + deep_type
        + attr("compression", "compression", b"\0\0", 2) + b"\0")
head += struct.pack("<Q", (1 << 56) | 2)  # a byte earlier, the library reads 0x200
files["compression-declaring-2"] = head.ljust(512, b"\0") + deep_chunk(0, packed=0x3FFFFFFF)
flat = image(channel("R", 1), display_last=True) + width
mis_sized = attr("displayWindow", "box2i", box(0, 0, 0, 0) + b"x", 17)
for name, type_ in (("opaque", "vantorelData"), ("string", "string")):
    files["box2i-declaring-17-" + name] = (i32(20000630) + i32(2) + flat + mis_sized + b"\0" + type_.encode() + b"\0"
                                           + i32(0x7FFFFFF0) + b"abcd")
files["deep-table-never-written"] = with_chunks(
    DEEP, image(deep_channels, rows=2) + width + deep_type, [deep_chunk(0), deep_chunk(1)], [False, False])
for name, data in files.items():
    with open(os.path.join(work, name + ".exr"), "wb") as f:
        f.write(data)
PY

measure() {  # BUILD FILE
  local build=$1 file=$2 rc=0 reply
  rm -f "$work/largest"
  # Preloaded into the command alone: GNU time exits after it and would
  # write its own figure over the command's.
  reply=$(/usr/bin/time -f '%M %U %S' -o "$work/time" \
    env LARGEST_REQUEST_FILE="$work/largest" LD_PRELOAD="$work/largest-request.so" \
    "$build/tools/vantorel-cmd" get_image_info "{\"path\":\"$file\"}" 2>&1) || rc=$?
  read -r kb user sys < <(tail -n 1 "$work/time")
  local largest
  largest=$(cat "$work/largest" 2>/dev/null || echo 0)
  reply=$(printf '%s' "$reply" | tr '\n' ' ' | grep -oE '"width":[^,}]*|无法[^"]*' | head -n 1)
  printf '%s\t%s\t%.1f\t%d\t%.2f\t%d\t%s\n' "$build" "$(basename "$file" .exr)" \
    "$(awk "BEGIN { print $largest / 1048576 }")" $((kb / 1024)) "$(awk "BEGIN { print $user + $sys }")" "$rc" \
    "$reply"
}

printf 'build\tcase\tlargest MiB\tpeak MiB\tCPU s\texit\treply\n'
for round in 1 2; do
  echo "# round $round, load average: $(cut -d' ' -f1-3 /proc/loadavg)"
  for build in "${builds[@]}"; do
    for file in "$work"/*.exr; do measure "$build" "$file"; done
  done
done
