"""Existing archives are untrusted input: a crafted or damaged archive is either updated with
every entry it holds, byte for byte, or refused with 3 and left exactly as it was. Each archive
here is built from a few bytes; each row is one way an archive can lie."""

import io
import os
import random
import struct
import unittest
import zipfile
import zlib
from dataclasses import dataclass, field

from archiver_harness import (ARCHIVERS, COMMANDS, RESULT_BAD_ARCHIVE, ArchiverTestCase,
                              UnseekableStream, call, entry_name, read_archive, read_contents,
                              readers_accept)

ON_DISK = {"new.txt": b"new bytes on disk", "日本語.txt": "名前が UTF-8 の新しいファイル".encode()}
MARKER = 0xFFFFFFFF


@dataclass
class Entry:
    """One entry as its central record tells it; `local` overrides what its local header says."""
    name: bytes
    data: bytes = b"old bytes"
    made_by: int = 20  # version 2.0 on MS-DOS/Windows; 0x314 is the same on Unix
    needed: int = 20
    method: int = 0
    flags: int = 0
    sizes: tuple = None  # (compressed, uncompressed) as the fixed fields hold them
    central_extra: bytes = b""
    local_extra: bytes = b""
    local: dict = field(default_factory=dict)
    descriptor: bytes = b""  # after the data, when flags has bit 3
    # Where the central record says the local header is: the offsets of the entries written so
    # far -> an offset. None: a local header of its own, written here.
    offset: object = None


def local_header(entry):
    fields = {"name": entry.name, "method": entry.method, "crc": zlib.crc32(entry.data),
              "sizes": entry.sizes or (len(entry.data), len(entry.data)),
              "extra_size": len(entry.local_extra), "flags": entry.flags, **entry.local}
    name = fields["name"]
    return struct.pack("<IHHHHHIIIHH", 0x04034B50, 20, fields["flags"], fields["method"], 0, 0x5A21,
                       fields["crc"], *fields["sizes"], len(name),
                       fields["extra_size"]) + name + entry.local_extra


def central_record(entry, offset):
    compressed, uncompressed = entry.sizes or (len(entry.data), len(entry.data))
    return struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, entry.made_by, entry.needed, entry.flags,
                       entry.method, 0,
                       0x5A21, zlib.crc32(entry.data), compressed, uncompressed, len(entry.name),
                       len(entry.central_extra), 0, 0, 0, 0, offset) + entry.name + entry.central_extra


def craft(entries, count=None, comment=b"", zip64=None, after_directory=b""):
    """zip64: the fields of a Zip64 end record and locator to write, as a function of the
    directory's (count, size, offset) -> (zip64 end record, locator, classic count, classic
    size, classic offset)."""
    out, offsets = bytearray(), []
    for entry in entries:
        if entry.offset is not None:
            offsets.append(entry.offset(offsets))
            continue
        offsets.append(len(out))
        out += local_header(entry) + entry.data + entry.descriptor
    directory = len(out)
    for entry, offset in zip(entries, offsets):
        out += central_record(entry, offset)
    count = len(entries) if count is None else count
    size = len(out) - directory
    out += after_directory
    if zip64:
        end64, locator, count, size, directory = zip64(count, size, directory, len(out))
        out += end64 + locator
    out += struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, count, count, size,
                       directory, len(comment)) + comment
    return bytes(out)


def zip64_end(count, size, offset, at, gap=b""):
    """A Zip64 end record at `at` and its locator (after `gap`), the classic fields marked."""
    end64 = struct.pack("<IQHHIIQQQQ", 0x06064B50, 44, 45, 45, 0, 0, count, count, size,
                        offset) + gap
    locator = struct.pack("<IIQI", 0x07064B50, 0, at, 1)
    return end64, locator, 0xFFFF, MARKER, MARKER


def zip64_disagreeing(count, size, offset, at):
    """The Zip64 end record says one entry more than the classic one, which is not marked."""
    end64, locator, _, _, _ = zip64_end(count + 1, size, offset, at)
    return end64, locator, count, size, offset


def streamed(path):
    """Entries with data descriptors, as Python's zipfile writes them to a stream it cannot
    seek back in."""
    stream = UnseekableStream()
    with zipfile.ZipFile(stream, "w", zipfile.ZIP_DEFLATED) as archive:
        for name, data in STREAMED.items():
            archive.writestr(name, data)
    write_archive(path, bytes(stream.data))


