"""A file far larger than any buffer of the writer is streamed: it round-trips through
every reader, and the archiver's peak memory stays far below the file's size."""

import hashlib
import os
import random
import unittest
import zipfile

from archiver_harness import ARCHIVERS, COMMANDS, ArchiverTestCase, call, readers_accept

SIZE = 160 * 1024 * 1024
PEAK_LIMIT = 64 * 1024 * 1024


def write_large_file(path):
    """Mostly zeros (quick to deflate) with a megabyte of noise every 16 MiB."""
    generator = random.Random(11)
    digest = hashlib.sha256()
    with open(path, "wb") as file:
        for block in range(SIZE // (1024 * 1024)):
            data = generator.randbytes(1 << 20) if block % 16 == 3 else bytes(1 << 20)
            file.write(data)
            digest.update(data)
    return digest.hexdigest()


class LargeFileTest(ArchiverTestCase):
    def test_large_file_is_streamed(self):
        source = self.folder("large", {"small.txt": b"beside it"})
        expected = write_large_file(os.path.join(source, "big.bin"))
        for label, archiver in ARCHIVERS.items():
            with self.subTest(archiver=label):
                outcome = call(archiver, source, COMMANDS[archiver](1, "large"))
                self.assertEqual(outcome.code, 0, outcome.output)
                self.assertLess(outcome.peak_private_bytes, PEAK_LIMIT)
                archive = self.archive_path("large")
                readers_accept(self, archive)
                with zipfile.ZipFile(archive) as opened:
                    digest = hashlib.sha256()
                    with opened.open("big.bin") as entry:
                        for piece in iter(lambda: entry.read(1 << 20), b""):
                            digest.update(piece)
                    self.assertEqual(digest.hexdigest(), expected)
                    self.assertLess(opened.getinfo("big.bin").compress_size, SIZE // 10)
                os.remove(archive)


if __name__ == "__main__":
    unittest.main()
