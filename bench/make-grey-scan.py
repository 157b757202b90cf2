#!/usr/bin/env python3
"""Writes the grey test scan of the memory benchmark (bench/README.md):

    make-grey-scan.py OUT.png [SIDE]

An 8-bit grey PNG of SIDE x SIDE pixels (default 23000, 529 MB of pixels,
just under the 512 MiB decoding limit) that looks like a scanned page of
text: a slightly shaded white background with lines of dark glyph-like
blocks. It is deterministic, compresses to a few MB, and is written row by
row, so making it needs little memory.
"""
import struct
import sys
import zlib

CELL_W, CELL_H, LINE_H = 14, 24, 64  # glyph cell and line pitch in pixels
INK, PAPER = 30, 238


def glyphs():
    """26 glyph bitmaps of CELL_H rows, each row CELL_W bytes (ink or paper)."""
    out = []
    for g in range(26):
        rows = []
        for r in range(CELL_H):
            row = bytearray([PAPER]) * CELL_W
            for c in range(1, CELL_W - 3):
                # Strokes: a stem, a bar and a diagonal that differ per glyph.
                stem = c == 2 + g % 5 or c == 3 + g % 5
                bar = r in (4 + g % 7, 5 + g % 7, 16 + g % 3)
                diagonal = abs((c * 2 + g) % CELL_W - r % CELL_W) < 2 and g % 3 == 0
                if 2 <= r < CELL_H - 2 and (stem or (bar and c < 9) or diagonal):
                    row[c] = INK
            rows.append(bytes(row))
        out.append(rows)
    return out


def chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)


def main():
    if len(sys.argv) not in (2, 3):
        sys.exit(__doc__)
    side = int(sys.argv[2]) if len(sys.argv) == 3 else 23000
    shapes = glyphs()
    cells = side // CELL_W + 1
    deflate = zlib.compressobj(9)
    with open(sys.argv[1], "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n")
        f.write(chunk(b"IHDR", struct.pack(">IIBBBBB", side, side, 8, 0, 0, 0, 0)))
        pending = b""
        for y in range(side):
            line, r = divmod(y, LINE_H)
            shade = PAPER - (y * 8) // side  # the scanner's light falls off a little
            if 16 <= r < 16 + CELL_H:
                ids = [(line * 131 + k * 17 + (k * k) % 7) % 29 for k in range(cells)]
                # Ids 26..28 are spaces between words.
                row = b"".join(shapes[i][r - 16] if i < 26 else bytes([PAPER]) * CELL_W for i in ids)[:side]
                row = row.replace(bytes([PAPER]), bytes([shade]))
            else:
                row = bytes([shade]) * side
            # Filter None: the row above lies within deflate's window, so a
            # row like it costs almost nothing anyway.
            filtered = b"\x00" + row
            pending += deflate.compress(filtered)
            if len(pending) >= 1 << 20:
                f.write(chunk(b"IDAT", pending))
                pending = b""
        pending += deflate.flush()
        f.write(chunk(b"IDAT", pending))
        f.write(chunk(b"IEND", b""))


if __name__ == "__main__":
    main()
