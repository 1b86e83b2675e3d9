"""Every entry an update takes over from the existing archive is checked first: its data is
decompressed and its CRC-32 and sizes compared with its records. A damaged entry kept for an
unchanged file is compressed again from that file, and the output names it; a damaged entry
that no file replaces refuses the update with 3, the archive left byte for byte as it was.
An entry of an unchanged file is kept only where it is checked or must not be touched: one of
another method, or with flags readers refuse, is compressed again from its file; an encrypted
one is kept byte for byte. Entries no file replaces that this writer cannot decompress (other
methods, encrypted) are kept as they are. An encrypted entry that a file replaces is named
in the output, as its protection is gone."""

import io
import os
import struct
import subprocess
import unittest
import zipfile
import zlib

from archiver_harness import (ARCHIVERS, COMMANDS, RESULT_BAD_ARCHIVE, SEVENZIP, ArchiverTestCase,
                              call, read_contents, readers_accept)

TEXT = b"".join(b"line %05d of a text that deflate shrinks well\n" % i for i in range(400))
ON_DISK = {"new.txt": b"a file on disk"}
OLD_TIME = 1_600_000_000


def entry_places(data, name):
    """(local header offset, data offset, central record offset) of the named entry."""
    with zipfile.ZipFile(io.BytesIO(data)) as archive:
        info = archive.getinfo(name)
        record = archive.start_dir
    local = info.header_offset
    # The local header's own name and extra lengths give where the data starts.
    name_size, extra_size = struct.unpack_from("<HH", data, local + 26)
    while True:
        lengths = struct.unpack_from("<HHH", data, record + 28)
        if data[record + 46:record + 46 + lengths[0]] == name.encode():
            return local, local + 30 + name_size + extra_size, record
        record += 46 + sum(lengths)


def patched(data, name, crc=None, compressed=None, uncompressed=None, flip=None, byte=None):
    """The archive with the named entry's CRC or sizes changed in both its headers, a bit of its
    data flipped or one byte of it replaced."""
    out = bytearray(data)
    local, start, central = entry_places(data, name)
    for field, value in ((14, crc), (18, compressed), (22, uncompressed)):
        if value is not None:
            struct.pack_into("<I", out, local + field, value)
            struct.pack_into("<I", out, central + field + 2, value)
    if flip is not None:
        out[start + flip] ^= 0x10
    if byte is not None:
        out[start + byte[0]] = byte[1]
    return bytes(out)


def with_fields(data, name, method=None, flags=0, local_flags=0):
    """The archive with the named entry's method changed and `flags` set in both its headers,
    and `local_flags` set in its local header only."""
    out = bytearray(data)
    local, _, central = entry_places(data, name)
    if method is not None:
        struct.pack_into("<H", out, local + 8, method)
        struct.pack_into("<H", out, central + 10, method)
    struct.pack_into("<H", out, local + 6, struct.unpack_from("<H", data, local + 6)[0] | flags |
                     local_flags)
    struct.pack_into("<H", out, central + 8, struct.unpack_from("<H", data, central + 8)[0] | flags)
    return bytes(out)


def made_by_zipfile(entries):
    """name -> (data, compression) written by Python's zipfile."""
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w") as archive:
        for name, (data, method) in entries.items():
            archive.writestr(zipfile.ZipInfo(name, (2020, 1, 1, 0, 0, 0)), data, method)
    return buffer.getvalue()


def other_method(name, payload):
    """One entry of method 12 (bzip2), whose data this writer does not decompress."""
    local = struct.pack("<IHHHHHIIIHH", 0x04034B50, 46, 0, 12, 0, 0x5021, zlib.crc32(b"x"),
                        len(payload), 1, len(name), 0) + name
    central = struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 46, 46, 0, 12, 0, 0x5021,
                          zlib.crc32(b"x"), len(payload), 1, len(name), 0, 0, 0, 0, 0, 0) + name
    body = local + payload
    return body + central + struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, 1, 1, len(central),
                                        len(body), 0)


GONE = {"gone.txt": (TEXT, zipfile.ZIP_DEFLATED), "stored.txt": (TEXT[:500], zipfile.ZIP_STORED)}
GOOD = made_by_zipfile(GONE)
DEFLATED_SIZE = zipfile.ZipFile(io.BytesIO(GOOD)).getinfo("gone.txt").compress_size

