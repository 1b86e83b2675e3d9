"""The program's own Compress, in its real window, with the bundled archivers found beside
it: every target's archive is accepted by all three readers and holds the target's tree."""

import os
import subprocess
import unittest

from archiver_harness import (BUILD_DIR, WINE_RUN, ArchiverTestCase, check_archive, read_archive,
                              windows_path)

PROGRAM_RUN = os.path.join(BUILD_DIR, "bin", "archiver_program_run.exe")
TARGETS = {
    "A": {"a.txt": b"a" * 5000, "nested/deeper/b.txt": b"b", "empty folder": None},
    "表 ソ能": {"表示.txt": "内容".encode("utf-8"), "空.txt": b""},
    "empty": {},
}


@unittest.skipUnless(os.environ.get("DISPLAY"), "the program's window needs a display")
class ProgramCompressTest(ArchiverTestCase):
    def test_compress_writes_archives_every_reader_accepts(self):
        for row, directory_entries in [(0, False), (1, True)]:
            with self.subTest(row=row):
                for name, tree in TARGETS.items():
                    self.folder(os.path.join(f"row {row}", name), tree)
                parent = os.path.join(self.parent, f"row {row}")
                environment = dict(os.environ, FOLDCRATE_ARCHIVER_PARENT=windows_path(parent),
                                   FOLDCRATE_ARCHIVER_ROW=str(row), FOLDCRATE_ARCHIVER_LEVEL="6")
                completed = subprocess.run([WINE_RUN, PROGRAM_RUN], env=environment,
                                           capture_output=True, timeout=300)
                self.assertEqual(completed.returncode, 0, completed.stdout.decode(errors="replace"))
                for name in TARGETS:
                    archive = os.path.join(parent, name + ".zip")
                    if name == "empty":
                        # Nothing to hold: a valid archive of no entries, the end record alone.
                        self.assertEqual(read_archive(archive), {})
                        with open(archive, "rb") as file:
                            self.assertEqual(file.read()[:4], b"PK\x05\x06")
                        continue
                    check_archive(self, archive, os.path.join(parent, name), directory_entries)


if __name__ == "__main__":
    unittest.main()
