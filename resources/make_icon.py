#!/usr/bin/env python3
"""Draws the program icon, VelmorManager.ico: a document page on a blue tile,
with an orange signal in the corner for the server that hands it out.

The .ico is committed; run this only to change the drawing:
    python3 resources/make_icon.py resources/VelmorManager.ico
Standard library only. Each size is drawn from shapes with 4x4 supersampling,
so the small sizes stay crisp instead of being scaled down from a large one.
"""
import math
import struct
import sys

SIZES = (16, 24, 32, 48, 256)
SAMPLES = 4


def rounded_rect(x, y, x0, y0, x1, y1, r):
    cx = min(max(x, x0 + r), x1 - r)
    cy = min(max(y, y0 + r), y1 - r)
    return (x - cx) ** 2 + (y - cy) ** 2 <= r * r and x0 <= x <= x1 and y0 <= y <= y1


ORANGE = (245, 150, 40, 255)


def shapes(u, v):
    """Colour (r, g, b, a) at the point (u, v) of the unit square, or None."""
    colour = None
    # The tile: deep blue, lighter at the top.
    if rounded_rect(u, v, 0.02, 0.02, 0.98, 0.98, 0.18):
        colour = (int(40 + 20 * (1 - v)), int(90 + 40 * (1 - v)), int(170 + 40 * (1 - v)), 255)
    # The page, its top right corner folded over along a diagonal.
    cut = (u - 0.56) > (v - 0.14)
    if 0.22 <= u <= 0.70 and 0.14 <= v <= 0.84 and not cut:
        in_fold = u >= 0.56 and v <= 0.28
        colour = (200, 210, 228, 255) if in_fold else (250, 250, 252, 255)
    # Lines of text on the page.
    for top in (0.36, 0.48, 0.60):
        if 0.30 <= u <= (0.62 if top < 0.6 else 0.50) and top <= v <= top + 0.05:
            colour = (120, 140, 175, 255)
    # The signal: a dot and two arcs opening to the top right.
    du, dv = u - 0.70, v - 0.78
    d = math.hypot(du, dv)
    if d <= 0.075:
        colour = ORANGE
    elif du >= -0.01 and dv <= 0.01 and any(abs(d - r) <= 0.035 for r in (0.15, 0.24)):
        colour = ORANGE
    return colour


def render(size):
    pixels = []
    for y in range(size):
        row = []
        for x in range(size):
            acc = [0.0, 0.0, 0.0, 0.0]
            for sy in range(SAMPLES):
                for sx in range(SAMPLES):
                    c = shapes((x + (sx + 0.5) / SAMPLES) / size, (y + (sy + 0.5) / SAMPLES) / size)
                    if c is not None:
                        a = c[3] / 255.0
                        acc[0] += c[0] * a
                        acc[1] += c[1] * a
                        acc[2] += c[2] * a
                        acc[3] += a
            n = SAMPLES * SAMPLES
            alpha = acc[3] / n
            if alpha > 0:
                row.append(tuple(int(round(acc[i] / acc[3])) for i in range(3)) + (int(round(alpha * 255)),))
            else:
                row.append((0, 0, 0, 0))
        pixels.append(row)
    return pixels


def bmp_entry(size, pixels):
    """A 32-bit DIB with its AND mask, as an .ico holds it (bottom-up rows)."""
    header = struct.pack('<IiiHHIIiiII', 40, size, size * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    xor = b''.join(bytes((b, g, r, a)) for row in reversed(pixels) for (r, g, b, a) in row)
    stride = ((size + 31) // 32) * 4
    mask = bytearray()
    for row in reversed(pixels):
        bits = bytearray(stride)
        for x, (_, _, _, a) in enumerate(row):
            if a == 0:
                bits[x // 8] |= 0x80 >> (x % 8)
        mask += bits
    return header + xor + bytes(mask)


def png_entry(size, pixels):
    import zlib
    raw = b''.join(b'\0' + b''.join(bytes(p) for p in row) for row in pixels)

    def chunk(kind, data):
        return struct.pack('>I', len(data)) + kind + data + struct.pack('>I', zlib.crc32(kind + data) & 0xffffffff)

    return (b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', size, size, 8, 6, 0, 0, 0)) +
            chunk(b'IDAT', zlib.compress(raw, 9)) + chunk(b'IEND', b''))


def main(path):
    images = []
    for size in SIZES:
        pixels = render(size)
        # The 256-pixel image is stored as PNG, as Windows Vista and later expect.
        images.append((size, png_entry(size, pixels) if size >= 256 else bmp_entry(size, pixels)))
    out = struct.pack('<HHH', 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for size, data in images:
        dim = 0 if size >= 256 else size
        out += struct.pack('<BBBBHHII', dim, dim, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    out += b''.join(data for _, data in images)
    with open(path, 'wb') as f:
        f.write(out)


if __name__ == '__main__':
    main(sys.argv[1] if len(sys.argv) > 1 else 'VelmorManager.ico')
