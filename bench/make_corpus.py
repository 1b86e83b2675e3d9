#!/usr/bin/env python3
"""Generates the benchmark corpus: the same bytes on every run (fixed seed).

    make_corpus.py mixed DIR       several folders of mixed files, about 1 GB in all
    make_corpus.py large DIR       large compressible files joined from this machine's own
                                   C headers, Python sources and programs, about 320 MB
    make_corpus.py folders DIR N [FILES]
                                   N small folders of FILES small files each (one unless told)
    make_corpus.py files DIR N     one folder of N small files, 1,000 to a subfolder

A corpus already complete in DIR (its stamp matches) is left as it is.
"""
import os
import random
import sys

SEED = 20261222
MIB = 1 << 20


def vocabulary(rng, count=6000):
    letters = "etaoinshrdlcumwfgypbvkjxqz"
    weights = [12, 9, 8, 8, 7, 7, 6, 6, 6, 4, 4, 3, 3, 2, 2, 2, 2, 2, 2, 1, 1, 1, 1, 1, 1, 1]
    words = set()
    while len(words) < count:
        words.add("".join(rng.choices(letters, weights, k=rng.randint(2, 10))))
    return sorted(words)


class Writer:
    def __init__(self, seed):
        self.rng = random.Random(seed)
        self.words = vocabulary(self.rng)

    def text(self, size):
        out, total = [], 0
        while total < size:
            words = self.rng.choices(self.words, k=self.rng.randint(6, 16))
            line = " ".join(words).capitalize() + ".\n"
            out.append(line)
            total += len(line)
        return "".join(out).encode()[:size]

    def source(self, size):
        rng, out, total = self.rng, [], 0
        names = self.rng.sample(self.words, 200)
        while total < size:
            fn, a, b = rng.choice(names), rng.choice(names), rng.choice(names)
            block = (
                f"static int {fn}_{rng.randint(0, 999)}(int {a}, const char* {b}) {{\n"
                f"    if ({a} > {rng.randint(0, 4096)}) {{\n"
                f"        return {fn}({b}, {a} - {rng.randint(1, 9)});\n"
                f"    }}\n"
                f"    /* {' '.join(rng.choices(self.words, k=8))} */\n"
                f"    return {a} * {rng.randint(2, 64)} + strlen({b});\n"
                f"}}\n\n"
            )
            out.append(block)
            total += len(block)
        return "".join(out).encode()[:size]

    def log(self, size):
        rng, out, total = self.rng, [], 0
        levels = ["INFO", "WARN", "DEBUG", "ERROR"]
        while total < size:
            line = (
                f"2026-12-{rng.randint(1, 28):02d} {rng.randint(0, 23):02d}:{rng.randint(0, 59):02d}:"
                f"{rng.randint(0, 59):02d}.{rng.randint(0, 999):03d} {rng.choice(levels)} "
                f"[{rng.choice(self.words)}] request={rng.randint(0, 1 << 32):08x} "
                f"took={rng.randint(0, 5000)}ms {' '.join(rng.choices(self.words, k=5))}\n"
            )
            out.append(line)
            total += len(line)
        return "".join(out).encode()[:size]

    def noise(self, size):
        return self.rng.randbytes(size)

    def mixed(self, size):
        parts, total = [], 0
        while total < size:
            n = self.rng.randint(64 << 10, 4 * MIB)
            kind = self.rng.random()
            part = self.noise(n) if kind < 0.3 else self.text(n) if kind < 0.7 else self.log(n)
            parts.append(part)
            total += n
        return b"".join(parts)[:size]


def write_file(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def write_large(path, size, make):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        written = 0
        while written < size:
            block = make(min(8 * MIB, size - written))
            f.write(block)
            written += len(block)


def mixed_corpus(root):
    w = Writer(SEED)
    rng = w.rng
    for i in range(400):
        write_file(f"{root}/documents/chapter{i // 40:02d}/doc{i:04d}.txt", w.text(rng.randint(8 << 10, 600 << 10)))
    for i in range(6000):
        write_file(f"{root}/sources/module{i // 200:02d}/unit{i:05d}.c", w.source(rng.randint(1 << 10, 40 << 10)))
    for i in range(40):
        write_file(f"{root}/media/clip{i:03d}.bin", w.noise(rng.randint(1 * MIB, 6 * MIB)))
    write_large(f"{root}/large/manual.txt", 200 * MIB, w.text)
    write_large(f"{root}/large/server.log", 200 * MIB, w.log)
    write_large(f"{root}/large/disk.img", 200 * MIB, w.mixed)
    for i in range(20000):
        write_file(f"{root}/small/set{i // 1000:02d}/note{i:05d}.txt", w.text(rng.randint(100, 2000)))


# Where the large corpus takes its files from, in name order, and how much of each kind.
LARGE_SOURCES = {
    "text/headers.txt": (["/usr/include", "/usr/share/mingw-w64/include"], (".h",), 160 * MIB),
    "text/python.txt": (["/usr/lib/python3"] + sorted(
        os.path.join("/usr/lib", d) for d in os.listdir("/usr/lib") if d.startswith("python3.")),
        (".py",), 40 * MIB),
    "binaries/programs.bin": (["/usr/lib/x86_64-linux-gnu", "/usr/lib/i386-linux-gnu", "/usr/bin"],
                              (".so", ".a", ""), 120 * MIB),
}


def joined_files(folders, endings, limit):
    """Regular files under `folders` (links not followed) whose names end in one of `endings`
    (or, for "", that are executable), in name order, joined up to `limit` bytes."""
    for folder in folders:
        for dirpath, dirnames, names in os.walk(folder):
            dirnames.sort()
            for name in sorted(names):
                path = os.path.join(dirpath, name)
                if os.path.islink(path) or not os.path.isfile(path):
                    continue
                if not (name.endswith(tuple(e for e in endings if e)) or
                        ("" in endings and os.access(path, os.X_OK) and "." not in name)):
                    continue
                try:
                    with open(path, "rb") as f:
                        data = f.read(limit)
                except OSError:
                    continue
                limit -= len(data)
                yield data
                if limit <= 0:
                    return


def large_corpus(root):
    for name, (folders, endings, limit) in LARGE_SOURCES.items():
        path = os.path.join(root, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            for data in joined_files(folders, endings, limit):
                f.write(data)


def folders_corpus(root, count, files=1):
    w = Writer(SEED + count)
    for i in range(count):
        write_file(f"{root}/folder{i:05d}/readme.txt", w.text(200))
        for j in range(1, files):
            write_file(f"{root}/folder{i:05d}/note{j}.txt", w.text(300))


def files_corpus(root, count):
    w = Writer(SEED + count)
    rng = w.rng
    for i in range(count):
        write_file(f"{root}/files/set{i // 1000:04d}/note{i:07d}.txt", w.text(rng.randint(100, 2000)))


def main():
    kind, root = sys.argv[1], sys.argv[2]
    stamp_text = " ".join([kind, str(SEED)] + sys.argv[3:])
    stamp = root + ".stamp"
    if os.path.exists(stamp) and open(stamp).read() == stamp_text:
        return
    if os.path.exists(root):
        import shutil
        shutil.rmtree(root)
    if kind == "mixed":
        mixed_corpus(root)
    elif kind == "large":
        large_corpus(root)
    elif kind == "files":
        files_corpus(root, int(sys.argv[3]))
    else:
        folders_corpus(root, int(sys.argv[3]), int(sys.argv[4]) if len(sys.argv) > 4 else 1)
    with open(stamp, "w") as f:
        f.write(stamp_text)


if __name__ == "__main__":
    main()
