"""Reference for the metadata-reader benchmark, run with Debian's /usr/bin/python3 (Pillow).

  pillow_ref.py make DIR COUNT   writes COUNT PNGs (tEXt `parameters`) and COUNT WebPs (EXIF
                                 UserComment, "UNICODE\\0" + UTF-16) of 512x512 noise to DIR
  pillow_ref.py time DIR         times Image.open(p).info on them; prints "<kind> <us per file>"
"""
import os
import random
import struct
import sys
import time

from PIL import Image, PngImagePlugin

SIZE = 512
# Repetitions of the whole set; the best one counts (files are in the page cache after the first).
ROUNDS = 5


def infotext(i):
    return (
        f"masterpiece, best quality, a lighthouse on a cliff at dusk, picture {i}, "
        "dramatic clouds, <lora:detail_tweaker:0.6>\n"
        "Negative prompt: lowres, blurry, jpeg artifacts, watermark\n"
        f"Steps: 28, Sampler: DPM++ 2M, Schedule type: Karras, CFG scale: 7, Seed: {1000 + i}, "
        "Size: 512x512, Model hash: 15012c538f, Model: realisticVisionV51_v51VAE, "
        "Denoising strength: 0.45, Hires upscale: 2, Hires upscaler: 4x-UltraSharp, Version: v1.9.4"
    )


def exif_user_comment(text):
    """A big-endian TIFF block: IFD0 -> Exif IFD -> UserComment, as the web UI writes it."""
    comment = b"UNICODE\0" + text.encode("utf-16-be")
    header = b"MM\0*" + struct.pack(">I", 8)
    ifd0 = struct.pack(">H", 1) + struct.pack(">HHII", 0x8769, 4, 1, 26) + struct.pack(">I", 0)
    exif_ifd = struct.pack(">H", 1) + struct.pack(">HHII", 0x9286, 7, len(comment), 44)
    exif_ifd += struct.pack(">I", 0)
    return header + ifd0 + exif_ifd + comment


def make(folder, count):
    rng = random.Random(7)
    for i in range(count):
        pixels = bytes(rng.getrandbits(8) for _ in range(64 * 64 * 3))
        im = Image.frombytes("RGB", (64, 64), pixels).resize((SIZE, SIZE), Image.BILINEAR)
        info = PngImagePlugin.PngInfo()
        info.add_text("parameters", infotext(i))
        im.save(os.path.join(folder, f"p{i:04}.png"), pnginfo=info, compress_level=1)
        im.save(os.path.join(folder, f"w{i:04}.webp"), "WEBP", quality=80,
                exif=exif_user_comment(infotext(i)))


def time_kind(paths):
    best = float("inf")
    for _ in range(ROUNDS):
        start = time.perf_counter()
        for p in paths:
            with Image.open(p) as im:
                info = im.info
                if not info:
                    sys.exit(f"no metadata read from {p}")
        best = min(best, time.perf_counter() - start)
    return best / len(paths) * 1e6


def main():
    if len(sys.argv) == 4 and sys.argv[1] == "make":
        make(sys.argv[2], int(sys.argv[3]))
    elif len(sys.argv) == 3 and sys.argv[1] == "time":
        folder = sys.argv[2]
        names = sorted(os.listdir(folder))
        for kind, ext in (("png", ".png"), ("webp", ".webp")):
            paths = [os.path.join(folder, n) for n in names if n.endswith(ext)]
            print(f"{kind} {time_kind(paths):.2f}")
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main()
