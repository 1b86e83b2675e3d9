"""The compression's workers run on threads that outlive a call: a call over a few small files
leaves no thread behind, a call over large files leaves its workers to the calls that follow,
and a library the caller releases is gone from the process once those threads have
been idle a while, without the caller waiting for them. A call starts no more threads than
the processors its process may run on."""

import os
import random
import re
import signal
import subprocess
import unittest

from archiver_harness import (ARCHIVERS, COMMANDS, SEVENZIP, TOOL, WINE_RUN, ArchiverTestCase,
                              call, check_archive, wine, windows_path, word_text)

CHUNK = 1024 * 1024


def words(size, seed):
    return word_text(size, seed, vocabulary=2000)


SMALL = {"a.txt": words(300, 1), "b.txt": words(500, 2)}
# Several chunks, so that the call has work for more than one thread.
LARGE = {"book.txt": words(3 * CHUNK + 17, 3), "notes.txt": words(2 * CHUNK, 4),
         "small.txt": words(4000, 5)}
# Six entries of 1 MiB of noise, stored, for an update to keep: more than the 4 MiB of kept
# data that an update checks on one thread.
KEPT = {f"part{i}.bin": random.Random(10 + i).randbytes(CHUNK) for i in range(6)}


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

    def started_threads(self, archiver, name, processors):
        """The threads (Linux's, as Wine makes them) that the process of one call started,
        traced with strace, in a process that may run on `processors` only. Other processes the
        trace follows (Wine's own services, started as a session needs them) are left out."""
        log = os.path.join(self.parent, f"{name}.strace")
        dll, entry = archiver
        completed = subprocess.run(
            ["strace", "-f", "-s", "4096", "-e", "trace=execve,clone,clone3", "-o", log, WINE_RUN,
             TOOL, "call", dll, entry, windows_path(self.folder(name)),
             COMMANDS[archiver](6, name)],
            capture_output=True, timeout=300,
            preexec_fn=lambda: os.sched_setaffinity(0, processors))
        output = completed.stdout.decode("cp932")
        # Now and then Wine dies of SIGSEGV as a process ends, after the call has printed.
        self.assertIn(completed.returncode, (0, -signal.SIGSEGV), output)
        self.assertIn("result=0", output)
        with open(log, errors="replace") as f:
            traced = f.read()
        os.remove(log)
        # The process keeps its identifier through Wine's loader, which executes it anew.
        tool = set(re.findall(r"^(\d+) +execve\([^\n]*archiver_call\.exe", traced, re.M))
        self.assertTrue(tool, "no process of the tool in the trace")
        return sum(1 for pid in re.findall(r"^(\d+) +clone3?\(", traced, re.M) if pid in tool)

    def test_an_update_checks_kept_entries_on_as_many_threads_as_the_process_has_processors(self):
        # The machine may have more processors than the process may run on: the process's own
        # (its affinity), not the machine's, tell how many threads check the entries an update
        # keeps, one a processor up to one an entry. SevenZip's update keeps the entries of
        # unchanged files (Zip's form compresses them again, on workers started as the work
        # comes, however many that is). The same update on one processor and then on two
        # starts exactly one thread more.
        processors = sorted(os.sched_getaffinity(0))
        if len(processors) < 2:
            self.skipTest("the tests run on one processor")
        name = "kept"
        folder = self.folder(name, KEPT)
        # Times whole in the archive's 2-second units, so that the files stay unchanged.
        for part in KEPT:
            os.utime(os.path.join(folder, part), (1_600_000_000, 1_600_000_000))
        first = call(SEVENZIP, folder, COMMANDS[SEVENZIP](6, name))
        self.assertEqual(first.code, 0, first.raw)
        with open(self.archive_path(name), "rb") as f:
            kept = f.read()
        self.folder(name, {"added.txt": b"added\n"})
        started = {}
        for count in (1, 2):
            with open(self.archive_path(name), "wb") as f:
                f.write(kept)
            started[count] = self.started_threads(SEVENZIP, name, set(processors[:count]))
        self.assertEqual(started[2] - started[1], 1, started)
        check_archive(self, self.archive_path(name), folder, True)

if __name__ == "__main__":
    unittest.main()
