"""Zip64 fields for sizes past 4 GiB. A sparse file of zeros deflates to almost nothing, so
an entry of 4.5 GiB costs little disk; an archive whose offsets pass 4 GiB (stored data)
needs that much disk and runs only when FOLDCRATE_LARGE_TESTS=1."""

import os
import subprocess
import unittest
import zipfile
import zlib

from archiver_harness import ZIP, ArchiverTestCase, extra_fields, readers_accept

GIB = 1 << 30
LARGE = 4 * GIB + GIB // 2


def sparse_file(path, size):
    with open(path, "wb") as file:
        file.truncate(size)


def zero_crc(size):
    crc, block = 0, bytes(1 << 24)
    for _ in range(size // len(block)):
        crc = zlib.crc32(block, crc)
    return zlib.crc32(bytes(size % len(block)), crc)


class Zip64SizesTest(ArchiverTestCase):
    def check_large_entry(self, archive, name, size):
        readers_accept(self, archive)
        with zipfile.ZipFile(archive) as opened:
            info = opened.getinfo(name)
            self.assertEqual(info.file_size, size)
            self.assertEqual(info.CRC, zero_crc(size))
            self.assertIn(0x0001, extra_fields(info.extra))
            self.assertEqual(opened.read("after.txt"), b"after the large file")
        listing = subprocess.run(["7zz", "l", "-slt", "-ba", archive], capture_output=True,
                                 text=True, check=True).stdout
        self.assertIn(f"Size = {size}", listing)

    def test_entry_larger_than_4_gib(self):
        source = self.folder("large", {"after.txt": b"after the large file"})
        sparse_file(os.path.join(source, "zeros.bin"), LARGE)
        archive = self.compress(ZIP, "large", level=1)
        self.assertLess(os.path.getsize(archive), 64 << 20)
        self.check_large_entry(archive, "zeros.bin", LARGE)

    @unittest.skipUnless(os.environ.get("FOLDCRATE_LARGE_TESTS") == "1",
                         "writes 4.5 GiB; set FOLDCRATE_LARGE_TESTS=1")
    def test_offsets_past_4_gib(self):
        source = self.folder("stored", {"after.txt": b"after the large file"})
        sparse_file(os.path.join(source, "a zeros.bin"), LARGE)
        archive = self.compress(ZIP, "stored", level=0)
        self.assertGreater(os.path.getsize(archive), LARGE)
        self.check_large_entry(archive, "a zeros.bin", LARGE)
        with zipfile.ZipFile(archive) as opened:
            self.assertGreater(opened.getinfo("after.txt").header_offset, 4 * GIB)


if __name__ == "__main__":
    unittest.main()
