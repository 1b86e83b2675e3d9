"""The compression's workers run on threads that outlive a call: a call over a few small files
leaves no thread behind, a call over large files leaves its workers to the calls that follow,
and a library the caller releases is gone from the process once those threads have
been idle a while, without the caller waiting for them."""

import unittest

from archiver_harness import (ARCHIVERS, COMMANDS, ArchiverTestCase, check_archive, wine,
                              windows_path, word_text)

CHUNK = 1024 * 1024


def words(size, seed):
    return word_text(size, seed, vocabulary=2000)


SMALL = {"a.txt": words(300, 1), "b.txt": words(500, 2)}
# Several chunks, so that the call has work for more than one thread.
LARGE = {"book.txt": words(3 * CHUNK + 17, 3), "notes.txt": words(2 * CHUNK, 4),
         "small.txt": words(4000, 5)}


class WorkerThreadsTest(ArchiverTestCase):
    def threads(self, archiver, *calls):
        """Runs the calls (folder name, level) in one process; the tool's figures, each list
        of the process's threads as a set of their identifiers."""
        dll, entry = archiver
        arguments = ["threads", dll, entry]
        for name, level in calls:
            arguments += [windows_path(self.folder(name)), COMMANDS[archiver](level, name)]
        completed = wine(*arguments, timeout=300)
        raw = completed.stdout.decode("cp932")
        self.assertEqual(completed.returncode, 0, raw)
        figures = {}
        for key, value in (line.split("=", 1) for line in raw.splitlines() if "=" in line):
            figures[key] = set(value.split(",")) if key.startswith("threads") else int(value)
        return figures

    def test_small_calls_leave_no_thread_and_large_ones_leave_theirs_to_the_next(self):
        for label, archiver in ARCHIVERS.items():
            with self.subTest(archiver=label):
                small = [f"small-{label}-{i}" for i in range(3)]
                large = [f"large-{label}-{i}" for i in range(2)]
                for name in small:
                    self.folder(name, SMALL)
                for name in large:
                    self.folder(name, LARGE)
                figures = self.threads(archiver, *[(name, 6) for name in small + large])
                for call in range(1, 6):
                    self.assertEqual(figures[f"result_{call}"], 0, figures)
                # No thread for a folder of two small files, in the first call or any other.
                for call in (1, 2, 3):
                    self.assertEqual(figures[f"threads_after_{call}"], figures["threads_before"],
                                     figures)
                # The first large call leaves its workers for the next, which keeps them (how
                # many each call wants depends on how fast they take its chunks).
                self.assertGreater(figures["threads_after_4"], figures["threads_before"], figures)
                self.assertLessEqual(figures["threads_after_4"], figures["threads_after_5"], figures)
                # Released by the caller, the library goes with its idle threads.
                self.assertEqual(figures["unloaded"], 1, figures)
                self.assertEqual(figures["threads_after_unload"], figures["threads_before"],
                                 figures)
                for name in small + large:
                    check_archive(self, self.archive_path(name), self.folder(name),
                                  label == "SevenZip")


if __name__ == "__main__":
    unittest.main()
