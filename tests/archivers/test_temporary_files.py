"""Temporary files that an archiver call killed mid-write left beside the archive are removed
by the next call there, unless another call still writes them; nothing else is touched. A
temporary file is named after its archive, with check digits no user's name holds, so that the
next call for that archive knows it for its own whatever moment the kill came at: created and
still empty (its hidden attribute not yet recorded), written, or set back to plain attributes
just before the rename. Files of earlier versions' names are known by their hidden attribute.
A temporary file is hidden while it is written; the archive it becomes is not."""

import os
import signal
import subprocess
import time
import unittest
import zlib

from archiver_harness import (ARCHIVERS, COMMANDS, TOOL, WINE_RUN, ZIP, ArchiverTestCase,
                              HeldFile, call, check_archive, set_attributes, windows_path,
                              write_tree)

TREE = {"a.txt": b"first file " * 100, "sub/b.txt": b"second file " * 100}
LOCAL_HEADER = b"PK\x03\x04"
EMPTY_ARCHIVE = b"PK\x05\x06" + b"\0" * 18
HIDDEN = 0x2
SUFFIX_SIZE = len(".~fcz") + 16 + len(".tmp")
MAX_NAME = 255  # UTF-16 units (NTFS), UTF-8 bytes (Linux, where Wine keeps the files)


def fits(stem, room):
    return (len(stem.encode("utf-16-le", "surrogatepass")) // 2 + room <= MAX_NAME and
            len(stem.encode("utf-8", "surrogatepass")) + room <= MAX_NAME)


def temporary_stem(archive_name):
    """The archive's name as its temporary files carry it: whole, or its first characters and
    the CRC-32 of the whole name (upper case, UTF-16) where that would pass the limits."""
    if fits(archive_name, SUFFIX_SIZE):
        return archive_name
    tag = "~%08x" % zlib.crc32(archive_name.upper().encode("utf-16-le"))
    prefix = ""
    for character in archive_name:
        if not fits(prefix + character, len(tag) + SUFFIX_SIZE):
            break
        prefix += character
    return prefix + tag


def temporary_name(archive_name, nonce, stem=None):
    named = (temporary_stem(archive_name) if stem is None else stem) + ".~fcz%08x" % nonce
    return named + "%08x" % zlib.crc32(named.encode("utf-16-le")) + ".tmp"


def is_temporary_name_of(name, archive_name):
    stem = temporary_stem(archive_name)
    if not name.lower().startswith(stem.lower() + ".~fcz") or len(name) != len(stem) + SUFFIX_SIZE:
        return False
    return name == temporary_name(archive_name, int(name[len(stem) + 5:len(stem) + 13], 16),
                                  name[:len(stem)])


def dos_attributes(path):
    """The attributes Wine keeps for a file beside its Unix mode (hidden, system)."""
    try:
        return int(os.getxattr(path, "user.DOSATTRIB").split(b"\0")[0], 16)
    except OSError:
        return 0


