"""Temporary files that an archiver call killed mid-write left beside the archive are removed
by the next call there, unless another call still writes them; nothing else is touched. A
temporary file is hidden while it is written, which tells it from a user's file of its name;
the archive it becomes is not."""

import os
import subprocess
import time
import unittest

from archiver_harness import (ARCHIVERS, COMMANDS, TOOL, WINE_RUN, ZIP, ArchiverTestCase,
                              HeldFile, call, check_archive, set_attributes, windows_path)

TREE = {"a.txt": b"first file " * 100, "sub/b.txt": b"second file " * 100}
LOCAL_HEADER = b"PK\x03\x04"
HIDDEN = 0x2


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

    def test_temporary_file_is_hidden_and_the_archive_is_not(self):
        # Large enough, and sparse, that the temporary file is seen while it is written.
        source = self.folder("work")
        with open(os.path.join(source, "large.bin"), "wb") as file:
            file.truncate(512 << 20)
        call_process = subprocess.Popen(
            [WINE_RUN, TOOL, "call", *ZIP, windows_path(source), COMMANDS[ZIP](1, "work")],
            stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        seen = set()
        while call_process.poll() is None:
            for name in self.leftovers():
                seen.add(dos_attributes(os.path.join(self.parent, name)))
            time.sleep(0.01)
        output, _ = call_process.communicate()
        self.assertIn(b"result=0", output)
        # Seen hidden; the moment between its creation and its attributes, or between their
        # clearing and the rename, may be seen too.
        self.assertIn(HIDDEN, {attributes & HIDDEN for attributes in seen})
        self.assertEqual(dos_attributes(self.archive_path("work")) & HIDDEN, 0)
        self.assertEqual(self.leftovers(), [])


if __name__ == "__main__":
    unittest.main()
