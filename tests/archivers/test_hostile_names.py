"""Names on disk and special files: every file is stored with its own bytes whatever its name,
and anything that is not a disk file fails the call at once with a readable reason, leaving the
old archive as it was. One row per way of failing."""

import os
import socket
import unittest
import zipfile

from archiver_harness import (ARCHIVERS, COMMANDS, RESULT_BAD_COMMAND_LINE,
                              RESULT_SOURCE_UNREADABLE, RESULT_WRITE_FAILED, SEVENZIP,
                              ArchiverTestCase, HeldFile, call, read_archive, read_contents,
                              readers_accept, set_attributes, tree_on_disk, write_tree)

OLD = {"old.txt": b"an entry of the old archive, its file gone from disk"}
NOT_A_FILE = "通常のファイルではありません"


def trimmed_names(source):
    # Beside "x": the names that the Win32 path clean-up turns into "x", or into nothing.
    write_tree(source, {"x": b"plain x", "x.": b"x with a dot", "x ": b"x with a space",
                        "y.": b"only y with a dot", "d./in.txt": b"in d.", "e /in.txt": b"in e "})


def device_names(source):
    write_tree(source, {"nul.txt": b"not the null device", "con.txt": b"not the console",
                        "aux.txt": b"not the serial port", "com1.txt": b"nor this one"})


def device_link(source):
    os.symlink("/dev/zero", os.path.join(source, "zero.bin"))


def fifo(source):
    os.mkfifo(os.path.join(source, "pipe"))


class HostileNameTest(ArchiverTestCase):
    def unix_socket(self, source):
        listener = socket.socket(socket.AF_UNIX)
        listener.bind(os.path.join(source, "socket"))
        self.addCleanup(listener.close)

    def long_path(self, source):
        # Deep enough that the path alone passes the program's 1,024-byte output (each name
        # within Linux's 255 bytes).
        deep = os.path.join(source, *["長い名前のフォルダ" * 9] * 7)
        os.makedirs(deep)
        os.mkfifo(os.path.join(deep, "pipe"))

    def link_to_other_archive(self, archive):
        """The archive's name is a symbolic link to another folder's archive."""
        other = os.path.join(self.parent, "other.zip")
        with zipfile.ZipFile(other, "w") as archive_of_other:
            archive_of_other.writestr("other.txt", b"a file of another folder")
        os.remove(archive)
        os.symlink("other.zip", archive)

    def read_only(self, archive):
        set_attributes(archive, "readonly")

    def test_hostile_names_and_special_files(self):
        # (row, tree, archiver -> command line, or None for the program's; "held" when another
        #  program holds the archive, or a change to the archive; result; reason)
        rows = [
            ("names the path clean-up trims", trimmed_names, None, None, 0, None),
            ("device names", device_names, None, None, 0, None),
            ("link to a device", device_link, None, None, RESULT_SOURCE_UNREADABLE, NOT_A_FILE),
            ("named pipe", fifo, None, None, RESULT_SOURCE_UNREADABLE, NOT_A_FILE),
            ("socket", self.unix_socket, None, None, RESULT_SOURCE_UNREADABLE, NOT_A_FILE),
            ("reason kept before a long path", self.long_path, None, None,
             RESULT_SOURCE_UNREADABLE, NOT_A_FILE),
            ("archive held by another program", None, None, "held", RESULT_WRITE_FAILED,
             "書庫が他のプログラムで使用中です"),
            ("wildcard in the archive name", None, lambda archiver: COMMANDS[archiver](6, "w*"), None,
             RESULT_BAD_COMMAND_LINE, "書庫名にワイルドカードは使えません"),
            ("archive that is a link to another folder's archive", None, None,
             self.link_to_other_archive, RESULT_WRITE_FAILED, "書庫がリンクです"),
            ("read-only archive", None, None, self.read_only, RESULT_WRITE_FAILED,
             "書庫が読み取り専用です"),
        ]
        for number, (row, tree, command_line, archive_state, result, reason) in enumerate(rows):
            for label, archiver in ARCHIVERS.items():
                with self.subTest(row=row, archiver=label):
                    name = f"row{number}-{label}"
                    source = self.folder(name, {"kept.txt": b"a file of the tree"})
                    if tree:
                        tree(source)
                    archive = self.archive_path(name)
                    with zipfile.ZipFile(archive, "w") as old:
                        for entry, data in OLD.items():
                            old.writestr(entry, data)
                    if callable(archive_state):
                        archive_state(archive)
                    before = self.snapshot()
                    state_before = os.lstat(archive)
                    line = (command_line or (lambda a: COMMANDS[a](6, name)))(archiver)
                    if archive_state == "held":
                        with HeldFile(archive):
                            outcome = call(archiver, source, line, timeout=60)
                    else:
                        outcome = call(archiver, source, line, timeout=60)
                    self.assertEqual(outcome.code, result, outcome.output)
                    self.assertEqual(self.leftovers(), [])
                    if result != 0:
                        self.assertTrue(outcome.output.startswith(reason), outcome.output)
                        if tree == self.long_path:  # cut short, the path and not the reason
                            self.assertGreater(len(outcome.output.encode("cp932")), 1000)
                            self.assertFalse(outcome.output.endswith("pipe"))
                        self.assertEqual(self.snapshot(), before)
                        # The link stays a link and the read-only file read-only.
                        state_after = os.lstat(archive)
                        self.assertEqual((state_after.st_mode, state_after.st_ino),
                                         (state_before.st_mode, state_before.st_ino))
                        continue
                    self.check_update(archive, source, archiver == SEVENZIP)

    def check_update(self, archive, source, directory_entries):
        """Every file of the tree with its own bytes, the old entry kept, as all readers see
        it."""
        files, folders = tree_on_disk(source)
        expected = {**files, **OLD}
        self.assertEqual(read_contents(archive), expected)
        names = sorted(expected) + sorted(f + "/" for f in folders if directory_entries)
        self.assertEqual(sorted(read_archive(archive)), sorted(names))
        unzip_names, seven_names = readers_accept(self, archive)
        self.assertEqual(sorted(unzip_names), sorted(names))
        self.assertEqual(sorted(seven_names), sorted(n.rstrip("/") for n in names))


if __name__ == "__main__":
    unittest.main()
