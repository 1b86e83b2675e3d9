"""A file is stored as it was at one moment. A Linux process changes a large file while the
archiver reads it (share modes keep no Linux writer out under Wine): a file cut short is read
once more and stored whole at its new size; a file rewritten all through the call fails the
call with 2, naming it, and no archive is written."""

import itertools
import os
import threading
import unittest
import zipfile

from archiver_harness import (RESULT_SOURCE_UNREADABLE, ZIP, ArchiverTestCase, call,
                              readers_accept, zip_command)

BLOCK = 1 << 20
BLOCKS = 256


def text_block():
    """A megabyte of text that deflate at level 9 takes its time over."""
    out = bytearray()
    line = 0
    while len(out) < BLOCK:
        out += b"%08d the quick brown fox %d jumps over %x lazy dogs\n" % (line, line * 7, line * 13)
        line += 1
    return bytes(out[:BLOCK])


def opened_by_another_process(path):
    """True when a process other than this one has the file open (the Wine server or the
    archiver's process, once the archiver opened it)."""
    target = os.path.realpath(path)
    for pid in os.listdir("/proc"):
        if not pid.isdigit() or int(pid) == os.getpid():
            continue
        try:
            for fd in os.listdir(f"/proc/{pid}/fd"):
                if os.readlink(f"/proc/{pid}/fd/{fd}") == target:
                    return True
        except OSError:
            continue
    return False


class ChangeWhileRead(threading.Thread):
    """Waits until the archiver has opened the file, then changes it: `change(file)` once,
    or again and again until stopped."""

    def __init__(self, path, change, repeat):
        super().__init__(daemon=True)
        self.path, self.change, self.repeat = path, change, repeat
        self.stopped = threading.Event()
        self.changed = threading.Event()

    def run(self):
        while not opened_by_another_process(self.path):
            if self.stopped.wait(0.002):
                return
        with open(self.path, "r+b") as file:
            while True:
                self.change(file)
                file.flush()
                self.changed.set()
                if not self.repeat or self.stopped.is_set():
                    return

    def __enter__(self):
        self.start()
        return self

    def __exit__(self, *exception):
        self.stopped.set()
        self.join(timeout=60)


def cut_to_one_block(file):
    file.truncate(BLOCK)


PASSES = itertools.count(1)


def rewrite_in_place(file):
    """Every seventh block, filled with a new byte on each pass."""
    fill = bytes([next(PASSES) % 251]) * BLOCK
    for block in range(0, BLOCKS, 7):
        file.seek(block * BLOCK)
        file.write(fill)


class ChangingFilesTest(ArchiverTestCase):
    def make_source(self):
        source = self.folder("changing", {"before.txt": b"small file before"})
        block = text_block()
        path = os.path.join(source, "large.txt")
        with open(path, "wb") as file:
            for _ in range(BLOCKS):
                file.write(block)
        return source, path, block

    def run_call(self, source, path, change, repeat):
        with ChangeWhileRead(path, change, repeat) as changer:
            outcome = call(ZIP, source, zip_command(9, "changing"), timeout=600)
        self.assertTrue(changer.changed.is_set(), "the file was not changed during the call")
        self.assertEqual(self.leftovers(), [])
        return outcome

    def test_file_cut_short_is_stored_at_its_new_size(self):
        source, path, block = self.make_source()
        outcome = self.run_call(source, path, cut_to_one_block, repeat=False)
        self.assertEqual(outcome.code, 0, outcome.output)
        archive = self.archive_path("changing")
        readers_accept(self, archive)
        with zipfile.ZipFile(archive) as written:
            self.assertTrue(written.read("large.txt") == block, "not the file as it is now")

    def test_file_rewritten_with_its_time_kept_never_gives_a_broken_entry(self):
        # Its size and time stay as they were, so only the bytes tell: at level 9 each piece
        # refers back to the 32 KiB before it, read with it, and a piece whose bytes before it
        # are not those the piece before held would inflate to bytes never read. The file is
        # then read again; every byte of the archive checks out.
        source, path, _ = self.make_source()
        times = os.stat(path)

        def rewrite_keeping_time(file):
            fill = b"-" * BLOCK
            for _ in range(BLOCKS):
                file.write(fill)
            file.flush()
            os.utime(path, ns=(times.st_atime_ns, times.st_mtime_ns))

        outcome = self.run_call(source, path, rewrite_keeping_time, repeat=False)
        self.assertEqual(outcome.code, 0, outcome.output)
        archive = self.archive_path("changing")
        readers_accept(self, archive)
        with zipfile.ZipFile(archive) as written:
            self.assertIsNone(written.testzip())

    def test_file_rewritten_throughout_fails_the_call(self):
        source, path, _ = self.make_source()
        outcome = self.run_call(source, path, rewrite_in_place, repeat=True)
        self.assertEqual(outcome.code, RESULT_SOURCE_UNREADABLE, outcome.output)
        self.assertTrue(outcome.output.startswith("読み込み中にファイルが変更されました"),
                        outcome.output)
        self.assertTrue(outcome.output.endswith("changing\\large.txt"), outcome.output)
        self.assertFalse(os.path.exists(self.archive_path("changing")))


if __name__ == "__main__":
    unittest.main()
