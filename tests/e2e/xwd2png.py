#!/usr/bin/env python3
"""Turns an xwd dump (ZPixmap, 24 or 32 bits per pixel, as Xvfb gives) into a
PNG, so the end-to-end tests can keep screenshots without ImageMagick.

usage: xwd2png.py in.xwd out.png      (or: xwd ... | xwd2png.py - out.png)
"""
import struct
import sys
import zlib


def read_xwd(data):
    header_size, = struct.unpack(">I", data[0:4])
    fields = struct.unpack(">25I", data[0:100])
    width, height = fields[4], fields[5]
    byte_order = fields[7]
    bits_per_pixel, bytes_per_line = fields[11], fields[12]
    ncolors = fields[19]
    if bits_per_pixel not in (24, 32):
        raise SystemExit("xwd2png: %d bits per pixel is not supported" % bits_per_pixel)
    offset = header_size + ncolors * 12
    step = bits_per_pixel // 8
    rows = []
    for y in range(height):
        line = data[offset + y * bytes_per_line: offset + y * bytes_per_line + width * step]
        out = bytearray(width * 3)
        for x in range(width):
            p = line[x * step: x * step + step]
            if byte_order == 0:  # LSB first: B G R (X)
                out[3 * x: 3 * x + 3] = bytes((p[2], p[1], p[0]))
            else:                # MSB first: (X) R G B
                out[3 * x: 3 * x + 3] = p[step - 3: step]
        rows.append(bytes(out))
    return width, height, rows


def write_png(path, width, height, rows):
    def chunk(kind, body):
        return (struct.pack(">I", len(body)) + kind + body +
                struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF))
    raw = b"".join(b"\x00" + r for r in rows)
    png = (b"\x89PNG\r\n\x1a\n" +
           chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)) +
           chunk(b"IDAT", zlib.compress(raw, 6)) + chunk(b"IEND", b""))
    with open(path, "wb") as f:
        f.write(png)


def main():
    if len(sys.argv) != 3:
        raise SystemExit(__doc__)
    src = sys.stdin.buffer.read() if sys.argv[1] == "-" else open(sys.argv[1], "rb").read()
    write_png(sys.argv[2], *read_xwd(src))


if __name__ == "__main__":
    main()
