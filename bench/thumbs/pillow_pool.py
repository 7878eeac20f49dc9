"""The reference for the thumbnail benchmark: a Pillow process pool making 512 px JPEG thumbnails
(quality 85) of the same files the server gets, printing pictures per second, the mean thumbnail size in KB and the CPU milliseconds per picture
(the workers' own time, steadier than the rate on a busy machine). JPEG sources are
opened in draft mode, so libjpeg scales them in the decoder (1/2, 1/4 or 1/8) as the server does.

usage: pillow_pool.py --list FILE [--procs N] [--size 512]
"""
import argparse
import io
import multiprocessing
import time

from PIL import Image

SIZE = 512


def thumb(path):
    cpu = time.process_time()
    size = encode(path)
    return size, time.process_time() - cpu


def encode(path):
    with Image.open(path) as im:
        if im.format == "JPEG":
            im.draft("RGB", (SIZE, SIZE))
        im.thumbnail((SIZE, SIZE))
        if im.mode not in ("RGB", "L"):
            im = im.convert("RGB")
        out = io.BytesIO()
        im.save(out, "JPEG", quality=85)
        return len(out.getvalue())


def init(size):
    global SIZE
    SIZE = size


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--list", required=True)
    ap.add_argument("--procs", type=int, default=multiprocessing.cpu_count())
    ap.add_argument("--size", type=int, default=512)
    args = ap.parse_args()
    paths = [line.rstrip("\n") for line in open(args.list, encoding="utf-8") if line.strip()]
    with multiprocessing.Pool(args.procs, initializer=init, initargs=(args.size,)) as pool:
        pool.map(thumb, paths[: args.procs * 2])  # warm the workers' imports and caches
        start = time.perf_counter()
        results = pool.map(thumb, paths, chunksize=4)
        elapsed = time.perf_counter() - start
    total = sum(size for size, _ in results)
    cpu_ms = 1000 * sum(cpu for _, cpu in results) / len(paths)
    print(f"{len(paths) / elapsed:.1f} {total / len(paths) / 1024:.1f} {cpu_ms:.2f}")


if __name__ == "__main__":
    main()
