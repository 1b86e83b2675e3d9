"""A real tree of awkward names, empty files and folders, hidden files and a file larger
than the writer's buffers, compressed by both DLLs as the program calls them: every reader
sees the same names, bytes, attributes and times as on disk."""

import os
import random
import struct
import time
import unittest

from archiver_harness import (ARCHIVERS, SEVENZIP, ArchiverTestCase, check_archive,
                              extra_fields, read_contents, readers_accept, set_attributes)

KNOWN_TIME = 981173106  # 2001-02-03 04:05:06 UTC

TREE = {
    "readme.txt": b"plain ASCII\r\n" * 40,
    "empty.txt": b"",
    "empty folder": None,
    "nested/a/b/c/deep.txt": b"deep\n" * 1000,
    "with space/file name with spaces.txt": b"spaces",
    # The second bytes of these characters in code page 932 are 0x5C, a backslash.
    "表ソ能.txt": "表ソ能".encode("utf-8"),
    "表示/ソフト/能力.txt": b"trail bytes in every folder name",
    "日本語のファイル名.txt": "内容も日本語".encode("utf-8"),
    # Hangul and emoji are outside code page 932.
    "한국어 폴더/파일 😀.txt": b"outside the code page",
    "hidden.txt": b"hidden",
    "system.dat": b"hidden and system",
    "secret/inside.txt": b"in a hidden folder",
    ".dotfile": b"Wine shows dot files as hidden",
    # Larger than the writer's 1 MiB output buffer, so its header is patched on disk.
    "large/random.bin": random.Random(3).randbytes(1_300_000),
}


class TreeContentsTest(ArchiverTestCase):
    def setUp(self):
        super().setUp()
        self.source = self.folder("tree", TREE)
        set_attributes(os.path.join(self.source, "hidden.txt"), "hidden")
        set_attributes(os.path.join(self.source, "system.dat"), "hidden", "system")
        set_attributes(os.path.join(self.source, "secret"), "hidden")
        os.utime(os.path.join(self.source, "readme.txt"), (KNOWN_TIME, KNOWN_TIME))

    def test_every_reader_sees_the_tree(self):
        for label, archiver in ARCHIVERS.items():
            with self.subTest(archiver=label):
                archive = self.compress(archiver, "tree")
                entries = check_archive(self, archive, self.source,
                                        directory_entries=archiver == SEVENZIP)
                self.check_attributes(entries)
                self.check_times(entries)
                self.check_name_forms(entries)
                os.remove(archive)

    def test_file_longer_than_listed_is_archived_whole(self):
        # A file under /proc is listed as empty but reads as text, as a file does that grew
        # after the folder was listed; it sits between two files of the same batch.
        source = self.folder("growing", {"before.txt": b"b" * 300, "zz after.txt": b"a" * 300})
        os.symlink("/proc/version", os.path.join(source, "version.txt"))
        with open("/proc/version", "rb") as file:
            expected = file.read()
        for label, archiver in ARCHIVERS.items():
            with self.subTest(archiver=label):
                archive = self.compress(archiver, "growing")
                contents = read_contents(archive)
                self.assertEqual(contents["version.txt"], expected)
                self.assertEqual(contents["zz after.txt"], b"a" * 300)
                readers_accept(self, archive)
                os.remove(archive)

    def check_attributes(self, entries):
        hidden, system = 0x02, 0x04
        self.assertEqual(entries["hidden.txt"].external_attr & hidden, hidden)
        self.assertEqual(entries["system.dat"].external_attr & (hidden | system),
                         hidden | system)
        self.assertEqual(entries[".dotfile"].external_attr & hidden, hidden)
        self.assertEqual(entries["readme.txt"].external_attr & (hidden | system), 0)
        if "secret/" in entries:
            self.assertEqual(entries["secret/"].external_attr & 0x12, 0x12)

    def check_times(self, entries):
        for name, info in entries.items():
            timestamp = extra_fields(info.extra).get(0x5455)
            self.assertIsNotNone(timestamp, name)
            flags, seconds = struct.unpack_from("<BI", timestamp)
            self.assertEqual(flags & 1, 1, name)
            on_disk = int(os.stat(os.path.join(self.source, name)).st_mtime)
            self.assertEqual(seconds, on_disk, name)
            local = time.localtime(on_disk)
            self.assertEqual(info.date_time, (local.tm_year, local.tm_mon, local.tm_mday,
                                              local.tm_hour, local.tm_min,
                                              local.tm_sec // 2 * 2), name)
        self.assertEqual(struct.unpack_from("<I", extra_fields(
            entries["readme.txt"].extra)[0x5455], 1)[0], KNOWN_TIME)

    def check_name_forms(self, entries):
        # Code page 932 names carry the Unicode Path field; the others are flagged UTF-8.
        self.assertEqual(entries["表ソ能.txt"].flag_bits & 0x800, 0)
        self.assertIn(0x7075, extra_fields(entries["表ソ能.txt"].extra))
        self.assertEqual(entries["表示/ソフト/能力.txt"].orig_filename.encode("cp437"),
                         "表示/ソフト/能力.txt".encode("cp932"))
        self.assertEqual(entries["한국어 폴더/파일 😀.txt"].flag_bits & 0x800, 0x800)
        self.assertNotIn(0x7075, extra_fields(entries["readme.txt"].extra))


if __name__ == "__main__":
    unittest.main()
