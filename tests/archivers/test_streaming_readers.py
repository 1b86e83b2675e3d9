"""Readers that go through an archive local header after local header (Java's
ZipInputStream, bsdtar from a pipe, zipdetails) read every entry of an update, as the readers
that go by the central directory do: entries kept from an archive written to a stream, with
data descriptors, are copied with their data byte for byte under local headers that give the
CRC and sizes, and nothing lies between one entry and the next. The next update of that
archive reads it too."""

import io
import os
import subprocess
import tempfile
import unittest
import zipfile
import zlib

from archiver_harness import (ARCHIVERS, ArchiverTestCase, UnseekableStream, entry_name,
                              read_contents, readers_accept, write_tree)

HERE = os.path.dirname(os.path.abspath(__file__))
TEXT = b"".join(b"line %05d of a streamed text\n" % i for i in range(300))
# Written to a stream by Python's zipfile: each entry's CRC and sizes in a descriptor.
STREAMED = {
    "gone.txt": (TEXT, zipfile.ZIP_DEFLATED),
    "古いフォルダ/消えた.txt": (TEXT[:4000], zipfile.ZIP_DEFLATED),
    "stored-gone.bin": (bytes(range(256)) * 8, zipfile.ZIP_STORED),
    "empty-gone.txt": (b"", zipfile.ZIP_STORED),
    "change.txt": (b"old bytes " * 50, zipfile.ZIP_DEFLATED),
    "last-gone.txt": (TEXT[-3000:], zipfile.ZIP_DEFLATED),
}
# Written with a Zip64 field of zeros in its local header and a descriptor of 8-byte sizes.
STREAMED_ZIP64 = {"zip64-gone.txt": TEXT[:5000]}
# On disk at the update: names the libraries store in code page 932 with a Unicode Path
# field, and one outside code page 932, flagged UTF-8.
ON_DISK = {
    "change.txt": b"new and longer bytes " * 60,
    "한국어.txt": "한국어 텍스트".encode() * 20,
    "新しいファイル.txt": "新しい内容".encode() * 30,
    "新フォルダ/追加.bin": bytes(range(200)) * 5,
}


def streamed_archive():
    stream = UnseekableStream()
    with zipfile.ZipFile(stream, "w") as archive:
        for name, (data, method) in STREAMED.items():
            archive.writestr(zipfile.ZipInfo(name, (2020, 1, 1, 0, 0, 0)), data, method)
        for name, data in STREAMED_ZIP64.items():
            info = zipfile.ZipInfo(name, (2020, 1, 1, 0, 0, 0))
            info.compress_type = zipfile.ZIP_DEFLATED
            with archive.open(info, "w", force_zip64=True) as entry:
                entry.write(data)
    return bytes(stream.data)


def java_entries(path):
    """name -> (length, CRC-32) of every file entry Java's ZipInputStream reads from a pipe."""
    with open(path, "rb") as archive:
        listing = subprocess.run(["java", os.path.join(HERE, "StreamEntries.java")],
                                 stdin=archive, capture_output=True, check=True)
    entries = {}
    for line in listing.stdout.decode("utf-8").splitlines():
        name, length, crc = line.split("\t")
        if not name.endswith("/"):
            entries[name] = (int(length), int(crc, 16))
    return entries


def bsdtar_contents(path):
    """name -> bytes of every file bsdtar extracts from the archive read from a pipe."""
    with tempfile.TemporaryDirectory() as folder, open(path, "rb") as archive:
        extracted = subprocess.run(["bsdtar", "-xf", "-", "-C", folder], stdin=archive,
                                   capture_output=True)
        if extracted.returncode != 0:
            raise AssertionError(f"bsdtar: {extracted.stderr.decode(errors='replace')}")
        contents = {}
        for parent, _, names in os.walk(folder):
            for name in names:
                full = os.path.join(parent, name)
                with open(full, "rb") as file:
                    contents[os.path.relpath(full, folder).replace(os.sep, "/")] = file.read()
        return contents


def zipdetails_complaints(path):
    """What zipdetails, walking the archive record by record, finds out of place."""
    details = subprocess.run(["zipdetails", path], capture_output=True)
    text = (details.stdout + details.stderr).decode("utf-8", errors="replace")
    complaints = [line for line in text.splitlines()
                  if "Expected" in line or "skipped" in line or "WARNING" in line.upper()]
    if details.returncode != 0:
        complaints.append(f"status {details.returncode}")
    return complaints


def descriptors_left(path):
    """Names of the entries whose local header still has bit 3."""
    with zipfile.ZipFile(path) as archive:
        return [entry_name(info) for info in archive.infolist() if info.flag_bits & 0x8]


class StreamingReadersTest(ArchiverTestCase):
    def check_every_reader(self, archive, expected):
        crcs = {name: (len(data), zlib.crc32(data)) for name, data in expected.items()}
        readers_accept(self, archive)
        self.assertEqual(read_contents(archive), expected)
        self.assertEqual(java_entries(archive), crcs)
        self.assertEqual(bsdtar_contents(archive), expected)
        self.assertEqual(zipdetails_complaints(archive), [])

    def test_kept_streamed_entries_are_read_by_every_reader(self):
        old = streamed_archive()
        gone = {name: data for name, (data, _) in STREAMED.items() if name not in ON_DISK}
        gone.update(STREAMED_ZIP64)
        expected = {**gone, **ON_DISK}
        for label, archiver in ARCHIVERS.items():
            with self.subTest(archiver=label):
                name = "streamed-" + label
                source = self.folder(name, ON_DISK)
                archive = self.archive_path(name)
                with open(archive, "wb") as file:
                    file.write(old)
                self.compress(archiver, name)
                self.check_every_reader(archive, expected)
                self.assertEqual(descriptors_left(archive), [])
                # The kept data is the old archive's, byte for byte.
                with zipfile.ZipFile(io.BytesIO(old)) as before, \
                        zipfile.ZipFile(archive) as after:
                    for entry in gone:
                        was, now = before.getinfo(entry), after.getinfo(entry)
                        self.assertEqual((now.CRC, now.compress_size, now.compress_type),
                                         (was.CRC, was.compress_size, was.compress_type), entry)
                        self.assertEqual(raw_data(archive, now), raw_data(old, was), entry)

                # The next update reads what this one wrote, and writes it so again.
                write_tree(source, {"また追加.txt": b"added by the next update"})
                self.compress(archiver, name)
                self.check_every_reader(
                    archive, {**expected, "また追加.txt": b"added by the next update"})


def raw_data(archive, info):
    """The entry's compressed bytes as stored, from its local header on."""
    if isinstance(archive, (bytes, bytearray)):
        data = archive
    else:
        with open(archive, "rb") as file:
            data = file.read()
    at = info.header_offset
    name_size, extra_size = int.from_bytes(data[at + 26:at + 28], "little"), \
        int.from_bytes(data[at + 28:at + 30], "little")
    start = at + 30 + name_size + extra_size
    return data[start:start + info.compress_size]


if __name__ == "__main__":
    unittest.main()
