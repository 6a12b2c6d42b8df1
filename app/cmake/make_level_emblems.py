#!/usr/bin/env python3
"""Draws the eleven level emblems (one per hundred levels) as PNG files.

Usage: make_level_emblems.py OUT_DIR

Each emblem is a pointed plate in its band's colours, with a darker rim and
a light upper sheen; higher tiers gain side wings, then top spikes. The
plate is centred on the point where the program sets the level number.
Plain Python: scanline coverage with four sub-rows per pixel row.
"""
import os
import struct
import sys
import zlib

# (width, height, number centre x, y as fractions), per tier.
SIZES = [
    (195, 136, 0.499, 0.496), (182, 152, 0.498, 0.498), (176, 131, 0.498, 0.491),
    (193, 133, 0.497, 0.494), (180, 147, 0.498, 0.578), (177, 149, 0.497, 0.500),
    (177, 141, 0.497, 0.524), (184, 150, 0.497, 0.571), (240, 152, 0.499, 0.506),
    (229, 152, 0.499, 0.489), (222, 165, 0.499, 0.524),
]
# main, light, dark
COLORS = [
    ("8C9BB4", "C0CBDC", "54627C"), ("7EACE4", "BED8F8", "4474B6"), ("54C6EA", "A4E6F8", "1A88B0"),
    ("4CC896", "96E8C4", "1A865E"), ("966CEC", "C6AAFA", "623CBC"), ("E86EA6", "F8B0D0", "B03A74"),
    ("F28A46", "FCBE8C", "BA561A"), ("EEBC4C", "FCE096", "B07C16"), ("D4D8E2", "F6F7FA", "808A9C"),
    ("846CEC", "BAAAFA", "543ABA"), ("E8C270", "FCEAB4", "A87C28"),
]
SUB = 4


def rgb(text):
    return tuple(int(text[i:i + 2], 16) for i in (0, 2, 4))


def mix(a, b, t):
    return tuple(a[i] + (b[i] - a[i]) * t for i in range(3))


def spans(polygon, y):
    """The x intervals of a polygon's inside on the line y (even-odd)."""
    xs = []
    n = len(polygon)
    for i in range(n):
        (x0, y0), (x1, y1) = polygon[i], polygon[(i + 1) % n]
        if (y0 <= y < y1) or (y1 <= y < y0):
            xs.append(x0 + (y - y0) * (x1 - x0) / (y1 - y0))
    xs.sort()
    return [(xs[i], xs[i + 1]) for i in range(0, len(xs) - 1, 2)]


def coverage(polygons, w, h):
    """Per-pixel covered share of the union of the polygons."""
    cover = [[0.0] * w for _ in range(h)]
    for row in range(h):
        line = cover[row]
        for s in range(SUB):
            y = row + (s + 0.5) / SUB
            intervals = sorted(iv for p in polygons for iv in spans(p, y))
            merged = []
            for a, b in intervals:
                if merged and a <= merged[-1][1]:
                    merged[-1] = (merged[-1][0], max(merged[-1][1], b))
                else:
                    merged.append((a, b))
            for a, b in merged:
                a, b = max(a, 0.0), min(b, float(w))
                if b <= a:
                    continue
                first, last = int(a), min(int(b), w - 1)
                for x in range(first, last + 1):
                    part = min(b, x + 1) - max(a, x)
                    if part > 0:
                        line[x] += part / SUB
    return cover


def scaled(polygon, cx, cy, k):
    return [(cx + (x - cx) * k, cy + (y - cy) * k) for x, y in polygon]


def shapes(tier, w, h, cx, cy):
    """The plate, and the ornaments of the tier, in picture pixels."""
    pw, ph = w * 0.56, h * 0.62
    left, right = cx - pw / 2, cx + pw / 2
    top, bottom = cy - ph / 2, cy + ph / 2
    cut = ph * 0.36
    plate = [(left, cy), (left + cut, top), (right - cut, top), (right, cy), (right - cut, bottom), (left + cut, bottom)]
    ornaments = []
    if tier >= 1:  # side wings, longer with the tier
        reach = w * (0.08 + 0.018 * min(tier, 10))
        for side in (-1, 1):
            edge = left if side < 0 else right
            tip = edge + side * reach
            ornaments.append([(edge - side * cut * 0.3, cy - ph * 0.30), (tip, cy - ph * 0.42),
                              (tip - side * reach * 0.35, cy), (tip, cy + ph * 0.30),
                              (edge - side * cut * 0.3, cy + ph * 0.22)])
    if tier >= 4:  # a point below
        ornaments.append([(cx - pw * 0.16, bottom - 2), (cx, min(h - 3.0, bottom + h * 0.16)), (cx + pw * 0.16, bottom - 2)])
    if tier >= 7:  # spikes above, three for the highest tiers
        count = 3 if tier >= 9 else 1
        for i in range(count):
            off = (i - (count - 1) / 2) * pw * 0.24
            ornaments.append([(cx + off - pw * 0.09, top + 2), (cx + off, max(3.0, top - h * 0.15)),
                              (cx + off + pw * 0.09, top + 2)])
    return plate, ornaments


def emblem(tier):
    w, h, fx, fy = SIZES[tier]
    cx, cy = fx * w, fy * h
    main, light, dark = (rgb(c) for c in COLORS[tier])
    plate, ornaments = shapes(tier, w, h, cx, cy)
    layers = []
    if ornaments:
        layers.append((coverage(ornaments, w, h), lambda y: mix(dark, main, 0.35)))
        inner_orn = [scaled(p, sum(x for x, _ in p) / len(p), sum(y for _, y in p) / len(p), 0.72) for p in ornaments]
        layers.append((coverage(inner_orn, w, h), lambda y: mix(main, light, 0.3 * (1 - y / h))))
    layers.append((coverage([plate], w, h), lambda y: dark))
    rim = 4.0 / (w * 0.56)
    layers.append((coverage([scaled(plate, cx, cy, 1 - 2 * rim)], w, h),
                   lambda y: mix(light, main, min(1.0, y / h * 1.6)) if y < cy else mix(main, dark, (y - cy) / h * 1.2)))
    sheen = [(x, y) for x, y in scaled(plate, cx, cy, 0.82) if y <= cy + 0.01]
    if len(sheen) >= 3:
        sheen_cov = coverage([sheen], w, h)
        layers.append(([[c * 0.35 for c in row] for row in sheen_cov], lambda y: light))
    pixels = bytearray()
    for y in range(h):
        pixels.append(0)
        for x in range(w):
            r = g = b = a = 0.0
            for cover, color in layers:
                c = min(1.0, cover[y][x])
                if c <= 0:
                    continue
                col = color(y + 0.5)
                # "over", straight alpha
                na = c + a * (1 - c)
                r = (col[0] * c + r * a * (1 - c)) / na
                g = (col[1] * c + g * a * (1 - c)) / na
                b = (col[2] * c + b * a * (1 - c)) / na
                a = na
            pixels += bytes((int(r + 0.5), int(g + 0.5), int(b + 0.5), int(a * 255 + 0.5)))
    return w, h, bytes(pixels)


def png(w, h, raw):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)
    head = struct.pack(">IIBBBBB", w, h, 8, 6, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", head) + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    for tier in range(11):
        w, h, raw = emblem(tier)
        with open(os.path.join(out, "nivel-%d.png" % tier), "wb") as f:
            f.write(png(w, h, raw))


if __name__ == "__main__":
    main()
