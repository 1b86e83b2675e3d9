"""Failures leave every existing archive byte for byte as it was and no temporary file
behind; the result is non-zero and the output says which file and why."""

import os
import random
import subprocess
import unittest

from archiver_harness import (ARCHIVERS, COMMANDS, RESULT_BAD_ARCHIVE, RESULT_BAD_COMMAND_LINE,
                              RESULT_SOURCE_UNREADABLE, RESULT_WRITE_FAILED, SEVENZIP, ZIP,
                              ArchiverTestCase, HeldFile, call, read_archive)

# Small files are read in batches: sub\b.txt is in the middle of one.
TREE = {"a.txt": b"first file " * 100, "sub/a.txt": b"before it " * 100,
        "sub/b.txt": b"second file " * 100, "sub/c.txt": b"after it " * 100}


class FailureTest(ArchiverTestCase):
    def assert_refused(self, archiver, folder, command_line, result, named, **options):
        before = self.snapshot()
        outcome = call(archiver, folder, command_line, **options)
        self.assertEqual(outcome.code, result, outcome.output)
        self.assertIn(named, outcome.output)
        self.assertEqual(self.snapshot(), before)
        self.assertEqual(self.leftovers(), [])
        return outcome

    def test_locked_file_leaves_the_old_archive(self):
        for label, archiver in ARCHIVERS.items():
            with self.subTest(archiver=label):
                name = "locked-" + label
                source = self.folder(name, TREE)
                archive = self.compress(archiver, name)
                with open(os.path.join(source, "sub", "b.txt"), "ab") as file:
                    file.write(b"changed since")
                with HeldFile(os.path.join(source, "sub", "b.txt")):
                    self.assert_refused(archiver, source, COMMANDS[archiver](9, name),
                                        RESULT_SOURCE_UNREADABLE, "sub\\b.txt")
                    # Without an archive to keep, none is created either.
                    os.remove(archive)
                    self.assert_refused(archiver, source, COMMANDS[archiver](9, name),
                                        RESULT_SOURCE_UNREADABLE, "sub\\b.txt")
                self.assertFalse(os.path.exists(archive))

    def test_bad_existing_archive_is_left_alone(self):
        source = self.folder("work", TREE)
        archive = self.archive_path("work")

        def garbage():
            with open(archive, "wb") as file:
                file.write(b"not an archive " * 20)

        def truncated():
            self.compress(ZIP, "work")
            with open(archive, "r+b") as file:
                file.truncate(os.path.getsize(archive) - 30)

        def damaged_kept_entry():
            # The entry of a file no longer on disk is copied, so its header is read.
            with open(os.path.join(source, "gone.txt"), "wb") as file:
                file.write(b"soon gone")
            self.compress(ZIP, "work")
            offset = read_archive(archive)["gone.txt"].header_offset
            os.remove(os.path.join(source, "gone.txt"))
            with open(archive, "r+b") as file:
                file.seek(offset)
                file.write(b"XXXX")

        for make in [garbage, truncated, damaged_kept_entry]:
            for label, archiver in ARCHIVERS.items():
                with self.subTest(archive=make.__name__, archiver=label):
                    make()
                    self.assert_refused(archiver, source, COMMANDS[archiver](6, "work"),
                                        RESULT_BAD_ARCHIVE, "work.zip")
                    os.remove(archive)

    def test_archive_that_cannot_be_placed(self):
        source = self.folder("work", TREE)
        os.mkdir(self.archive_path("folder"))
        cases = [
            ('-Dqr -5 "..\\folder.zip" "*.*"', RESULT_BAD_ARCHIVE, "folder.zip"),
            ('-Dqr -5 "..\\no such folder\\x.zip" "*.*"', RESULT_WRITE_FAILED, "no such folder"),
        ]
        for command_line, result, named in cases:
            with self.subTest(command_line=command_line):
                self.assert_refused(ZIP, source, command_line, result, named)

    @unittest.skipUnless(os.geteuid() == 0, "mounting a small file system needs root")
    def test_full_disk_leaves_the_old_archive(self):
        disk = os.path.join(self.parent, "small disk")
        os.mkdir(disk)
        subprocess.run(["mount", "-t", "tmpfs", "-o", "size=1m", "tmpfs", disk], check=True)
        self.addCleanup(subprocess.run, ["umount", disk])
        source = os.path.join(disk, "work")
        os.mkdir(source)
        with open(os.path.join(source, "a.txt"), "wb") as file:
            file.write(b"fits " * 1000)
        for label, archiver in ARCHIVERS.items():
            with self.subTest(archiver=label):
                outcome = call(archiver, source, COMMANDS[archiver](0, "work"))
                self.assertEqual(outcome.code, 0, outcome.output)
                archive = os.path.join(disk, "work.zip")
                with open(archive, "rb") as file:
                    before = file.read()
                with open(os.path.join(source, "noise.bin"), "wb") as file:
                    file.write(random.Random(5).randbytes(700_000))

                outcome = call(archiver, source, COMMANDS[archiver](0, "work"))
                self.assertEqual(outcome.code, RESULT_WRITE_FAILED, outcome.output)
                self.assertRegex(outcome.output, r"^書庫を書き込めません \(.+\): .*\\work\.zip$")
                with open(archive, "rb") as file:
                    self.assertEqual(file.read(), before)
                self.assertEqual(sorted(os.listdir(disk)), ["work", "work.zip"])
                os.remove(archive)
                os.remove(os.path.join(source, "noise.bin"))

    def test_bad_command_lines_are_refused(self):
        source = self.folder("work", TREE)
        cases = [
            (ZIP, "", "コマンドラインが空です"),
            (ZIP, "   ", "コマンドラインが空です"),
            (ZIP, "-Dqr -5", "書庫名"),
            (ZIP, '-Dqr -5 "..\\x.zip"', "圧縮するファイル"),
            (ZIP, '-Dqr -5 "" "*.*"', "書庫名"),
            (ZIP, '-Dqrx -5 "..\\x.zip" "*.*"', "-Dqrx"),
            (ZIP, '- "..\\x.zip" "*.*"', "不明なオプション"),
            (ZIP, '-Dqr -10 "..\\x.zip" "*.*"', "-10"),
            (ZIP, '-Dqr -5 "..\\x.zip "*.*"', "引用符"),
            (ZIP, '-Dqr -5 "..\\x.zip" "sub\\*.*"', "sub\\*.*"),
            (SEVENZIP, 'a -tzip -mx=5 -r0 "..\\x.zip" "*"', "不明なコマンドです: a"),
            (SEVENZIP, '-tzip u "..\\x.zip" "*"', "不明なコマンド"),
            (SEVENZIP, 'u -t7z -mx=5 "..\\x.zip" "*"', "-t7z"),
            (SEVENZIP, 'u -tzip -mx=10 -r0 "..\\x.zip" "*"', "-mx=10"),
            (SEVENZIP, 'u -tzip -mx= -r0 "..\\x.zip" "*"', "-mx="),
            (SEVENZIP, 'u -tzip -mx=5 -r1 "..\\x.zip" "*"', "-r1"),
            (SEVENZIP, 'u -tzip -mx=5 -r0', "書庫名"),
        ]
        for archiver, command_line, named in cases:
            with self.subTest(command_line=command_line):
                self.assert_refused(archiver, source, command_line, RESULT_BAD_COMMAND_LINE,
                                    named)
                self.assertFalse(os.path.exists(self.archive_path("x")))
        for label, archiver in ARCHIVERS.items():
            with self.subTest(null_command_line=label):
                self.assert_refused(archiver, source, "", RESULT_BAD_COMMAND_LINE, "",
                                    null_command_line=True)

    def test_output_stays_within_the_size_given(self):
        # The tool fails the call if a byte past the size changed or no zero ends the text.
        # The reason comes first, so that a short buffer keeps it.
        source = self.folder("work", TREE)
        text = "不明なオプションです: -Dqrx"
        cases = [(0, ""), (1, ""),
                 # Room for half of 不 or of 明 only: the whole character is left out.
                 (2, ""), (3, "不"), (4, "不"), (5, "不明"),
                 (21, "不明なオプションです"), (24, "不明なオプションです: -"), (1024, text)]
        for size, expected in cases:
            with self.subTest(size=size):
                outcome = call(ZIP, source, '-Dqrx "..\\x.zip" "*.*"', output_size=size)
                self.assertEqual(outcome.code, RESULT_BAD_COMMAND_LINE)
                self.assertEqual(outcome.output, expected)
        outcome = call(ZIP, source, '-Dqr -1 "..\\work.zip" "*.*"', output_size=1)
        self.assertEqual((outcome.code, outcome.output), (0, ""))


if __name__ == "__main__":
    unittest.main()
