"""Running out of memory is a result, never a dead process: each call is made with the
caller's address space reserved but for a hole of a few MiB (archiver_call --leave-free), at
ceilings from the first allocations of the call to past its peak, creating and updating a
tree of long paths with both archivers. Every call returns 0 with a whole archive or 5 with
its text, the old archive unchanged and nothing left beside it."""

import os
import shutil
import unittest
from concurrent.futures import ThreadPoolExecutor

from archiver_harness import ARCHIVERS, ArchiverTestCase, call, read_archive

RESULT_OUT_OF_MEMORY = 5
TEXT_OUT_OF_MEMORY = "メモリが足りません"

# MiB left to the call: the first is below what the call needs to start, the last above its
# peak for this tree; those between stop it in the listing, the plan, the check of kept
# entries and the pipeline's workers.
CEILINGS = [4, 10, 20, 30, 44, 128]
FOLDERS, FILES_PER_FOLDER, PATH_LENGTH = 20, 500, 192


def long_path_tree(root):
    for folder in range(FOLDERS):
        folder_name = f"folder{folder:02d}_" + "x" * 60
        os.makedirs(os.path.join(root, folder_name))
        for number in range(FILES_PER_FOLDER):
            stem = f"file{number:04d}_"
            name = stem + "y" * (PATH_LENGTH - len(folder_name) - 1 - len(stem) - 4) + ".txt"
            with open(os.path.join(root, folder_name, name), "wb") as file:
                file.write(b"small file %d\n" % number)


def command(label, archive):
    if label == "Zip":
        return f'-Dqr -1 "..\\{archive}.zip" "*.*"'
    return f'u -tzip -mx=1 -r0 "..\\{archive}.zip" "*"'


class OutOfMemoryTest(ArchiverTestCase):
    def test_every_ceiling_gives_a_result(self):
        tree = os.path.join(self.parent, "tree")
        long_path_tree(tree)
        # The archive an update starts from, then one file changed, so that an update both
        # keeps entries and compresses one.
        base = {}
        for label, archiver in ARCHIVERS.items():
            outcome = call(archiver, tree, command(label, "base-" + label))
            self.assertEqual(outcome.code, 0, outcome.output)
            with open(self.archive_path("base-" + label), "rb") as file:
                base[label] = file.read()
        first = os.path.join(tree, sorted(os.listdir(tree))[0])
        with open(os.path.join(first, sorted(os.listdir(first))[0]), "ab") as file:
            file.write(b"changed\n")

        cases = [(label, update, ceiling) for label in ARCHIVERS for update in (False, True)
                 for ceiling in CEILINGS]

        def run(case):
            label, update, ceiling = case
            name = f"{label}-{'update' if update else 'new'}-{ceiling}"
            if update:
                with open(self.archive_path(name), "wb") as file:
                    file.write(base[label])
            outcome = call(ARCHIVERS[label], tree, command(label, name),
                           leave_free_mib=ceiling)
            return name, outcome

        with ThreadPoolExecutor(max_workers=4) as pool:
            outcomes = dict(zip(cases, pool.map(run, cases)))

        for (label, update, ceiling), (name, outcome) in outcomes.items():
            with self.subTest(archiver=label, update=update, ceiling=ceiling):
                archive = self.archive_path(name)
                self.assertIn(outcome.code, (0, RESULT_OUT_OF_MEMORY), outcome.output)
                if outcome.code == RESULT_OUT_OF_MEMORY:
                    self.assertTrue(outcome.output.startswith(TEXT_OUT_OF_MEMORY),
                                    outcome.output)
                    if update:
                        with open(archive, "rb") as file:
                            self.assertEqual(file.read(), base[label])
                    else:
                        self.assertFalse(os.path.exists(archive))
                else:
                    entries = read_archive(archive)
                    self.assertEqual(len([e for e in entries.values() if not e.is_dir()]),
                                     FOLDERS * FILES_PER_FOLDER)
                # The ceiling is crossed: the lowest stops every call, the highest none.
                if ceiling == CEILINGS[0]:
                    self.assertEqual(outcome.code, RESULT_OUT_OF_MEMORY, outcome.output)
                if ceiling == CEILINGS[-1]:
                    self.assertEqual(outcome.code, 0, outcome.output)
        self.assertEqual(self.leftovers(), [])


if __name__ == "__main__":
    unittest.main()
