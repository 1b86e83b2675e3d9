"""Zip64 records appear when the entry count passes 65,535, and only then; an archive with
them can be updated in turn."""

import os
import struct
import unittest

from archiver_harness import SEVENZIP, ZIP, ArchiverTestCase, extra_fields, read_archive, readers_accept

ZIP64_END = b"PK\x06\x06"
ZIP64_LOCATOR = b"PK\x06\x07"
FILES = 65_600


def end_records(path):
    """(Zip64 end record present, entry count in the classic end record)."""
    with open(path, "rb") as file:
        file.seek(max(0, os.path.getsize(path) - 200))
        tail = file.read()
    end = tail.rindex(b"PK\x05\x06")
    has_zip64 = tail.find(ZIP64_END) != -1 and tail.find(ZIP64_LOCATOR) != -1
    return has_zip64, struct.unpack_from("<H", tail, end + 10)[0]


class Zip64EntriesTest(ArchiverTestCase):
    def test_small_archive_has_no_zip64_records(self):
        self.folder("small", {"a.txt": b"a" * 100, "b/c.txt": b"c"})
        archive = self.compress(ZIP, "small")
        self.assertEqual(end_records(archive), (False, 2))
        for name, info in read_archive(archive).items():
            self.assertNotIn(0x0001, extra_fields(info.extra), name)

    def test_more_than_65535_entries(self):
        source = self.folder("many")
        for index in range(FILES):
            folder = os.path.join(source, f"d{index // 1000:02}")
            if index % 1000 == 0:
                os.mkdir(folder)
            with open(os.path.join(folder, f"f{index}.txt"), "wb") as file:
                file.write(b"%d" % index)

        archive = self.compress(ZIP, "many", level=1)
        self.assertEqual(end_records(archive), (True, 0xFFFF))
        entries = read_archive(archive)
        self.assertEqual(len(entries), FILES)
        self.assertEqual(sum(1 for info in entries.values() if info.is_dir()), 0)
        readers_accept(self, archive)

        # An update reads the Zip64 end records back and keeps every unchanged entry.
        with open(os.path.join(source, "added.txt"), "wb") as file:
            file.write(b"one more")
        archive = self.compress(SEVENZIP, "many", level=1)
        entries = read_archive(archive)
        self.assertEqual(len(entries), FILES + 1 + FILES // 1000 + 1)
        self.assertIn("added.txt", entries)
        readers_accept(self, archive)


if __name__ == "__main__":
    unittest.main()
