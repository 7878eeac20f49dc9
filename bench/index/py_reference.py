#!/usr/bin/env python3
"""Single-process reference indexer for the index benchmark.

Walks a library, reads each picture's generation text with Pillow (PNG text chunks, EXIF
UserComment of JPEG and WebP), derives the same tags as the server (model, sampler, size,
upscaler, LoRA and LyCORIS names, prompt entries) and writes them with sqlite3 into a database
of the server's schema, copied from SCHEMA_DB. Prints "pictures N" and "seconds S".

    py_reference.py LIBRARY SCHEMA_DB OUT_DB
"""
import os
import re
import sqlite3
import sys
import time

from PIL import Image

BATCH = 2000
EXTENSIONS = {".png", ".jpg", ".jpeg", ".webp", ".gif", ".bmp"}
WEIGHT = re.compile(r":\s*[-+]?[0-9.]*[0-9][0-9.]*\s*(?=[)\]]|$)")
NETWORK = re.compile(r"<([^<>]*)>")
BREAK = re.compile(r"(?:(?<=\s)|^)BREAK(?=\s|$)")
PARAM_TAGS = {"Model": "Model", "Sampler": "Sampler", "Size": "size",
              "Postprocess upscaler": "Postprocess upscaler",
              "Postprocess upscale by": "Postprocess upscale by"}


def user_comment(raw):
    if raw is None:
        return ""
    if isinstance(raw, str):
        return raw
    body = raw[8:] if raw[:8] in (b"UNICODE\0", b"ASCII\0\0\0") else raw
    if raw[:8] != b"UNICODE\0":
        return body.decode("utf-8", "replace")
    big = len(body) > 1 and body[0] == 0
    return body.decode("utf-16-be" if big else "utf-16-le", "replace")


def read_info(path):
    with Image.open(path) as im:
        if im.format == "PNG":
            return im.size, im.info.get("parameters", "")
        exif = im.getexif()
        return im.size, user_comment(exif.get_ifd(0x8769).get(0x9286))


def parse_params(line):
    out, i, n = {}, 0, len(line)
    while i < n:
        while i < n and line[i] in " ,":
            i += 1
        colon = line.find(":", i)
        if colon < 0:
            break
        key = line[i:colon].strip()
        i = colon + 1
        while i < n and line[i] == " ":
            i += 1
        if i < n and line[i] == '"':
            j, value = i + 1, []
            while j < n and line[j] != '"':
                if line[j] == "\\" and j + 1 < n:
                    j += 1
                value.append(line[j])
                j += 1
            comma = line.find(",", j)
            i = n if comma < 0 else comma + 1
            value = "".join(value)
        else:
            comma = line.find(",", i)
            comma = n if comma < 0 else comma
            value = line[i:comma].strip()
            i = comma + 1
        if key:
            out.setdefault(key, value)
    return out


def clean(entry):
    out, i = [], 0
    entry = WEIGHT.sub("", entry)
    while i < len(entry):
        c = entry[i]
        if c == "\\" and i + 1 < len(entry):
            out.append(entry[i + 1])
            i += 2
            continue
        if c not in "()[]{}":
            out.append(c)
        i += 1
    return " ".join("".join(out).split())


def derive_tags(text):
    lines = text.split("\n")
    params_at = max((i for i, l in enumerate(lines) if l.startswith("Steps: ")), default=len(lines))
    tags = set()
    if params_at < len(lines):
        params = parse_params(lines[params_at])
        for key, kind in PARAM_TAGS.items():
            if params.get(key):
                tags.add((kind, params[key]))
    positive = []
    for line in lines[:params_at]:
        if line.startswith("Negative prompt:"):
            break
        positive.append(line)
    prompt = "\n".join(positive)
    for inner in NETWORK.findall(prompt):
        kind, _, rest = inner.partition(":")
        name = rest.split(":")[0].strip()
        if kind.strip() in ("lora", "lyco") and name:
            tags.add((kind.strip(), name))
    prompt = NETWORK.sub(",", prompt)
    for piece in re.split(r"[,\n]", BREAK.sub(",", prompt)):
        entry = clean(piece)
        if entry and len(entry) <= 512:
            tags.add(("pos", entry))
    return tags


