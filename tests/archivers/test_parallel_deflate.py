"""Files larger than one chunk are deflated in pieces on several threads and joined into one
deflate stream: every reader gets the bytes back, and each entry stays within 1% of
deflating the whole file at once at the same level, unless the file repeats strings over
the chunks' borders."""

import os
import random
import unittest
import zlib

from archiver_harness import ZIP, ArchiverTestCase, check_archive, read_archive

CHUNK = 1024 * 1024


def text(size, seed):
    generator = random.Random(seed)
    words = ["".join(generator.choices("etaoinshrdlu", k=generator.randint(2, 9)))
             for _ in range(3000)]
    out = bytearray()
    while len(out) < size:
        out += (" ".join(generator.choices(words, k=12)) + ".\n").encode()
    return bytes(out[:size])


def log(size, seed):
    generator = random.Random(seed)
    out = bytearray()
    while len(out) < size:
        out += (f"2026-12-{generator.randint(1, 28):02} {generator.randint(0, 86399):05} "
                f"{generator.choice(['INFO', 'WARN', 'ERROR'])} request="
                f"{generator.getrandbits(32):08x} took={generator.randint(0, 5000)}ms\n").encode()
    return bytes(out[:size])


TREE = {
    "book.txt": text(3 * 1024 * 1024 + 123, 1),
    "server.log": log(2 * 1024 * 1024, 2),
    # At the chunk size exactly, and one byte past it: the last chunk is found by reading on.
    "exact.txt": text(CHUNK, 3),
    "one more.txt": text(CHUNK + 1, 4),
    # Chunks that deflate cannot shrink are stored within the deflate stream, before and
    # after deflated ones; noise repeated within the window is no such chunk.
    "noise.bin": random.Random(5).randbytes(CHUNK * 3),
    "half noise.bin": random.Random(7).randbytes(CHUNK) + text(CHUNK + 999, 8),
    "repeated noise.bin": random.Random(9).randbytes(16 * 1024) * 128,
    "small.txt": text(5000, 6),
}


def whole_file_size(data, level):
    compressor = zlib.compressobj(level, zlib.DEFLATED, -15)
    return len(compressor.compress(data) + compressor.flush())


class ParallelDeflateTest(ArchiverTestCase):
    def test_chunked_entries_round_trip_within_one_percent(self):
        source = self.folder("chunked", TREE)
        for level in range(1, 10):
            with self.subTest(level=level):
                archive = self.compress(ZIP, "chunked", level)
                check_archive(self, archive, source, directory_entries=False)
                for name, info in read_archive(archive).items():
                    whole = whole_file_size(TREE[name], level)
                    if name == "repeated noise.bin":
                        # A chunk is deflated without the one before it, so each states the
                        # 16 KiB block anew; still deflated, not stored.
                        self.assertLessEqual(info.compress_size, whole * 2, name)
                    else:
                        self.assertLessEqual(info.compress_size, whole * 1.01 + 64, name)
                os.remove(archive)


if __name__ == "__main__":
    unittest.main()
