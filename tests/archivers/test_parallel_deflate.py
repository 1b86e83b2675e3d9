"""Files larger than one chunk are deflated in pieces on several threads and joined into one
deflate stream: every reader gets the bytes back, and each entry stays within 1% of
deflating the whole file at once at the same level, unless the file repeats strings over
the chunks' borders."""

import os
import random
import struct
import subprocess
import unittest
import zlib

from archiver_harness import (BUILD_DIR, WINE_RUN, ZIP, ArchiverTestCase, check_archive,
                              read_archive, windows_path, word_text)

CHUNK = 1024 * 1024


def log(size, seed):
    generator = random.Random(seed)
    out = bytearray()
    while len(out) < size:
        out += (f"2026-12-{generator.randint(1, 28):02} {generator.randint(0, 86399):05} "
                f"{generator.choice(['INFO', 'WARN', 'ERROR'])} request="
                f"{generator.getrandbits(32):08x} took={generator.randint(0, 5000)}ms\n").encode()
    return bytes(out[:size])


TREE = {
    "book.txt": word_text(3 * 1024 * 1024 + 123, 1),
    "server.log": log(2 * 1024 * 1024, 2),
    # At the chunk size exactly, and one byte past it: the last chunk is found by reading on.
    "exact.txt": word_text(CHUNK, 3),
    "one more.txt": word_text(CHUNK + 1, 4),
    # Chunks that deflate cannot shrink are stored within the deflate stream, before and
    # after deflated ones; noise repeated within the window is no such chunk.
    "noise.bin": random.Random(5).randbytes(CHUNK * 3),
    "half noise.bin": random.Random(7).randbytes(CHUNK) + word_text(CHUNK + 999, 8),
    "repeated noise.bin": random.Random(9).randbytes(16 * 1024) * 128,
    "small.txt": word_text(5000, 6),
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


    def test_entries_are_the_pieces_deflated_alone_whatever_the_threads(self):
        # The archive's threads take the pieces in any order; the same pieces deflated one by
        # one on one thread, the last first, give the same bytes, and so does a second run.
        # Text with noise inside a piece: the blocks after the noise move where a piece is cut
        # out of its stream with the bytes before it.
        noise = random.Random(11).randbytes(300 * 1024)
        mixed = word_text(CHUNK + 500 * 1024, 12) + noise + word_text(CHUNK, 13) + noise[:999]
        tree = {"mixed.txt": mixed, "book.txt": TREE["book.txt"]}
        source = self.folder("pieces", tree)
        tool = os.path.join(BUILD_DIR, "bin", "join_streams.exe")
        for level in (1, 6, 9):
            with self.subTest(level=level):
                runs = []
                for _ in range(2):
                    archive = self.compress(ZIP, "pieces", level)
                    check_archive(self, archive, source, directory_entries=False)
                    runs.append(entry_streams(archive))
                    os.remove(archive)
                # Only the times of last access, in the entries' extra fields, may differ.
                self.assertEqual(runs[0], runs[1])
                for name, stream in runs[0].items():
                    alone = os.path.join(self.parent, f"{name}.deflated")
                    done = subprocess.run([WINE_RUN, tool, "pieces", str(level),
                                           windows_path(os.path.join(source, name)), windows_path(alone)],
                                          capture_output=True)
                    self.assertEqual(done.returncode, 0, done.stderr.decode(errors="replace"))
                    with open(alone, "rb") as file:
                        self.assertEqual(stream, file.read(), name)
                    os.remove(alone)
                    self.assertEqual(zlib.decompress(stream, -15), tree[name], name)


def entry_streams(archive):
    """Each entry's data as it lies after its local header: fixed fields, name, extra."""
    with open(archive, "rb") as file:
        data = file.read()
    streams = {}
    for name, info in read_archive(archive).items():
        name_length, extra_length = struct.unpack_from("<HH", data, info.header_offset + 26)
        start = info.header_offset + 30 + name_length + extra_length
        streams[name] = data[start:start + info.compress_size]
    return streams


if __name__ == "__main__":
    unittest.main()