STREAMED = {f"streamed{i:02}.txt": b"written to a stream %d " % i * 20 for i in range(20)}


def write_archive(path, data):
    with open(path, "wb") as file:
        file.write(data)


def sparse_zip64_count(path):
    """A Zip64 end record claiming 15,000,000 entries over a directory of zeros that could hold
    them: a sparse file of 690 MB that takes no room on disk."""
    entries = 15_000_000
    directory_size = entries * 46
    with open(path, "wb") as file:
        file.truncate(directory_size)
        file.seek(directory_size)
        file.write(struct.pack("<IQHHIIQQQQ", 0x06064B50, 44, 45, 45, 0, 0, entries, entries,
                               directory_size, 0))
        file.write(struct.pack("<IIQI", 0x07064B50, 0, directory_size, 1))
        file.write(struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, 0xFFFF, 0xFFFF, MARKER, MARKER, 0))


def many_entries(count):
    return [Entry(b"e%05d.txt" % i, b"%d" % i) for i in range(count)]


def inside_first(offsets):
    """The local header that the first entry's data holds."""
    return offsets[0] + 30 + len(b"outer.txt")


def unicode_path(stored, name):
    field_data = struct.pack("<BI", 1, zlib.crc32(stored)) + name
    return struct.pack("<HH", 0x7075, len(field_data)) + field_data


def empty_end_record_in_comment(entries):
    """The archive's end record carries, as its comment, the end record of an empty archive
    that describes an empty directory ending where it stands: a reader scanning from the end
    meets that one first."""
    body = craft(entries)
    at = len(body)  # where the inner record will sit, after the outer's 22 bytes
    inner = struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, 0, 0, 0, at, 0)
    return body[:-2] + struct.pack("<H", len(inner)) + inner


def empty_archive_after(entries):
    """A whole archive followed by the end record of an empty archive ending there."""
    body = craft(entries)
    return body + struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, 0, 0, 0, len(body), 0)


def stub_before_zipfile(path):
    """Bytes before the first entry, every offset counted from the file's start (as a
    self-extracting archive has them): Python's zipfile appends an archive to other data so."""
    write_archive(path, b"MZ a program that unpacks what follows " * 4)
    with zipfile.ZipFile(path, "a") as archive:
        archive.writestr("a.txt", b"first entry")


def encrypted_directory(entries):
    """The archive with its central directory's bytes replaced by what encryption would make
    of them."""
    out = bytearray(craft(entries))
    size, offset = struct.unpack_from("<II", out, len(out) - 22 + 12)
    out[offset:offset + size] = random.Random("encrypted directory").randbytes(size)
    return bytes(out)


def zip64_encrypted_directory(count, size, offset, at):
    """The Zip64 end record of an encrypted directory: version 6.2 and more than its fixed
    fields (here the method, sizes and algorithm of the directory's encryption)."""
    extensible = struct.pack("<HQQHHH", 0, size, size, 0x6610, 128, 0)
    end64 = struct.pack("<IQHHIIQQQQ", 0x06064B50, 44 + len(extensible), 62, 62, 0, 0, count,
                        count, size, offset) + extensible
    locator = struct.pack("<IIQI", 0x07064B50, 0, at, 1)
    return end64, locator, 0xFFFF, MARKER, MARKER


A = Entry(b"a.txt", b"first entry")
B = Entry(b"b.txt", b"second entry")
C = Entry(b"c.txt", b"third entry")
HUGE = 2**64 - 16

