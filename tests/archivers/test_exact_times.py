"""SevenZip's update keeps an entry as unchanged only when the entry holds the file's time
exactly: new entries carry the NTFS time field (100 ns), so a same-size change before 1980,
after 2107 or within one second is seen; an entry with only the Unix (1 s, 32-bit) or MS-DOS
(2 s, 1980-2107) time keeps its file only where that form holds the file's time exactly."""

import datetime
import os
import shutil
import subprocess
import tempfile
import unittest
import zipfile

from archiver_harness import COMMANDS, SEVENZIP, ArchiverTestCase, call, read_contents

SECOND = 10**9


def at(year, month=6, day=1):
    """Unix nanoseconds of noon on a day, UTC, for years the Unix epoch does not cover."""
    days = (datetime.date(year, month, day) - datetime.date(1970, 1, 1)).days
    return (days * 86400 + 12 * 3600) * SECOND


# (change, time of the first version, time of the second, same size and new bytes)
CHANGES = [
    ("1601 to 1700", at(1601), at(1700)),
    ("1960 to 1961", at(1960), at(1961)),
    ("2200 to 2201", at(2200), at(2201)),
    ("within one second", at(2020) + SECOND // 10, at(2020) + 6 * SECOND // 10),
]

# (writer of the archive, time of the unchanged file, kept): without the NTFS field, only a
# time the entry's own form holds exactly keeps the entry.
WRITERS = {
    "zip": "zip -q {archive} file.txt",  # Unix time field and MS-DOS time
    "zipfile": None,  # MS-DOS time only
}
KEEPS = [
    ("zip", at(2020), True),
    ("zip", at(2020) + SECOND, True),  # an odd second, which only the Unix time holds
    ("zip", at(2020) + SECOND // 2, False),
    ("zipfile", at(2020), True),
    ("zipfile", at(2020) + SECOND, False),  # an odd second
    ("zipfile", at(1975), False),
    ("zipfile", at(2020) + SECOND // 2, False),
]


def summary_counts(output):
    """(added, replaced, kept) from the summary line."""
    inner = output[output.index("(") + 1:output.index(")")]
    return tuple(int(part.split(" ")[1]) for part in inner.split("、"))


class ExactTimesTest(ArchiverTestCase):
    def setUp(self):
        # tmpfs holds any time a FILETIME can; the disk's file system stops at 1901.
        self.parent = tempfile.mkdtemp(prefix="foldcrate-times-", dir="/dev/shm")
        self.addCleanup(shutil.rmtree, self.parent, ignore_errors=True)

    def update(self, name):
        outcome = call(SEVENZIP, os.path.join(self.parent, name), COMMANDS[SEVENZIP](6, name))
        self.assertEqual(outcome.code, 0, outcome.output)
        return summary_counts(outcome.output)

    def test_same_size_changes_are_seen(self):
        for change, first, second in CHANGES:
            with self.subTest(change=change):
                name = change.replace(" ", "-")
                source = self.folder(name, {"file.txt": b"first version"})
                path = os.path.join(source, "file.txt")
                os.utime(path, ns=(first, first))
                self.assertEqual(os.stat(path).st_mtime_ns, first)
                self.compress(SEVENZIP, name)
                self.assertEqual(self.update(name), (0, 0, 1))  # the exact time keeps it

                with open(path, "wb") as file:
                    file.write(b"other version")
                os.utime(path, ns=(second, second))
                self.assertEqual(self.update(name), (0, 1, 0))
                self.assertEqual(read_contents(self.archive_path(name)),
                                 {"file.txt": b"other version"})

    def test_entries_without_exact_times_are_compressed_again(self):
        for writer, time, kept in KEEPS:
            with self.subTest(writer=writer, time=time):
                name = f"{writer}-{time}"
                source = self.folder(name, {"file.txt": b"unchanged bytes"})
                path = os.path.join(source, "file.txt")
                os.utime(path, ns=(time, time))
                archive = self.archive_path(name)
                if WRITERS[writer]:
                    subprocess.run(WRITERS[writer].format(archive=archive), shell=True,
                                   check=True, cwd=source)
                else:
                    # A time before 1980 is written as 1980-01-01, as such writers do.
                    with zipfile.ZipFile(archive, "w", strict_timestamps=False) as written:
                        written.write(path, "file.txt")
                self.assertEqual(self.update(name), (0, 0, 1) if kept else (0, 1, 0))
                self.assertEqual(read_contents(archive), {"file.txt": b"unchanged bytes"})


if __name__ == "__main__":
    unittest.main()
