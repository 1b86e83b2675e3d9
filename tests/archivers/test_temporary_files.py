"""Temporary files that an archiver call killed mid-write left beside the archive are removed
by the next call there, unless another call still writes them; nothing else is touched."""

import os
import unittest

from archiver_harness import ARCHIVERS, COMMANDS, ArchiverTestCase, HeldFile, call, check_archive

TREE = {"a.txt": b"first file " * 100, "sub/b.txt": b"second file " * 100}


class TemporaryFileTest(ArchiverTestCase):
    def plant(self, name, content=b"half an archive"):
        path = os.path.join(self.parent, name)
        with open(path, "wb") as file:
            file.write(content)
        return path

    def test_leftovers_go_and_everything_else_stays(self):
        for label, archiver in ARCHIVERS.items():
            with self.subTest(archiver=label):
                name = "work-" + label
                # Source files with a temporary file's name are data like any other.
                source = self.folder(name, {**TREE, "fcz0badc0de.tmp": b"a source file"})
                leftovers = [self.plant("fcz0000abcd.tmp"), self.plant("fcz12345678.tmp", b"")]
                others = {other: self.plant(other, b"not ours") for other in
                          ("fcz-notes.txt", "abc.tmp", "fcz1234567.tmp", "fcz123456789.tmp",
                           "fczabcdefgh.tmp", "xfcz12345678.tmp", "fcz12345678.tmp.txt")}
                folder_like_ours = os.path.join(self.parent, "fcz87654321.tmp")
                os.makedirs(folder_like_ours, exist_ok=True)
                with HeldFile(self.plant("fcz0feedbee.tmp")) as held:
                    result = call(archiver, source, COMMANDS[archiver](6, name))
                    self.assertEqual(result.code, 0, result.output)
                    self.assertTrue(os.path.exists(held.path), "a file another call writes stays")
                for path in leftovers:
                    self.assertFalse(os.path.exists(path), f"{path} is left over")
                for other, path in others.items():
                    with open(path, "rb") as file:
                        self.assertEqual(file.read(), b"not ours", other)
                self.assertTrue(os.path.isdir(folder_like_ours))
                self.assertTrue(os.path.exists(os.path.join(source, "fcz0badc0de.tmp")))
                check_archive(self, self.archive_path(name), source, label == "SevenZip")
                # What the held file's call would have cleaned up itself is left for the next.
                result = call(archiver, source, COMMANDS[archiver](6, name))
                self.assertEqual(result.code, 0, result.output)
                self.assertFalse(os.path.exists(held.path))
                os.rmdir(folder_like_ours)
                for path in others.values():
                    os.remove(path)


if __name__ == "__main__":
    unittest.main()
