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

    def test_a_higher_level_never_gives_an_entry_more_bytes(self):
        # Small text files of the kind a document folder holds, from 200 bytes to 16 KiB; on
        # some of them the deflate engine's higher levels come out larger than its level 1.
        generator = random.Random(23)
        letters = "etaoinshrdlucmfwypvbgkjqxz"
        words = sorted({"".join(generator.choices(letters, k=generator.randint(2, 9)))
                        for _ in range(3000)})
        tree = {}
        for number in range(240):
            size = generator.choice([200, 700, 1500, 4096, 9000, 16_384])
            lines, total = [], 0
            while total < size:
                line = " ".join(generator.choices(words, k=generator.randint(5, 14))) + ".\n"
                lines.append(line)
                total += len(line)
            tree[f"notes/note{number:03d}.txt"] = "".join(lines)[:size].encode("ascii")
        source = self.folder("notes", tree)
        for label, archiver in ARCHIVERS.items():
            sizes = {}
            for level in (1, 2, 6, 9):
                archive = self.compress(archiver, "notes", level)
                sizes[level] = {name: info.compress_size
                                for name, info in read_archive(archive).items()
                                if not info.is_dir()}
                os.remove(archive)
            for level in (2, 6, 9):
                with self.subTest(archiver=label, level=level):
                    larger = {name: (sizes[level][name], sizes[1][name])
                              for name in sizes[1] if sizes[level][name] > sizes[1][name]}
                    self.assertEqual(larger, {})
            for name, size in sizes[1].items():
                self.assertLessEqual(size, len(tree[name]), name)


if __name__ == "__main__":
    unittest.main()
