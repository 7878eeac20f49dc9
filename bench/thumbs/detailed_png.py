"""Writes detailed PNG sources for the thumbnail benchmark: each picture of a list (the JPEG
corpus, whose DCT noise gives photo-like detail) saved as PNG by Pillow, whose encoder picks a
filter per row. On such content most rows come out Paeth-filtered, as photos saved as PNG and
many generators' files do; the libspng-written corpus is mostly Average-filtered. Prints the
share of rows per filter type.

usage: detailed_png.py --list FILE --out DIR
"""
import argparse
import collections
import multiprocessing
import os
import struct
import sys
import zlib

from PIL import Image

CHANNELS = {0: 1, 2: 3, 4: 2, 6: 4}


def row_filters(path):
    """The filter byte of every row of an 8-bit, non-interlaced PNG."""
    with open(path, "rb") as f:
        data = f.read()
    pos, idat, width, channels = 8, b"", 0, 0
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos : pos + 8])
        body = data[pos + 8 : pos + 8 + length]
        if kind == b"IHDR":
            width, colour = struct.unpack(">I", body[:4])[0], body[9]
            channels = CHANNELS[colour]
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
    raw = zlib.decompress(idat)
    stride = width * channels + 1
    return raw[::stride]


def convert(job):
    src, dst = job
    with Image.open(src) as im:
        im.convert("RGB").save(dst, "PNG")
    return dst, row_filters(dst)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--list", required=True)
    ap.add_argument("--out", required=True)
    args = ap.parse_args()
    os.makedirs(args.out, exist_ok=True)
    jobs = []
    for line in open(args.list, encoding="utf-8"):
        src = line.rstrip("\n")
        if src:
            name = os.path.splitext(os.path.basename(src))[0] + ".png"
            jobs.append((src, os.path.join(args.out, name)))
    counts = collections.Counter()
    with multiprocessing.Pool() as pool:
        for dst, filters in pool.imap_unordered(convert, jobs, chunksize=8):
            counts.update(filters)
            print(dst)
    total = sum(counts.values())
    names = ["none", "sub", "up", "average", "paeth"]
    share = " ".join(f"{names[k]} {100 * v / total:.0f}%" for k, v in sorted(counts.items()))
    print(f"rows by filter: {share}", file=sys.stderr)


if __name__ == "__main__":
    main()