# (row, archive bytes or a function writing it, expected entries after the update or None,
#  the reason's words when refused)
ROWS = [
    ("count short by a multiple of 65,536 (no Zip64)", craft(many_entries(70_000), count=70_000 % 65_536),
     {e.name.decode(): e.data for e in many_entries(70_000)}, None),
    ("count of 1 over 3 records", craft([A, B, C], count=1), None, "項目数"),
    ("archive comment", craft([A], comment=b"the comment stays"), {"a.txt": A.data}, None),
    ("stale case twin of the file on disk",
     craft([Entry(b"NEW.TXT", b"stale upper"), Entry(b"new.txt", b"stale lower"), A]),
     {"a.txt": A.data}, None),
    ("Zip64 size that wraps the end of the entry",
     craft([Entry(b"a.txt", b"x" * 64, sizes=(MARKER, 64),
                  central_extra=struct.pack("<HHQ", 1, 8, HUGE),
                  local_extra=struct.pack("<HHQQ", 1, 16, 64, HUGE)), B]), None, "ZIP 書庫"),
    ("data running into the central directory", craft([A, Entry(b"b.txt", b"short", sizes=(40, 40))]),
     None, "ZIP 書庫"),
    ("local CRC differs", craft([A, Entry(b"b.txt", local={"crc": 1234})]), None, "ヘッダ"),
    ("local sizes differ", craft([A, Entry(b"b.txt", local={"sizes": (3, 3)})]), None, "ヘッダ"),
    ("local name differs", craft([A, Entry(b"b.txt", local={"name": b"../b.txt"})]), None, "ヘッダ"),
    ("local method differs", craft([A, Entry(b"b.txt", local={"method": 8})]), None, "ヘッダ"),
    ("local UTF-8 flag differs", craft([A, Entry(b"b.txt", local={"flags": 0x800})]), None,
     "ヘッダ"),
    ("local Unicode Path field differs",
     craft([A, Entry(b"b.txt", central_extra=unicode_path(b"b.txt", b"b.txt"),
                     local_extra=unicode_path(b"b.txt", b"../b.txt"))]), None, "ヘッダ"),
    ("data descriptor differs",
     craft([Entry(b"a.txt", flags=8, local={"crc": 0, "sizes": (0, 0)},
                  descriptor=struct.pack("<IIII", 0x08074B50, 1234, 9, 9))]), None, "ヘッダ"),
    ("two records share one local header",
     craft([A, Entry(b"a.txt", A.data, offset=lambda offsets: offsets[0])]), None, "重なって"),
    ("an entry inside another's data",
     craft([Entry(b"outer.txt", local_header(B) + B.data), Entry(B.name, B.data, offset=inside_first)]),
     None, "重なって"),
    ("name with ../", craft([A, Entry(b"../x")]), None, "項目名"),
    ("name with ..\\", craft([A, Entry(b"..\\x")]), None, "項目名"),
    ("name with a drive", craft([A, Entry(b"C:\\x")]), None, "項目名"),
    ("absolute name", craft([A, Entry(b"/etc/x")]), None, "項目名"),
    ("name of a server", craft([A, Entry(b"\\\\srv\\share\\x")]), None, "項目名"),
    ("name holding a NUL", craft([A, Entry(b"a\0.txt")]), None, "項目名"),
    ("dots that the Windows path clean-up takes for ..", craft([A, Entry(b"sub/.../x")]), None,
     "項目名"),
    ("Unicode Path field with ../",
     craft([A, Entry(b"safe.txt", central_extra=unicode_path(b"safe.txt", b"../x"))]), None,
     "項目名"),
    ("Zip64 count of 15,000,000 over a sparse directory", sparse_zip64_count, None, "ZIP 書庫"),
    ("Zip64 end record that agrees", craft([A, B], zip64=zip64_end), {"a.txt": A.data,
                                                                       "b.txt": B.data}, None),
    ("Zip64 end record that disagrees", craft([A, B], zip64=zip64_disagreeing), None, "一通り"),
    ("bytes between the Zip64 end record and its locator",
     craft([A], zip64=lambda *d: zip64_end(*d, gap=b"\0" * 8)), None, "一通り"),
    ("an end record inside the comment",
     craft([A], comment=b"PK\5\6" + b"\0" * 18 + b"x"), None, "一通り"),
    ("bytes between the directory and the end record", craft([A], after_directory=b"\0" * 46),
     None, "一通り"),
    ("extra field running past the extra area",
     craft([A, Entry(b"b.txt", central_extra=struct.pack("<HHI", 0x5455, 9, 1))]), None,
     "拡張フィールド"),
    ("extra area ending in part of a field",
     craft([A, Entry(b"b.txt", central_extra=struct.pack("<HHBIH", 0x5455, 5, 1, 1, 0))]), None,
     "拡張フィールド"),
    ("Zip64 field that no marker calls for",
     craft([A, Entry(b"b.txt", central_extra=struct.pack("<HHQ", 1, 8, 9))]), None,
     "拡張フィールド"),
    ("two Unicode Path fields",
     craft([A, Entry(b"b.txt", central_extra=unicode_path(b"b.txt", b"b.txt") * 2)]), None,
     "拡張フィールド"),
    ("UTF-8 flag on a name that is not UTF-8",
     craft([A, Entry("日本.txt".encode("cp932"), flags=0x800)]), None, "UTF-8"),
    ("version needed 25.5", craft([A, Entry(b"b.txt", needed=0xFF)]), None, "バージョン"),
    ("local extra field running past the local extra area",
     craft([A, Entry(b"b.txt", local_extra=struct.pack("<HHI", 0x5455, 9, 1))]), None,
     "拡張フィールド"),
    ("local CRC differs beside a data descriptor that agrees",
     craft([A, Entry(b"b.txt", flags=8, local={"crc": 1234},
                     descriptor=struct.pack("<III", zlib.crc32(b"old bytes"), 9, 9))]), None,
     "ヘッダ"),
    ("local extra area past the directory",
     craft([A, Entry(b"b.txt", local={"extra_size": 0xFFFF})]), None, "ZIP 書庫"),
    ("Unix writer's UTF-8 name of a file on disk",
     craft([Entry("日本語.txt".encode(), b"stale", made_by=0x314), A]), {"a.txt": A.data}, None),
    ("macOS writer's UTF-8 name of a file on disk",
     craft([A, Entry("日本語.txt".encode(), b"stale", made_by=0x1314)]), {"a.txt": A.data}, None),
    ("entries with data descriptors before an entry with a Unicode Path field", streamed,
     STREAMED, None),
    ("strong encryption flag without the encryption flag",
     craft([A, Entry(b"b.txt", flags=0x40)]), None, "フラグ"),
    ("patched data flag", craft([A, Entry(b"b.txt", flags=0x20)]), None, "フラグ"),
    ("local flags differ in bit 1", craft([A, Entry(b"b.txt", local={"flags": 0x2})]), None,
     "ヘッダ"),
    ("local flags differ in bit 6", craft([A, Entry(b"b.txt", local={"flags": 0x40})]), None,
     "ヘッダ"),
    ("central record of an encrypted directory",
     craft([A, Entry(b"b.txt", flags=0x2000)]), None, "中央ディレクトリが暗号化"),
    ("masked local header before an encrypted directory",
     encrypted_directory([Entry(b"a.txt", A.data, local={"flags": 0x2000, "crc": 0,
                                                         "sizes": (0, 0)}), B]), None,
     "中央ディレクトリが暗号化"),
    ("Zip64 end record of an encrypted directory",
     craft([A, B], zip64=zip64_encrypted_directory), None, "中央ディレクトリが暗号化"),
    ("the end record of an empty archive as the end record's comment",
     empty_end_record_in_comment([A, B, C]), None, "一通り"),
    ("the end record of an empty archive after the archive",
     empty_archive_after([A, B, C]), None, "一通り"),
    ("bytes after the end record", craft([A, B]) + b"\0junk after the archive", None, "末尾"),
    ("bytes before the archive, offsets from the archive's start",
     b"MZ a program that unpacks what follows" + craft([A, B]), None, "先頭"),
    ("bytes before the archive, offsets from the file's start", stub_before_zipfile, None,
     "先頭"),
    ("bytes before and after the archive, offsets from the archive's start",
     b"MZ a program" + craft([A, B], comment=b"a comment") + b"\nsome nonsense", None,
     "先頭 (最初の項目の前) と末尾"),
]
# Other programs' test archives (tools/fuzz-seeds.sh fetches them): bytes before the archive,
# its offsets not moved, and after its end record.
PEER_SEEDS = os.environ.get("FOLDCRATE_PEER_SEEDS", "/opt/foldcrate/fuzz-seeds")
BYTES_AROUND = ["go/test-prefix.zip", "libarchive/test_read_format_zip_padded3.zip"]


