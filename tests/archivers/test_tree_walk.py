"""What the walk enters: a folder link is listed but not entered, so loops end; a file link
is archived by its contents; the archive being written is never archived into itself."""

import os
import subprocess
import unittest

from archiver_harness import (ARCHIVERS, SEVENZIP, ZIP, ArchiverTestCase, call, check_archive,
                              read_archive, read_contents, readers_accept)


class TreeWalkTest(ArchiverTestCase):
    def test_links_and_loops(self):
        outside = self.folder("outside", {"elsewhere.txt": b"not part of the tree"})
        source = self.folder("linked", {"a/file.txt": b"real file", "a/b/c.txt": b"deeper"})
        os.symlink("../..", os.path.join(source, "a", "b", "loop to top"))
        os.symlink("..", os.path.join(source, "a", "up"))
        os.symlink(outside, os.path.join(source, "outside link"))
        os.symlink("a/file.txt", os.path.join(source, "file link.txt"))
        for label, archiver in ARCHIVERS.items():
            with self.subTest(archiver=label):
                archive = self.compress(archiver, "linked")
                entries = check_archive(self, archive, source,
                                        directory_entries=archiver == SEVENZIP)
                self.assertFalse([name for name in entries if "elsewhere" in name])
                os.remove(archive)

    @unittest.skipUnless(os.geteuid() == 0, "a bind mount needs root")
    def test_folder_met_again_on_its_own_path(self):
        # A bind mount is no link, so only the folder's identity shows the loop.
        source = self.folder("mounted", {"a/file.txt": b"once", "a/again": None})
        again = os.path.join(source, "a", "again")
        subprocess.run(["mount", "--bind", source, again], check=True)
        self.addCleanup(subprocess.run, ["umount", again])
        for label, archiver in ARCHIVERS.items():
            with self.subTest(archiver=label):
                archive = self.compress(archiver, "mounted")
                readers_accept(self, archive)
                self.assertEqual(read_contents(archive), {"a/file.txt": b"once"})
                folders = {name for name in read_archive(archive) if name.endswith("/")}
                self.assertEqual(folders, {"a/", "a/again/"} if archiver == SEVENZIP else set())
                os.remove(archive)

    def test_archive_inside_the_tree_is_left_out(self):
        source = self.folder("self", {"a.txt": b"a" * 1000, "sub/b.txt": b"b" * 1000})
        for label, archiver in ARCHIVERS.items():
            command = {ZIP: '-Dqr -5 "{}" "*.*"', SEVENZIP: 'u -tzip -mx=5 -r0 "{}" "*"'}
            # The second run updates the archive through another spelling of its name.
            for spelling in ["inside.zip", "SUB\\..\\INSIDE.ZIP"]:
                with self.subTest(archiver=label, spelling=spelling):
                    outcome = call(archiver, source, command[archiver].format(spelling))
                    self.assertEqual(outcome.code, 0, outcome.output)
                    names = read_archive(os.path.join(source, "inside.zip"))
                    self.assertEqual(sorted(name for name in names if not name.endswith("/")),
                                     ["a.txt", "sub/b.txt"])
            os.remove(os.path.join(source, "inside.zip"))


if __name__ == "__main__":
    unittest.main()