def main():
    library, schema_db, out_db = sys.argv[1:4]
    for suffix in ("", "-wal", "-shm"):
        if os.path.exists(out_db + suffix):
            os.remove(out_db + suffix)
    source = sqlite3.connect(schema_db)
    # FTS5 makes the shadow tables of its own tables.
    shadows = {name + suffix for (name,) in source.execute(
        "SELECT name FROM sqlite_master WHERE sql LIKE 'CREATE VIRTUAL TABLE%'")
        for suffix in ("_data", "_idx", "_docsize", "_config", "_content")}
    # SQLite makes its own tables (sqlite_sequence for AUTOINCREMENT) as the schema needs them.
    schema = [(sql,) for name, sql in source.execute(
        "SELECT name, sql FROM sqlite_master WHERE sql IS NOT NULL ORDER BY rowid")
        if name not in shadows and not name.startswith("sqlite_")]
    shards = source.execute(
        "SELECT count(*) FROM sqlite_master WHERE name LIKE 'image^_fts^_%' ESCAPE '^' "
        "AND sql LIKE 'CREATE VIRTUAL TABLE%'").fetchone()[0]
    db = sqlite3.connect(out_db, isolation_level=None)
    db.execute("PRAGMA journal_mode=WAL")
    db.execute("PRAGMA synchronous=NORMAL")
    for (sql,) in schema:
        db.execute(sql)

    start = time.perf_counter()
    tag_ids, folder_ids, counts, done = {}, {}, {}, 0
    db.execute("BEGIN")
    for folder, _dirs, files in os.walk(library):
        for name in files:
            if os.path.splitext(name)[1].lower() not in EXTENSIONS:
                continue
            path = os.path.join(folder, name)
            try:
                st = os.stat(path)
                (width, height), text = read_info(path)
            except OSError:
                continue
            except Exception:  # broken picture: indexed without tags
                (width, height), text = (0, 0), ""
            if folder not in folder_ids:
                folder_ids[folder] = db.execute(
                    "INSERT INTO folder(path) VALUES (?)", (folder,)).lastrowid
            image = db.execute(
                "INSERT INTO image(path, folder_id, name, bytes, mtime_ns, btime_ns, width, height, "
                "exif) VALUES (?,?,?,?,?,?,?,?,?)",
                (path, folder_ids[folder], name, st.st_size, st.st_mtime_ns, st.st_ctime_ns,
                 width, height, text)).lastrowid
            links = []
            for tag in derive_tags(text):
                tid = tag_ids.get(tag)
                if tid is None:
                    tid = db.execute("INSERT INTO tag(type, name) VALUES (?, ?)", tag).lastrowid
                    tag_ids[tag] = tid
                counts[tid] = counts.get(tid, 0) + 1
                links.append((image, tid))
            db.executemany("INSERT INTO image_tag(image_id, tag_id) VALUES (?, ?)", links)
            done += 1
            if done % BATCH == 0:
                db.execute("COMMIT")
                db.execute("BEGIN")
    db.executemany("UPDATE tag SET count = ? WHERE id = ?", [(c, t) for t, c in counts.items()])
    # The trigram index, one statement per table (a picture's text goes to table id % shards).
    for k in range(shards):
        db.execute(f"INSERT INTO image_fts_{k}(rowid, body) SELECT p.id, i.body FROM fts_pending p "
                   f"JOIN image i ON i.id = p.id WHERE p.id % {shards} = {k}")
    db.execute("DELETE FROM fts_pending")
    db.execute("COMMIT")
    print(f"pictures {done}")
    print(f"seconds {time.perf_counter() - start:.2f}")


if __name__ == "__main__":
    main()