class CraftedArchiveTest(ArchiverTestCase):
    def test_crafted_archives(self):
        source = self.folder("work", ON_DISK)
        archive = self.archive_path("work")
        for row, make, expected, reason in ROWS:
            for label, archiver in ARCHIVERS.items():
                with self.subTest(row=row, archiver=label):
                    if callable(make):
                        make(archive)
                    else:
                        write_archive(archive, make)
                    with open(archive, "rb") as file:
                        before = file.read()
                    outcome = call(archiver, source, COMMANDS[archiver](6, "work"), timeout=120)
                    self.assertEqual(self.leftovers(), [])
                    if expected is None:
                        self.assertEqual(outcome.code, RESULT_BAD_ARCHIVE, outcome.output)
                        self.assertIn(reason, outcome.output)
                        self.assertTrue(outcome.output.endswith("work.zip"), outcome.output)
                        with open(archive, "rb") as file:
                            self.assertTrue(file.read() == before, "the archive changed")
                        continue
                    self.assertEqual(outcome.code, 0, outcome.output)
                    expected_names = sorted({**expected, **ON_DISK})
                    # Lists, not sets: a twin left beside its file shows as a second name.
                    unzip_names, seven_names = readers_accept(self, archive)
                    self.assertEqual(sorted(unzip_names), expected_names)
                    self.assertEqual(sorted(seven_names), expected_names)
                    read_archive(archive)
                    self.assertEqual(read_contents(archive), {**expected, **ON_DISK})
                    with zipfile.ZipFile(archive) as written, \
                            zipfile.ZipFile(io.BytesIO(before)) as old:
                        self.assertEqual(sorted(entry_name(info) for info in written.infolist()),
                                         expected_names)
                        self.assertEqual(written.comment, old.comment)

    def test_other_programs_archives_with_bytes_around_them(self):
        source = self.folder("work", ON_DISK)
        archive = self.archive_path("work")
        for seed in BYTES_AROUND:
            with open(os.path.join(PEER_SEEDS, seed), "rb") as file:
                before = file.read()
            for label, archiver in ARCHIVERS.items():
                with self.subTest(seed=seed, archiver=label):
                    write_archive(archive, before)
                    outcome = call(archiver, source, COMMANDS[archiver](6, "work"), timeout=120)
                    self.assertEqual(outcome.code, RESULT_BAD_ARCHIVE, outcome.output)
                    self.assertIn("先頭 (最初の項目の前) と末尾", outcome.output)
                    self.assertEqual(self.leftovers(), [])
                    with open(archive, "rb") as file:
                        self.assertTrue(file.read() == before, "the archive changed")

    def test_fake_end_records_that_an_update_moves_into_place(self):
        # A kept entry's data holds what looks like a Zip64 locator and an end record. Once
        # the entry before it is replaced by a file of another size, the locator would point
        # just before that end record, a Zip64 directory of its own: the archive is written
        # with the kept entry a few bytes further on, and the next update reads it.
        gone = b"gone.bin"
        filler = bytes(range(256)) * 4
        for label, archiver in ARCHIVERS.items():
            with self.subTest(archiver=label):
                source = self.folder("moved-" + label, {"replaced.txt": b"a longer file " * 30})
                archive = self.archive_path("moved-" + label)

                def old_archive(fake):
                    data = filler[:300] + fake + filler[300:]
                    return craft([Entry(b"replaced.txt", b"short"), Entry(gone, data)])

                # Where the kept entry's data lands: the same for any data of that length.
                neutral = b"\0" * 42
                write_archive(archive, old_archive(neutral))
                self.compress(archiver, "moved-" + label)
                with zipfile.ZipFile(archive) as written:
                    data_start = written.getinfo("gone.bin").header_offset + 30 + len(gone)
                fake_end = data_start + 300 + 20
                fake = (struct.pack("<IIQI", 0x07064B50, 0, fake_end - 20 - 56, 1) +
                        struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, 0, 0, 0, 0, 0xFFFF))
                self.assertEqual(len(fake), len(neutral))
                write_archive(archive, old_archive(fake))
                expected = {"replaced.txt": b"a longer file " * 30,
                            "gone.bin": filler[:300] + fake + filler[300:]}
                for update in ("first", "next"):
                    outcome = call(archiver, source, COMMANDS[archiver](6, "moved-" + label))
                    self.assertEqual(outcome.code, 0, f"{update} update: {outcome.output}")
                    readers_accept(self, archive)
                    self.assertEqual(read_contents(archive), expected)
                with open(archive, "rb") as file:
                    written = file.read()
                with zipfile.ZipFile(archive) as opened:
                    local = opened.getinfo("gone.bin").header_offset
                extra_size, = struct.unpack_from("<H", written, local + 28)
                self.assertIn(struct.pack("<HHH", 0xD935, 2, 1),
                              written[local + 30 + len(gone):local + 30 + len(gone) + extra_size])


if __name__ == "__main__":
    unittest.main()
