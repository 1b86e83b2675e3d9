"""The whole program end to end with the bundled archivers: each test builds a real parent
folder, runs one scenario of app_scenarios.exe in the program's real window under Wine, and
then checks what the run left with independent readers (unzip, 7zz, Python's zipfile)."""

import os
import random
import re
import shutil
import subprocess
import sys
import tempfile
import unittest
import zipfile
import zlib

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "archivers"))
from archiver_harness import (ZIP, HeldFile, call, check_archive, read_archive,  # noqa: E402
                              read_contents, readers_accept, tree_on_disk, windows_path,
                              write_tree, zip_command)

BUILD_DIR = os.environ["FOLDCRATE_BUILD_DIR"]
SOURCE_DIR = os.environ.get("FOLDCRATE_SOURCE_DIR",
                            os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
WINE_RUN = os.path.join(BUILD_DIR, "wine-run.sh")
SCENARIOS = os.path.join(BUILD_DIR, "bin", "app_scenarios.exe")

COMPRESSIBLE = "月,金額,備考\n".encode("cp932") * 2000
NOISE = random.Random(5).randbytes(40000)

# Japanese names whose second byte in code page 932 is a backslash (表, ソ), spaces, an
# empty file, an empty folder and folders several levels down.
TARGETS = {
    "表計算": {"売上.csv": COMPRESSIBLE, "月別/1月.txt": "一月の集計".encode("utf-8"),
              "空.txt": b""},
    "ソース コード": {"main.cpp": b"int main() { return 0; }\n" * 50,
                 "深い/さらに深い/データ.bin": NOISE, "empty folder": None},
    "写真": {"img001.jpg": NOISE[:9000], "説明.txt": COMPRESSIBLE[:4000]},
    "plain": {"readme.txt": b"hello\r\n" * 300},
}
PARENT_FILES = {"メモ.txt": b"not a target"}

# Names code page 932 cannot hold (accents, Hangul, an emoji, Greek, simplified Chinese) beside
# two it can; inside, names of both kinds too.
OUTSIDE_CODE_PAGE = {
    "Beyoncé": {"Déjà vu.txt": COMPRESSIBLE, "gone.txt": b"removed before the second run",
                "changed.txt": b"first", "sub/Crüe.bin": NOISE[:5000]},
    "한국어": {"노래.txt": "가사".encode("utf-8") * 500, "empty folder": None},
    "📷写真": {"IMG_0001.jpg": NOISE[:20000], "メモ.txt": COMPRESSIBLE[:3000]},
    "Ελλάδα": {"Αθήνα.txt": "Ακρόπολη".encode("utf-8") * 300},
    "简体中文": {"说明.txt": "简体".encode("utf-8") * 400},
    "plain": {"readme.txt": b"hello\r\n" * 300},
    "普通": {"普通.txt": COMPRESSIBLE[:2000]},
}

# For the runs that wait at a target the program cannot enter: the 8-bit calls drop the
# trailing dot. The search returns names in order, which puts it after the ASCII and Japanese
# names and before the full-width and half-width ones.
UNREACHABLE = "文書."
BEFORE_UNREACHABLE = {"A": {"a.txt": COMPRESSIBLE}, "写真": {"写.txt": COMPRESSIBLE}}
AFTER_UNREACHABLE = {"Ｚ資料": {"z.txt": COMPRESSIBLE}, "ﾃﾞｰﾀ": {"d.txt": COMPRESSIBLE}}

# The program passes the archiver an output buffer of this size and shows at most this many
# bytes of the first line as a failed target's reason.
OUTPUT_SIZE = 1024
MAX_REASON_BYTES = 300

# The exit status of the scenario that kills its own process during an archiver call, and
# what such a call may leave in the parent: the program's stand-in of the archive and the
# archiver's temporary file, named after the archive it was for (the stand-in or the target's).
KILLED_EXIT_CODE = 77
STAND_IN_OR_TEMPORARY = r"^(~foldcrate-[0-9A-F]{16}\.\.zip|.+\.zip\.~fcz[0-9a-f]{16}\.tmp)$"

STORED, DEFLATED = zipfile.ZIP_STORED, zipfile.ZIP_DEFLATED
# Zip (-D) writes no folder entries; SevenZip (-r0) does.
FOLDER_ENTRIES = {0: False, 1: True}


class WholeProgramTest(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="foldcrate-app-")
        self.addCleanup(shutil.rmtree, self.root, ignore_errors=True)

    def make_parent(self, name, targets, files=None):
        parent = os.path.join(self.root, name)
        os.makedirs(parent)
        for target, tree in targets.items():
            os.makedirs(os.path.join(parent, target))
            write_tree(os.path.join(parent, target), tree)
        write_tree(parent, files or {})
        return parent

    def run_scenario(self, scenario, parent, exit_code=0, **settings):
        """Runs one scenario; one that ends its own process ends with `exit_code`."""
        environment = dict(os.environ, FOLDCRATE_SCENARIO_PARENT=windows_path(parent))
        for key, value in settings.items():
            environment["FOLDCRATE_SCENARIO_" + key.upper()] = str(value)
        completed = subprocess.run([WINE_RUN, SCENARIOS, "--gtest_filter=Scenario." + scenario],
                                   env=environment, capture_output=True, timeout=300)
        output = completed.stdout.decode("utf-8", errors="replace")
        self.assertEqual(completed.returncode, exit_code, output)
        if exit_code == 0:
            self.assertIn("[  PASSED  ] 1 test", output)

    def snapshot(self, parent):
        """Every file and folder below `parent`, with the bytes of each file."""
        found = {}
        for folder, subfolders, names in os.walk(parent):
            for name in subfolders:
                found[os.path.relpath(os.path.join(folder, name), parent)] = None
            for name in names:
                path = os.path.join(folder, name)
                with open(path, "rb") as file:
                    found[os.path.relpath(path, parent)] = file.read()
        return found

    def assert_only_archives_added(self, parent, before, archived):
        """The run moved and removed nothing and added exactly one archive per target."""
        after = self.snapshot(parent)
        added = sorted(set(after) - set(before))
        self.assertEqual(added, sorted(name + ".zip" for name in archived))
        self.assertEqual({name: after[name] for name in before}, before)

    def assert_level(self, archive, level):
        """Level 0 stores every file; any other level deflates the files that compress well
        (noise may still be stored, which is the archiver's right)."""
        with zipfile.ZipFile(archive) as opened:
            for name, info in read_archive(archive).items():
                if info.is_dir() or info.file_size < 1000:
                    continue
                data = opened.read(info)
                if level == 0:
                    self.assertEqual(info.compress_type, STORED, name)
                elif len(zlib.compress(data)) < len(data) // 2:
                    self.assertEqual(info.compress_type, DEFLATED, name)

    def test_every_target_becomes_a_whole_archive(self):
        for row, level in [(0, 0), (0, 9), (1, 0), (1, 9)]:
            with self.subTest(row=row, level=level):
                parent = self.make_parent(f"親フォルダ {row}-{level}", TARGETS, PARENT_FILES)
                before = self.snapshot(parent)
                self.run_scenario("CompressAtTheChosenProfileAndLevel", parent, row=row,
                                  level=level)
                self.assert_only_archives_added(parent, before, TARGETS)
                for target in TARGETS:
                    archive = os.path.join(parent, target + ".zip")
                    check_archive(self, archive, os.path.join(parent, target),
                                  FOLDER_ENTRIES[row])
                    self.assert_level(archive, level)

    def test_names_outside_the_code_page_are_archived_as_themselves(self):
        for row in (0, 1):
            with self.subTest(row=row):
                parent = self.make_parent(f"外 {row}", OUTSIDE_CODE_PAGE)
                before = self.snapshot(parent)
                self.run_scenario("CompressAtTheChosenProfileAndLevel", parent, row=row,
                                  level=6)
                self.assert_only_archives_added(parent, before, OUTSIDE_CODE_PAGE)
                for target in OUTSIDE_CODE_PAGE:
                    check_archive(self, os.path.join(parent, target + ".zip"),
                                  os.path.join(parent, target), FOLDER_ENTRIES[row])

                # The second run updates each archive through its stand-in: the entry of a
                # file gone from the folder stays, as in any update.
                folder = os.path.join(parent, "Beyoncé")
                gone = os.path.join(folder, "gone.txt")
                with open(gone, "rb") as file:
                    kept = file.read()
                os.remove(gone)
                write_tree(folder, {"changed.txt": b"second", "新しい.txt": COMPRESSIBLE[:500]})
                self.run_scenario("CompressAtTheChosenProfileAndLevel", parent, row=row,
                                  level=6)
                archive = os.path.join(parent, "Beyoncé.zip")
                files, _ = tree_on_disk(folder)
                self.assertEqual(read_contents(archive), {**files, "gone.txt": kept})
                readers_accept(self, archive)
                for target in OUTSIDE_CODE_PAGE:
                    if target != "Beyoncé":
                        check_archive(self, os.path.join(parent, target + ".zip"),
                                      os.path.join(parent, target), FOLDER_ENTRIES[row])
                self.assertEqual(sorted(os.listdir(parent)),
                                 sorted([*OUTSIDE_CODE_PAGE,
                                         *(name + ".zip" for name in OUTSIDE_CODE_PAGE)]))

    def test_killed_during_a_call_the_archive_stays_and_the_next_run_puts_it_right(self):
        # Enough text that deflate at level 9 is still at work when the process is killed.
        words = random.Random(7).choices(["Tür", "über", "Straße", "Müller", "ÄÖÜ", "42"],
                                         k=200000)
        text = " ".join(words).encode("utf-8")
        target = "Mötley Crüe"
        # The search returns names in order: the plain target comes after it.
        targets = {target: {"a.txt": b"before", "big.txt": text * 20},
                   "plain": {"b.txt": b"plain"}}
        parent = self.make_parent("killed", targets)
        archive = os.path.join(parent, target + ".zip")
        everything = sorted([*targets, *(name + ".zip" for name in targets)])
        self.run_scenario("CompressAtTheChosenProfileAndLevel", parent, row=0, level=9)
        with open(archive, "rb") as file:
            old = file.read()

        write_tree(os.path.join(parent, target), {"a.txt": b"after"})
        self.run_scenario("KilledWhileTheArchiverWrites", parent, exit_code=KILLED_EXIT_CODE)
        with open(archive, "rb") as file:
            self.assertEqual(file.read(), old, "the archive is the old one, whole")
        left = sorted(set(os.listdir(parent)) - set(everything))
        self.assertTrue(left, "the kill came after the call ended")
        for name in left:
            self.assertRegex(name, STAND_IN_OR_TEMPORARY)

        self.run_scenario("CompressAtTheChosenProfileAndLevel", parent, row=0, level=9)
        self.assertEqual(sorted(os.listdir(parent)), everything)
        for name in targets:
            check_archive(self, os.path.join(parent, name + ".zip"), os.path.join(parent, name),
                          False)

    def test_locked_file_fails_its_target_until_the_next_run(self):
        targets = {"A": {"a.txt": COMPRESSIBLE}, "B": {"b.txt": COMPRESSIBLE, "c.txt": b"c"},
                   "C": {"c.txt": NOISE}}
        parent = self.make_parent("locked", targets)
        before = self.snapshot(parent)
        locked = os.path.join(parent, "B", "b.txt")
        self.run_scenario("LockedFileFailsItsTargetUntilTheNextRun", parent,
                          locked=windows_path(locked), locked_target="B")
        # The second run, with the file free again, archived every target.
        self.assert_only_archives_added(parent, before, targets)
        for target in targets:
            check_archive(self, os.path.join(parent, target + ".zip"),
                          os.path.join(parent, target), False)

    def test_failed_targets_are_named_with_their_reasons(self):
        targets = {"A": {"a.txt": COMPRESSIBLE}, "B": {"b.txt": COMPRESSIBLE, "c.txt": b"c"},
                   "表計算": {"売上.csv": COMPRESSIBLE}, UNREACHABLE: {},
                   "Ｚ資料": {"z.txt": NOISE}}
        parent = self.make_parent("failures", targets)
        write_tree(os.path.join(parent, UNREACHABLE), {"x.txt": b"x"})
        before = self.snapshot(parent)
        level = 6
        with HeldFile(os.path.join(parent, "B", "b.txt")):
            # The archiver's own words for this target, asked the way the program asks.
            reference = call(ZIP, os.path.join(parent, "B"), zip_command(level, "B"),
                             output_size=OUTPUT_SIZE)
            self.assertNotEqual(reference.code, 0, reference.raw)
            self.run_scenario("FailedTargetsAreNamedWithTheirReasons", parent, level=level,
                              locked_target="B", locked_result=reference.code,
                              locked_reason=self.reason(reference.raw))
        archived = ["A", "表計算", "Ｚ資料"]
        self.assert_only_archives_added(parent, before, archived)
        for target in archived:
            check_archive(self, os.path.join(parent, target + ".zip"),
                          os.path.join(parent, target), False)

    def reason(self, raw):
        """A failed target's reason for what archiver_call printed: the first line of the
        output text, cut to MAX_REASON_BYTES bytes of code page 932 at a character."""
        output = raw.split("\noutput=", 1)[1]
        line = re.split("[\r\n]", output, maxsplit=1)[0]
        self.assertTrue(line, "the archiver wrote no reason")
        reason = ""
        for character in line:
            if len((reason + character).encode("cp932")) > MAX_REASON_BYTES:
                break
            reason += character
        return reason

    def unreachable_parent(self):
        parent = self.make_parent("waits", {**BEFORE_UNREACHABLE, UNREACHABLE: {},
                                            **AFTER_UNREACHABLE})
        write_tree(os.path.join(parent, UNREACHABLE), {"x.txt": b"x"})
        return parent

    def test_level_moved_during_a_run_applies_to_the_targets_that_follow(self):
        parent = self.unreachable_parent()
        before = self.snapshot(parent)
        self.run_scenario("LevelMovedWhileARunWaitsAppliesToTheTargetsThatFollow", parent)
        self.assert_only_archives_added(parent, before, [*BEFORE_UNREACHABLE, *AFTER_UNREACHABLE])
        for targets, level in [(BEFORE_UNREACHABLE, 0), (AFTER_UNREACHABLE, 9)]:
            for target in targets:
                archive = os.path.join(parent, target + ".zip")
                check_archive(self, archive, os.path.join(parent, target), False)
                self.assert_level(archive, level)

    def test_closing_during_a_run_stops_after_the_target(self):
        parent = self.unreachable_parent()
        before = self.snapshot(parent)
        self.run_scenario("ClosingWhileARunWaitsStopsAfterTheTarget", parent)
        # Whole archives of the targets before the close, and nothing of those after it.
        self.assert_only_archives_added(parent, before, BEFORE_UNREACHABLE)
        for target in BEFORE_UNREACHABLE:
            check_archive(self, os.path.join(parent, target + ".zip"),
                          os.path.join(parent, target), False)

    def test_every_target_is_archived_as_itself_or_fails(self):
        # name -> whether it is compressed. The 8-bit path calls drop trailing dots and
        # spaces ("abc." is "abc", "..." and " " the parent) and take "aux" for a device;
        # "café", which the 8-bit search gives as "cafe", is entered by its exact name beside
        # "cafe"; "Ελλάδα?" holds a character no Windows name can. A Linux folder holds all of
        # them, the case twins "Photo" and "photo", "Björk" and "BJÖRK", whose archives would
        # be one on Windows.
        names = {"abc": True, "abc.": False, "abc ": False, "...": False, " ": False,
                 "cafe": True, "café": True, "aux": False, "普通の名前": True,
                 "Ελλάδα?": False}
        pairs = [["Photo", "photo"], ["Björk", "BJÖRK"]]
        twins = [name for pair in pairs for name in pair]
        above = os.path.join(self.root, "above")
        parent = self.make_parent(os.path.join("above", "parent"), {})
        for index, name in enumerate([*names, *twins]):
            write_tree(os.path.join(parent, name),
                       {f"only-in-{index}.txt": name.encode("utf-8") * 50,
                        "same.txt": f"{index}".encode() * 100, "sub/deep.txt": NOISE[:index]})
        before = self.snapshot(parent)
        self.run_scenario("EveryTargetIsArchivedAsItselfOrFails", parent, boxes=6,
                          failures=8)

        self.assertEqual(os.listdir(above), ["parent"], "nothing beside the parent")
        compressed = [name for name, kept in names.items() if kept]
        twin = [name for name in twins if os.path.exists(os.path.join(parent, name + ".zip"))]
        for pair in pairs:
            self.assertEqual(len(set(pair) & set(twin)), 1, f"one archive for {pair}")
        self.assert_only_archives_added(parent, before, compressed + twin)
        for name in compressed + twin:
            check_archive(self, os.path.join(parent, name + ".zip"), os.path.join(parent, name),
                          False)

    def test_links_to_the_parent_and_above_it_fail(self):
        # The parent is chosen through a link, so that "deep" is above it only along the path
        # it really has.
        above = os.path.join(self.root, "deep", "above")
        parent = self.make_parent(os.path.join("deep", "above", "parent"),
                                  {"A": {"a.txt": COMPRESSIBLE}})
        os.symlink(above, os.path.join(self.root, "via"))
        os.symlink(".", os.path.join(parent, "zself"))
        os.symlink("..", os.path.join(parent, "zup"))
        os.symlink(os.path.join(self.root, "deep"), os.path.join(parent, "zdeep"))
        before = self.snapshot(parent)
        self.run_scenario("LinksToTheParentAndAboveItFail",
                          os.path.join(self.root, "via", "parent"))
        self.assert_only_archives_added(parent, before, ["A"])
        check_archive(self, os.path.join(parent, "A.zip"), os.path.join(parent, "A"), False)
        self.assertEqual(sorted(os.listdir(above)), ["parent"])
        self.assertEqual(sorted(os.listdir(self.root)), ["deep", "via"])

    def test_parent_renamed_during_a_run_stops_it_once(self):
        parent = self.unreachable_parent()
        before = self.snapshot(parent)
        renamed = parent + " renamed"
        self.run_scenario("ParentRenamedWhileARunWaitsStopsOnce", parent,
                          renamed=windows_path(renamed),
                          failures=1 + len(AFTER_UNREACHABLE))
        self.assertFalse(os.path.exists(parent))
        # Whole archives of the targets before the rename, and nothing of those after it.
        self.assert_only_archives_added(renamed, before, BEFORE_UNREACHABLE)
        for target in BEFORE_UNREACHABLE:
            check_archive(self, os.path.join(renamed, target + ".zip"),
                          os.path.join(renamed, target), False)
        self.assertEqual(sorted(os.listdir(self.root)), [os.path.basename(renamed)])


class PackageTest(unittest.TestCase):
    def test_release_zip_holds_the_program_and_both_archivers(self):
        out = tempfile.mkdtemp(prefix="foldcrate-package-")
        self.addCleanup(shutil.rmtree, out, ignore_errors=True)
        completed = subprocess.run(["bash", os.path.join(SOURCE_DIR, "tools", "package.sh"),
                                    "--from", BUILD_DIR, "--to", out],
                                   capture_output=True, timeout=300)
        self.assertEqual(completed.returncode, 0, completed.stderr.decode(errors="replace"))
        archives = [name for name in os.listdir(out) if name.endswith(".zip")]
        self.assertEqual(len(archives), 1, archives)
        path = os.path.join(out, archives[0])
        unzip = subprocess.run(["unzip", "-t", path], capture_output=True)
        self.assertEqual(unzip.returncode, 0, unzip.stdout.decode(errors="replace"))
        with zipfile.ZipFile(path) as package:
            names = [name for name in package.namelist() if not name.endswith("/")]
            folder = names[0].split("/")[0]
            self.assertEqual(sorted(names), sorted(f"{folder}/{name}" for name in
                                                   ["foldcrate.exe", "zip32j.dll", "7-zip32.dll",
                                                    "readme.txt"]))
            for name in ["foldcrate.exe", "zip32j.dll", "7-zip32.dll"]:
                image = package.read(f"{folder}/{name}")
                self.assertEqual(image[:2], b"MZ", name)
                pe = int.from_bytes(image[0x3C:0x40], "little")
                self.assertEqual(image[pe:pe + 6], b"PE\0\0\x4c\x01", f"{name}: 32-bit x86")
            readme = package.read(f"{folder}/readme.txt").decode("utf-8-sig")
            self.assertIn("foldcrate.exe", readme)
            self.assertIn("\r\n", readme)


if __name__ == "__main__":
    unittest.main()
