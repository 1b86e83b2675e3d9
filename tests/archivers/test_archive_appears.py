"""One process, two calls: what the first call's folder listing said about the second's
archive has changed meanwhile through another process. An archive that appeared is updated,
never overwritten; one that went is written anew."""

import os
import subprocess
import unittest
import zipfile

from archiver_harness import (ARCHIVERS, COMMANDS, TOOL, WINE_RUN, ArchiverTestCase,
                              check_archive, windows_path)

TREE = {"a.txt": b"alpha " * 200, "sub/b.txt": b"beta " * 300}
FOREIGN = b"written by another program " * 20


def two_calls(archiver, first, second, between):
    """Calls the archiver on folder `first`, runs `between()`, then calls it on `second` in
    the same process; returns the second call's result code and output text."""
    dll, entry = archiver
    name = os.path.basename
    process = subprocess.Popen(
        [WINE_RUN, TOOL, "call", dll, entry, windows_path(first), COMMANDS[archiver](6, name(first)),
         "--then", windows_path(second), COMMANDS[archiver](6, name(second))],
        stdin=subprocess.PIPE, stdout=subprocess.PIPE)
    lines = []
    for line in process.stdout:
        if line.strip() == b"paused":
            break
        lines.append(line)
    else:
        process.wait(timeout=60)
        raise AssertionError(f"the first call did not finish: {b''.join(lines)!r}")
    between()
    rest, _ = process.communicate(b"\n", timeout=120)
    fields = dict(line.split("=", 1) for line in rest.decode("cp932").splitlines() if "=" in line)
    return int(fields["result"]), fields.get("output", "")


class ArchiveAppearsTest(ArchiverTestCase):
    def test_an_archive_written_meanwhile_is_updated(self):
        for label, archiver in ARCHIVERS.items():
            with self.subTest(archiver=label):
                first = self.folder(f"first-{label}", TREE)
                second = self.folder(f"second-{label}", TREE)
                archive = self.archive_path(f"second-{label}")

                def write_foreign_archive():
                    with zipfile.ZipFile(archive, "w", zipfile.ZIP_STORED) as other:
                        other.writestr("only-in-the-archive.txt", FOREIGN)

                code, output = two_calls(archiver, first, second, write_foreign_archive)
                self.assertEqual(code, 0, output)
                self.assertEqual(self.leftovers(), [])
                with zipfile.ZipFile(archive) as result:
                    self.assertEqual(result.read("only-in-the-archive.txt"), FOREIGN)
                    for name, content in TREE.items():
                        self.assertEqual(result.read(name), content)
                check_archive(self, self.archive_path(f"first-{label}"), first,
                              label == "SevenZip")

    def test_an_archive_removed_meanwhile_is_written_anew(self):
        for label, archiver in ARCHIVERS.items():
            with self.subTest(archiver=label):
                source = self.folder(f"again-{label}", TREE)
                archive = self.archive_path(f"again-{label}")
                # The first call writes the archive, so the process knows it is there.
                code, output = two_calls(archiver, source, source, lambda: os.remove(archive))
                self.assertEqual(code, 0, output)
                self.assertEqual(self.leftovers(), [])
                check_archive(self, archive, source, label == "SevenZip")


if __name__ == "__main__":
    unittest.main()