# (row, the entry's changes, compressed again because it was damaged)
UNCHECKED = [
    ("deflate64 (method 9)", {"method": 9}, False),
    ("bzip2 (method 12)", {"method": 12}, False),
    ("AES marker (method 99) without its extra field", {"method": 99}, False),
    ("shrink (method 1)", {"method": 1}, False),
    ("strong encryption without encryption", {"flags": 0x40}, True),
    ("patched data", {"flags": 0x20}, True),
    ("local flags differ from the record's in bit 1", {"local_flags": 0x2}, True),
    ("local flags differ from the record's in bit 13", {"local_flags": 0x2000}, True),
]
PASSWORD = b"secret"
ENCRYPTED_TREE = {"secret.txt": TEXT, "plain.txt": TEXT[:3000]}

# (row, damaged archive, entry named, words of the reason)
DAMAGED = [
    ("a bit flipped in deflated data", patched(GOOD, "gone.txt", flip=DEFLATED_SIZE // 2),
     "gone.txt", ("壊れて", "CRC", "サイズ")),
    ("a byte of stored data changed", patched(GOOD, "stored.txt", byte=(100, ord("#"))),
     "stored.txt", ("CRC",)),
    ("CRC wrong in both headers", patched(GOOD, "gone.txt", crc=zlib.crc32(TEXT) ^ 1),
     "gone.txt", ("CRC",)),
    ("size unpacked larger in both headers", patched(GOOD, "gone.txt", uncompressed=len(TEXT) + 1),
     "gone.txt", ("サイズ",)),
    ("size unpacked smaller in both headers",
     patched(GOOD, "gone.txt", uncompressed=len(TEXT) - 1), "gone.txt", ("サイズ",)),
    ("stored sizes that disagree", patched(GOOD, "stored.txt", uncompressed=499), "stored.txt",
     ("サイズ",)),
]


class KeptEntriesTest(ArchiverTestCase):
    def test_damaged_entry_no_file_replaces_refuses_the_update(self):
        source = self.folder("work", ON_DISK)
        archive = self.archive_path("work")
        for row, damaged, name, reasons in DAMAGED:
            for label, archiver in ARCHIVERS.items():
                with self.subTest(row=row, archiver=label):
                    with open(archive, "wb") as file:
                        file.write(damaged)
                    outcome = call(archiver, source, COMMANDS[archiver](6, "work"))
                    self.assertEqual(outcome.code, RESULT_BAD_ARCHIVE, outcome.output)
                    self.assertTrue(any(word in outcome.output for word in reasons), outcome.output)
                    self.assertTrue(outcome.output.endswith("work.zip: " + name), outcome.output)
                    with open(archive, "rb") as file:
                        self.assertTrue(file.read() == damaged, "the archive changed")
                    self.assertEqual(self.leftovers(), [])

    def test_sound_entries_and_other_methods_are_kept(self):
        # The undamaged archive of the rows above keeps both entries; an entry of a method this
        # writer does not decompress is kept byte for byte, unchecked, as it always was.
        source = self.folder("work", ON_DISK)
        archive = self.archive_path("work")
        for row, existing in [("sound", GOOD), ("bzip2", other_method(b"packed.bz2", b"BZh9?"))]:
            for label, archiver in ARCHIVERS.items():
                with self.subTest(row=row, archiver=label):
                    with open(archive, "wb") as file:
                        file.write(existing)
                    outcome = call(archiver, source, COMMANDS[archiver](6, "work"))
                    self.assertEqual(outcome.code, 0, outcome.output)
                    with open(archive, "rb") as file:
                        written = file.read()
                    with zipfile.ZipFile(io.BytesIO(existing)) as old:
                        for info in old.infolist():
                            end = info.header_offset + 30 + len(info.filename) + info.compress_size
                            self.assertIn(existing[info.header_offset:end], written, info.filename)
                    if row == "sound":
                        readers_accept(self, archive)
                        self.assertEqual(read_contents(archive), {
                            "gone.txt": TEXT, "stored.txt": TEXT[:500], **ON_DISK})

    def test_damaged_entry_of_unchanged_file_is_compressed_again(self):
        for level in (0, 6):
            with self.subTest(level=level):
                name = f"level{level}"
                source = self.folder(name, {"file.txt": TEXT, "other.txt": TEXT[:2000]})
                for file in ("file.txt", "other.txt"):
                    os.utime(os.path.join(source, file), (OLD_TIME, OLD_TIME))
                archive = self.compress(SEVENZIP, name, level)
                with open(archive, "rb") as file:
                    data = file.read()
                with zipfile.ZipFile(archive) as opened:
                    size = opened.getinfo("file.txt").compress_size
                with open(archive, "wb") as file:
                    file.write(patched(data, "file.txt", flip=size // 2))

                outcome = call(SEVENZIP, source, COMMANDS[SEVENZIP](level, name))
                self.assertEqual(outcome.code, 0, outcome.output)
                self.assertIn("置換 1、そのまま 1", outcome.output)
                # One line after the summary for each entry compressed again.
                self.assertIn("\n壊れていたため圧縮し直しました: file.txt", outcome.raw)
                self.assertNotIn("other.txt", outcome.raw)
                readers_accept(self, archive)
                self.assertEqual(read_contents(archive),
                                 {"file.txt": TEXT, "other.txt": TEXT[:2000]})

    def test_entry_of_unchanged_file_that_cannot_be_checked_is_compressed_again(self):
        # The data is plain deflate whatever the header says: kept, the archive would hold
        # wrong bytes for a file whose right ones lie on disk.
        for row, changes, damaged in UNCHECKED:
            for label, archiver in ARCHIVERS.items():
                with self.subTest(row=row, archiver=label):
                    name = f"work-{label}"
                    source = self.folder(name, {"file.txt": TEXT, "other.txt": TEXT[:2000]})
                    for file in ("file.txt", "other.txt"):
                        os.utime(os.path.join(source, file), (OLD_TIME, OLD_TIME))
                    archive = self.compress(SEVENZIP, name)
                    with open(archive, "rb") as file:
                        data = file.read()
                    with open(archive, "wb") as file:
                        file.write(with_fields(data, "file.txt", **changes))

                    outcome = call(archiver, source, COMMANDS[archiver](6, name))
                    self.assertEqual(outcome.code, 0, outcome.output)
                    if archiver == SEVENZIP:
                        self.assertIn("置換 1、そのまま 1", outcome.output)
                        line = "\n壊れていたため圧縮し直しました: file.txt"
                        if damaged:
                            self.assertIn(line, outcome.raw)
                        else:
                            self.assertNotIn(line, outcome.raw)
                    readers_accept(self, archive)
                    self.assertEqual(read_contents(archive),
                                     {"file.txt": TEXT, "other.txt": TEXT[:2000]})
                    self.assertEqual(self.leftovers(), [])

    def test_encrypted_entries(self):
        # (row, archiver, file changed before the update, entries kept byte for byte, files
        #  named as having lost their encryption)
        rows = [
            ("unchanged files keep their encrypted entries", SEVENZIP, None,
             {"secret.txt", "plain.txt"}, set()),
            ("a changed file replaces its encrypted entry", SEVENZIP, "plain.txt",
             {"secret.txt"}, {"plain.txt"}),
            ("every file given replaces its encrypted entry", ARCHIVERS["Zip"], None, set(),
             {"secret.txt", "plain.txt"}),
        ]
        for row, archiver, changed, kept, named in rows:
            with self.subTest(row=row):
                name = "enc"
                source = self.folder(name, ENCRYPTED_TREE)
                for file in ENCRYPTED_TREE:
                    os.utime(os.path.join(source, file), (OLD_TIME, OLD_TIME))
                archive = self.archive_path(name)
                if os.path.exists(archive):
                    os.remove(archive)
                subprocess.run(["zip", "-q", "-r", "-P", PASSWORD.decode(), archive, "."],
                               cwd=source, check=True)
                with open(archive, "rb") as file:
                    existing = file.read()
                expected = dict(ENCRYPTED_TREE)
                if changed:
                    expected[changed] = b"changed since it was archived"
                    with open(os.path.join(source, changed), "wb") as file:
                        file.write(expected[changed])

                outcome = call(archiver, source, COMMANDS[archiver](6, name))
                self.assertEqual(outcome.code, 0, outcome.output)
                with open(archive, "rb") as file:
                    written = file.read()
                with zipfile.ZipFile(io.BytesIO(existing)) as old:
                    for info in old.infolist():
                        local = existing[info.header_offset:]
                        name_size, extra_size = struct.unpack_from("<HH", local, 26)
                        whole = local[:30 + name_size + extra_size + info.compress_size]
                        self.assertEqual(whole in written, info.filename in kept, info.filename)
                for file in ENCRYPTED_TREE:
                    line = "\n暗号化されていた項目を暗号化せずに置き換えました: " + file
                    self.assertEqual(line in outcome.raw, file in named, outcome.raw)
                with zipfile.ZipFile(archive) as opened:
                    self.assertEqual({info.filename for info in opened.infolist()
                                      if info.flag_bits & 1}, kept)
                    self.assertEqual({info.filename: opened.read(info, pwd=PASSWORD)
                                      for info in opened.infolist()}, expected)
                unzip = subprocess.run(["unzip", "-t", "-P", PASSWORD.decode(), archive],
                                       capture_output=True)
                self.assertEqual(unzip.returncode, 0, unzip.stdout)
                seven = subprocess.run(["7zz", "t", "-p" + PASSWORD.decode(), archive],
                                       capture_output=True)
                self.assertEqual(seven.returncode, 0, seven.stdout)
                self.assertEqual(self.leftovers(), [])


if __name__ == "__main__":
    unittest.main()
