#!/usr/bin/env python3
"""Draws the bundle icons from icons/logo.svg.

Writes icons/32x32.png, icons/128x128.png, icons/128x128@2x.png (256 x 256),
icons/icon.icns and icons/icon.ico. Rasterising uses rsvg-convert (Debian
package librsvg2-bin); the .icns and .ico containers are assembled here, each
holding PNG images. The results are committed; run this after changing the logo.
"""
import os
import shutil
import struct
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
ICONS = os.path.join(ROOT, "icons")
LOGO = os.path.join(ICONS, "logo.svg")


def render(size: int) -> bytes:
    with tempfile.TemporaryDirectory() as tmp:
        out = os.path.join(tmp, "icon.png")
        subprocess.run(["rsvg-convert", "--width", str(size), "--height", str(size),
                        "--format", "png", "--output", out, LOGO], check=True)
        with open(out, "rb") as f:
            return f.read()


def icns(images: dict) -> bytes:
    # Element types holding PNG data, by the pixel size they hold.
    types = [(b"icp4", 16), (b"icp5", 32), (b"icp6", 64), (b"ic07", 128), (b"ic08", 256),
             (b"ic09", 512), (b"ic10", 1024), (b"ic11", 32), (b"ic12", 64), (b"ic13", 256),
             (b"ic14", 512)]
    body = b"".join(t + struct.pack(">I", 8 + len(images[s])) + images[s] for t, s in types)
    return b"icns" + struct.pack(">I", 8 + len(body)) + body


def ico(images: dict, sizes: list) -> bytes:
    header = struct.pack("<HHH", 0, 1, len(sizes))
    offset = len(header) + 16 * len(sizes)
    entries, data = b"", b""
    for s in sizes:
        png = images[s]
        dim = 0 if s >= 256 else s
        entries += struct.pack("<BBBBHHII", dim, dim, 0, 0, 1, 32, len(png), offset + len(data))
        data += png
    return header + entries + data


def main() -> int:
    if shutil.which("rsvg-convert") is None:
        print("make-icons: rsvg-convert missing (scripts/install-deps.sh icons)", file=sys.stderr)
        return 1
    images = {s: render(s) for s in (16, 24, 32, 48, 64, 128, 256, 512, 1024)}
    outputs = {
        "32x32.png": images[32],
        "128x128.png": images[128],
        "128x128@2x.png": images[256],
        "icon.icns": icns(images),
        "icon.ico": ico(images, [16, 24, 32, 48, 64, 256]),
    }
    for name, data in outputs.items():
        with open(os.path.join(ICONS, name), "wb") as f:
            f.write(data)
        print(f"icons/{name}: {len(data)} bytes")
    return 0


if __name__ == "__main__":
    sys.exit(main())
