"""Updating an existing archive: entries for files gone from disk are kept byte for byte (the
data alone of one written with a data descriptor, its local header then giving CRC and sizes),
Zip rewrites every entry whose file is present, SevenZip only those whose file changed in
time or size, and new files are added after the existing entries."""

import os
import struct
import subprocess
import unittest
import zipfile

from archiver_harness import (SEVENZIP, ZIP, ArchiverTestCase, check_archive, read_archive,
                              read_contents, readers_accept, tree_on_disk)

OLD_TIME = 1_600_000_000


def raw_records(path):
    """name -> the bytes of its local header, data and data descriptor, as stored."""
    with zipfile.ZipFile(path) as archive:
        infos = sorted(archive.infolist(), key=lambda info: info.header_offset)
        ends = [info.header_offset for info in infos[1:]] + [archive.start_dir]
    with open(path, "rb") as file:
        data = file.read()
    return {info.filename: data[info.header_offset:end] for info, end in zip(infos, ends)}


def without_descriptor(raw, info):
    """An entry's stored bytes as its copy without a data descriptor holds them: the local
    header with bit 3 cleared and the CRC and sizes given, without a Zip64 field (the sizes are
    small), then the data byte for byte and nothing after it. Other entries stay as they are."""
    flags, = struct.unpack_from("<H", raw, 6)
    if not flags & 0x8:
        return raw
    name_size, extra_size = struct.unpack_from("<HH", raw, 26)
    name, extra = raw[30:30 + name_size], raw[30 + name_size:30 + name_size + extra_size]
    fields, at = b"", 0
    while at + 4 <= len(extra):
        tag, size = struct.unpack_from("<HH", extra, at)
        if tag != 0x0001:
            fields += extra[at:at + 4 + size]
        at += 4 + size
    start = 30 + name_size + extra_size
    return (raw[:6] + struct.pack("<H", flags & ~0x8) + raw[8:14] +
            struct.pack("<IIIHH", info.CRC, info.compress_size, info.file_size, name_size,
                        len(fields)) + name + fields + raw[start:start + info.compress_size])


class UpdateTest(ArchiverTestCase):
    def make_source(self, name):
        """The tree of a first run; `change_tree` then edits it as a user would."""
        source = self.folder(name, {
            "same.txt": b"unchanged " * 100,
            "changed.txt": b"old content " * 100,
            "touched.txt": b"same bytes, new time " * 50,
            "gone.txt": b"deleted from disk later " * 50,
            "sub/kept.txt": b"in a folder " * 100,
        })
        for file in ["same.txt", "changed.txt", "touched.txt", "gone.txt", "sub/kept.txt"]:
            os.utime(os.path.join(source, file), (OLD_TIME, OLD_TIME))
        return source

    @staticmethod
    def change_tree(source):
        with open(os.path.join(source, "changed.txt"), "wb") as file:
            file.write(b"new and longer content " * 100)
        os.utime(os.path.join(source, "touched.txt"), (OLD_TIME + 3600,) * 2)
        os.remove(os.path.join(source, "gone.txt"))
        with open(os.path.join(source, "added.txt"), "wb") as file:
            file.write(b"added later " * 100)

    @staticmethod
    def expected_contents(source, old_contents):
        files, _ = tree_on_disk(source)
        return {**files, "gone.txt": old_contents["gone.txt"]}

    def test_update_adds_replaces_and_keeps(self):
        # Written first at level 0, then updated at level 9: a stored entry afterwards is one
        # that was copied, a deflated one was written anew.
        cases = [
            ("Zip", ZIP, {"same.txt", "changed.txt", "touched.txt", "sub/kept.txt"}),
            ("SevenZip", SEVENZIP, {"changed.txt", "touched.txt"}),
        ]
        for label, archiver, replaced in cases:
            with self.subTest(archiver=label):
                name = "own-" + label
                source = self.make_source(name)
                archive = self.compress(archiver, name, level=0)
                old_contents = read_contents(archive)
                old_records = raw_records(archive)
                self.change_tree(source)

                self.compress(archiver, name, level=9)
                readers_accept(self, archive)
                self.assertEqual(read_contents(archive),
                                 self.expected_contents(source, old_contents))
                new_records = raw_records(archive)
                # Existing entries keep their places; the new file comes last.
                self.assertEqual(list(new_records), list(old_records) + ["added.txt"])
                for entry, info in read_archive(archive).items():
                    if entry in replaced or entry == "added.txt":
                        self.assertEqual(info.compress_type, zipfile.ZIP_DEFLATED, entry)
                    else:
                        self.assertEqual(new_records[entry], old_records[entry], entry)

    def test_entries_of_other_writers_are_copied_unchanged(self):
        # Info-ZIP writing to a pipe uses data descriptors; 7-Zip writes NTFS time fields.
        writers = {
            "zip-streamed": "zip -q -r - . | cat > {archive}",
            "7zz": "7zz a -tzip -bso0 {archive} .",
        }
        for writer, command in writers.items():
            for label, archiver in [("Zip", ZIP), ("SevenZip", SEVENZIP)]:
                with self.subTest(writer=writer, archiver=label):
                    name = f"{writer}-{label}"
                    source = self.make_source(name)
                    archive = self.archive_path(name)
                    subprocess.run(command.format(archive=archive), shell=True, check=True,
                                   cwd=source)
                    old_contents = read_contents(archive)
                    old_records = raw_records(archive)
                    old_info = read_archive(archive)["gone.txt"]
                    self.change_tree(source)

                    self.compress(archiver, name, level=6)
                    readers_accept(self, archive)
                    self.assertEqual(read_contents(archive),
                                     self.expected_contents(source, old_contents))
                    self.assertEqual(raw_records(archive)["gone.txt"],
                                     without_descriptor(old_records["gone.txt"], old_info))

    def test_names_of_unix_writers_are_their_files_names(self):
        # Info-ZIP on Linux stores the names' UTF-8 as it is, unflagged, made by Unix: an
        # update must take those entries for the files of the same names, leaving no twin.
        tree = {"日本語.txt": b"old bytes " * 10, "sub/サブ/c.txt": b"old c " * 10}
        for label, archiver in [("Zip", ZIP), ("SevenZip", SEVENZIP)]:
            with self.subTest(archiver=label):
                name = f"unix-{label}"
                source = self.folder(name, tree)
                archive = self.archive_path(name)
                subprocess.run(["zip", "-q", "-r", "-D", archive, "."], check=True, cwd=source,
                               env={**os.environ, "LANG": "C.UTF-8", "LC_ALL": "C.UTF-8"})
                for relative in tree:
                    with open(os.path.join(source, relative), "wb") as file:
                        file.write(b"new bytes of " + relative.encode())
                self.compress(archiver, name, level=6)
                check_archive(self, archive, source, label == "SevenZip")


if __name__ == "__main__":
    unittest.main()