class TemporaryFileTest(ArchiverTestCase):
    def plant(self, name, content=b"half an archive", hidden=False):
        path = os.path.join(self.parent, name)
        with open(path, "wb") as file:
            file.write(content)
        if hidden:
            set_attributes(path, "hidden")
        return path

    def test_leftovers_go_and_everything_else_stays(self):
        for label, archiver in ARCHIVERS.items():
            with self.subTest(archiver=label):
                name = "work-" + label
                # Source files with a temporary file's name are data like any other.
                source = self.folder(name, {**TREE, "fcz0badc0de.tmp": b"a source file"})
                leftovers = [self.plant("fcz0000beef.tmp", LOCAL_HEADER + b"half an archive",
                                        hidden=True),
                             self.plant("fcz12345678.tmp", b"", hidden=True)]
                others = {other: self.plant(other, b"not ours") for other in
                          ("fcz-notes.txt", "abc.tmp", "fcz1234567.tmp", "fcz123456789.tmp",
                           "fczabcdefgh.tmp", "xfcz12345678.tmp", "fcz12345678.tmp.txt")}
                # A user's own files of that name: not hidden, or hidden but not an archive.
                others["fcz0000abcd.tmp"] = self.plant("fcz0000abcd.tmp", b"not ours")
                others["fcz0000abce.tmp"] = self.plant("fcz0000abce.tmp", b"not ours",
                                                       hidden=True)
                with open(self.plant("fcz0000abcf.tmp", LOCAL_HEADER), "rb") as file:
                    unhidden_archive = file.read()
                folder_like_ours = os.path.join(self.parent, "fcz87654321.tmp")
                os.makedirs(folder_like_ours, exist_ok=True)
                with HeldFile(self.plant("fcz0feedbee.tmp", LOCAL_HEADER, hidden=True)) as held:
                    result = call(archiver, source, COMMANDS[archiver](6, name))
                    self.assertEqual(result.code, 0, result.output)
                    self.assertTrue(os.path.exists(held.path), "a file another call writes stays")
                for path in leftovers:
                    self.assertFalse(os.path.exists(path), f"{path} is left over")
                for other, path in others.items():
                    with open(path, "rb") as file:
                        self.assertEqual(file.read(), b"not ours", other)
                with open(os.path.join(self.parent, "fcz0000abcf.tmp"), "rb") as file:
                    self.assertEqual(file.read(), unhidden_archive)
                self.assertTrue(os.path.isdir(folder_like_ours))
                self.assertTrue(os.path.exists(os.path.join(source, "fcz0badc0de.tmp")))
                check_archive(self, self.archive_path(name), source, label == "SevenZip")
                # What the held file's call would have cleaned up itself is left for the next.
                result = call(archiver, source, COMMANDS[archiver](6, name))
                self.assertEqual(result.code, 0, result.output)
                self.assertFalse(os.path.exists(held.path))
                os.rmdir(folder_like_ours)
                for path in [*others.values(), os.path.join(self.parent, "fcz0000abcf.tmp")]:
                    os.remove(path)

    def test_leftovers_of_a_kill_go_at_the_next_call_for_their_archive(self):
        # (folder the archive goes into, below the test's parent; archive name): a folder
        # outside code page 932, and a name so long that its temporary files carry its first
        # characters and its CRC-32.
        rows = [("", "work"), ("한국어 😀 폴더", "work"), ("", "長" * 80)]
        for parent_name, folder_name in rows:
            for label, archiver in ARCHIVERS.items():
                with self.subTest(parent=parent_name, archive=folder_name[:8], archiver=label):
                    parent = os.path.join(self.parent, parent_name)
                    name = folder_name if len(folder_name) > 40 else f"{folder_name}-{label}"
                    archive_name = name + ".zip"
                    source = os.path.join(parent, name)
                    write_tree(source, TREE)
                    archive = os.path.join(parent, archive_name)
                    if os.path.exists(archive):
                        os.remove(archive)

                    def plant(file_name, content, hidden=False):
                        path = os.path.join(parent, file_name)
                        with open(path, "wb") as file:
                            file.write(content)
                        if hidden:
                            set_attributes(path, "hidden")
                        return path

                    # What a kill leaves at each moment, as the file system records it.
                    own = [
                        plant(temporary_name(archive_name, 0x1205d36), b""),
                        plant(temporary_name(archive_name, 0x2), LOCAL_HEADER + b"half",
                              hidden=True),
                        plant(temporary_name(archive_name, 0x3), LOCAL_HEADER + b"whole"),
                        plant(temporary_name(archive_name, 0x4), EMPTY_ARCHIVE),
                        plant(temporary_name(archive_name.upper(), 0x5), b""),
                    ]
                    wrong_check = temporary_name(archive_name, 0x6)
                    wrong_check = (wrong_check[:-5] + ("0" if wrong_check[-5] != "0" else "1") +
                                   ".tmp")
                    others = {
                        "another archive's": temporary_name("other.zip", 0x7),
                        "check digits wrong": wrong_check,
                        "upper-case digits": temporary_name(archive_name, 0xabc).upper(),
                        "no check digits": temporary_stem(archive_name) + ".~fcz0000000a.tmp",
                    }
                    others = {what: plant(path, LOCAL_HEADER) for what, path in others.items()}
                    not_ours = plant(temporary_name(archive_name, 0x8), b"not ours")
                    folder_like_ours = os.path.join(parent, temporary_name(archive_name, 0x9))
                    os.makedirs(folder_like_ours)

                    result = call(archiver, source, COMMANDS[archiver](6, name))
                    self.assertEqual(result.code, 0, result.output)
                    for path in own:
                        self.assertFalse(os.path.exists(path), path)
                    for what, path in others.items():
                        with open(path, "rb") as file:
                            self.assertEqual(file.read(), LOCAL_HEADER, what)
                    with open(not_ours, "rb") as file:
                        self.assertEqual(file.read(), b"not ours")
                    self.assertTrue(os.path.isdir(folder_like_ours))
                    check_archive(self, archive, source, label == "SevenZip")
                    os.rmdir(folder_like_ours)
                    for path in [*others.values(), not_ours]:
                        os.remove(path)
                    self.assertEqual([leftover for leftover in os.listdir(parent)
                                      if leftover.endswith(".tmp")], [])

    def test_call_killed_while_writing_leaves_what_the_next_call_removes(self):
        for label, archiver in ARCHIVERS.items():
            with self.subTest(archiver=label):
                name = "killed-" + label
                source = self.folder(name, TREE)
                # Stored, so that the temporary file grows at once.
                with open(os.path.join(source, "large.bin"), "wb") as file:
                    file.truncate(256 << 20)
                killed = subprocess.Popen(
                    [WINE_RUN, TOOL, "call", *archiver, windows_path(source),
                     COMMANDS[archiver](0, name)],
                    stdout=subprocess.PIPE, stderr=subprocess.PIPE, start_new_session=True)
                seen = []
                while killed.poll() is None and not seen:
                    seen = [leftover for leftover in self.leftovers()
                            if os.path.getsize(os.path.join(self.parent, leftover)) > 0]
                    time.sleep(0.01)
                self.assertTrue(seen, "the call ended before it was seen writing")
                os.killpg(killed.pid, signal.SIGKILL)
                killed.communicate()
                self.assertTrue(all(is_temporary_name_of(leftover, name + ".zip")
                                    for leftover in seen), seen)
                self.assertFalse(os.path.exists(self.archive_path(name)))
                os.remove(os.path.join(source, "large.bin"))
                result = call(archiver, source, COMMANDS[archiver](6, name))
                self.assertEqual(result.code, 0, result.output)
                self.assertEqual(self.leftovers(), [])
                check_archive(self, self.archive_path(name), source, label == "SevenZip")

    def test_temporary_file_is_hidden_and_the_archive_is_not(self):
        # Large enough, and sparse, that the temporary file is seen while it is written.
        source = self.folder("work")
        with open(os.path.join(source, "large.bin"), "wb") as file:
            file.truncate(512 << 20)
        call_process = subprocess.Popen(
            [WINE_RUN, TOOL, "call", *ZIP, windows_path(source), COMMANDS[ZIP](1, "work")],
            stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        seen, names = set(), set()
        while call_process.poll() is None:
            for name in self.leftovers():
                seen.add(dos_attributes(os.path.join(self.parent, name)))
                names.add(name)
            time.sleep(0.01)
        # Named after its archive.
        self.assertTrue(names)
        self.assertTrue(all(is_temporary_name_of(name, "work.zip") for name in names), names)
        output, _ = call_process.communicate()
        self.assertIn(b"result=0", output)
        # Seen hidden; the moment between its creation and its attributes, or between their
        # clearing and the rename, may be seen too.
        self.assertIn(HIDDEN, {attributes & HIDDEN for attributes in seen})
        self.assertEqual(dos_attributes(self.archive_path("work")) & HIDDEN, 0)
        self.assertEqual(self.leftovers(), [])


if __name__ == "__main__":
    unittest.main()
