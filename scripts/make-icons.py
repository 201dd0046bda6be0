#!/usr/bin/env python3
"""Draws the application icon at 16..256 px into app/config/icons/ (RGBA PNG).

A dark rounded tile, a blue lens ring with a red record dot, and an orange
wing sweeping over the ring. Pure Python (zlib), supersampled 4x.
"""
import math
import os
import struct
import zlib

SIZES = [16, 24, 32, 48, 64, 128, 256]
OUT = os.path.join(os.path.dirname(__file__), "..", "app", "config", "icons")


def rounded_rect(x, y, r):
    dx = max(abs(x - 0.5) - (0.5 - r), 0.0)
    dy = max(abs(y - 0.5) - (0.5 - r), 0.0)
    return math.hypot(dx, dy) <= r


def sample(x, y):
    """Colour (r, g, b, a) at unit coordinates, painter's order."""
    if not rounded_rect(x, y, 0.22):
        return (0, 0, 0, 0)
    # tile: vertical gradient
    t = y
    col = (int(15 + 10 * t), int(21 + 12 * t), int(32 + 20 * t), 255)
    cx, cy = 0.5, 0.54
    d = math.hypot(x - cx, y - cy)
    if 0.24 <= d <= 0.33:
        col = (59, 130, 196, 255)
    if d <= 0.14:
        col = (255, 85, 102, 255)
    # wing: area between two arcs, upper left to right
    wx, wy = x - 0.12, y - 0.06
    a1 = math.hypot(wx - 0.62, wy - 0.62)
    a2 = math.hypot(wx - 0.70, wy - 0.78)
    if a1 <= 0.52 and a2 >= 0.58 and wy < 0.45 and wx > 0.05:
        col = (217, 137, 94, 255)
    return col


def render(size, ss=4):
    rows = []
    for py in range(size):
        row = bytearray([0])
        for px in range(size):
            acc = [0, 0, 0, 0]
            for sy in range(ss):
                for sx in range(ss):
                    r, g, b, a = sample((px + (sx + 0.5) / ss) / size, (py + (sy + 0.5) / ss) / size)
                    acc[0] += r * a
                    acc[1] += g * a
                    acc[2] += b * a
                    acc[3] += a
            n = ss * ss
            alpha = acc[3] / n
            if acc[3]:
                row += bytes([round(acc[0] / acc[3]), round(acc[1] / acc[3]), round(acc[2] / acc[3]), round(alpha)])
            else:
                row += bytes([0, 0, 0, 0])
        rows.append(bytes(row))
    raw = b"".join(rows)

    def chunk(tag, data):
        c = struct.pack(">I", len(data)) + tag + data
        return c + struct.pack(">I", zlib.crc32(tag + data) & 0xFFFFFFFF)

    ihdr = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")


def main():
    os.makedirs(OUT, exist_ok=True)
    for s in SIZES:
        with open(os.path.join(OUT, f"{s}x{s}.png"), "wb") as f:
            f.write(render(s))


if __name__ == "__main__":
    main()
