"""Every compression level, 0 to 9, through both command lines: level 0 stores, 1-9
deflate, and every reader gets the original bytes back."""

import os
import random
import unittest
import zipfile

from archiver_harness import ARCHIVERS, SEVENZIP, ArchiverTestCase, check_archive, read_archive


def text_corpus():
    words = ["圧縮", "folder", "archive", "データ", "level", "deflate", "テスト", "0123"]
    generator = random.Random(9)
    return " ".join(generator.choice(words) for _ in range(60_000)).encode("utf-8")


TREE = {
    "corpus.txt": text_corpus(),
    "sub/small.txt": b"small",
    "sub/empty.txt": b"",
    "sub/noise.bin": random.Random(4).randbytes(40_000),
}

# Bits 1-2 of the general-purpose flags, which tell readers how hard deflate tried.
DEFLATE_EFFORT = {1: 0x6, 2: 0x4, 8: 0x2, 9: 0x2}


class LevelsTest(ArchiverTestCase):
    def test_each_level_round_trips(self):
        source = self.folder("levels", TREE)
        for label, archiver in ARCHIVERS.items():
            sizes = {}
            for level in range(10):
                with self.subTest(archiver=label, level=level):
                    archive = self.compress(archiver, "levels", level)
                    entries = check_archive(self, archive, source,
                                            directory_entries=archiver == SEVENZIP)
                    for name, info in entries.items():
                        # Files that deflate cannot shrink (tiny, noise, empty) are stored.
                        deflated = level > 0 and name == "corpus.txt"
                        self.assertEqual(info.compress_type,
                                         zipfile.ZIP_DEFLATED if deflated else zipfile.ZIP_STORED,
                                         name)
                        if deflated:
                            self.assertEqual(info.flag_bits & 0x6, DEFLATE_EFFORT.get(level, 0))
                    sizes[level] = entries["corpus.txt"].compress_size
                    os.remove(archive)
            self.assertEqual(sizes[0], len(TREE["corpus.txt"]))
            self.assertLess(sizes[9], sizes[1])
            self.assertLess(sizes[1], sizes[0] // 2)


if __name__ == "__main__":
    unittest.main()
