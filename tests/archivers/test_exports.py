"""Each DLL exports its entry point, and the optional SetProgressWindow that the program
looks up, under the plain names the program asks for (a stdcall function would otherwise be
exported as Zip@16), and needs no DLL that a Windows machine does not have."""

import os
import re
import subprocess
import unittest

from archiver_harness import BUILD_DIR, wine

LIBRARIES = {"zip32j.dll": "Zip", "7-zip32.dll": "SevenZip"}
# The optional export and the size of its stdcall arguments (a window and a message).
PROGRESS_EXPORT = ("SetProgressWindow", 8)
SYSTEM_LIBRARIES = {"kernel32.dll", "msvcrt.dll", "user32.dll", "advapi32.dll"}


def objdump(dll):
    # objdump's headings are translated; the C locale keeps them as parsed here.
    return subprocess.run(["i686-w64-mingw32-objdump", "-p", os.path.join(BUILD_DIR, "bin", dll)],
                          capture_output=True, text=True, check=True,
                          env=dict(os.environ, LC_ALL="C", LANG="C")).stdout


class ExportsTest(unittest.TestCase):
    def test_export_names_are_undecorated(self):
        for dll, entry in LIBRARIES.items():
            with self.subTest(dll=dll):
                table = objdump(dll).split("[Ordinal/Name Pointer] Table", 1)[1]
                names = re.findall(r"^\s+\[\s*\d+\]\s+(\S+)$", table.split("\n\n", 1)[0],
                                   re.MULTILINE)
                self.assertEqual(sorted(names), sorted([entry, PROGRESS_EXPORT[0]]))

    def test_platform_finds_exactly_the_plain_name(self):
        for dll, entry in LIBRARIES.items():
            with self.subTest(dll=dll):
                progress, size = PROGRESS_EXPORT
                completed = wine("exports", dll, entry, entry + "@16", "_" + entry + "@16",
                                 progress, "%s@%d" % (progress, size),
                                 "_%s@%d" % (progress, size))
                self.assertEqual(completed.stdout.decode().split(),
                                 [entry, "found", entry + "@16", "missing",
                                  "_" + entry + "@16", "missing",
                                  progress, "found", "%s@%d" % (progress, size), "missing",
                                  "_%s@%d" % (progress, size), "missing"])

    def test_only_system_libraries_are_imported(self):
        for dll in LIBRARIES:
            with self.subTest(dll=dll):
                imported = {name.lower() for name in re.findall(r"DLL Name: (\S+)", objdump(dll))}
                self.assertLessEqual(imported, SYSTEM_LIBRARIES)


if __name__ == "__main__":
    unittest.main()
