"""Shared pieces of the archiver tests: calling the real DLLs under Wine through
archiver_call.exe, building real folder trees, and checking archives with independent
readers (unzip, 7zz, Python's zipfile)."""

import io
import os
import random
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import unittest
import zipfile
import zlib
from dataclasses import dataclass

BUILD_DIR = os.environ["FOLDCRATE_BUILD_DIR"]
WINE_RUN = os.path.join(BUILD_DIR, "wine-run.sh")
TOOL = os.path.join(BUILD_DIR, "bin", "archiver_call.exe")

ZIP = ("zip32j.dll", "Zip")
SEVENZIP = ("7-zip32.dll", "SevenZip")
ARCHIVERS = {"Zip": ZIP, "SevenZip": SEVENZIP}

RESULT_BAD_COMMAND_LINE = 1
RESULT_SOURCE_UNREADABLE = 2
RESULT_BAD_ARCHIVE = 3
RESULT_WRITE_FAILED = 4


def word_text(size, seed, vocabulary=3000):
    """`size` bytes of sentences of made-up words, the same for the same seed: text that
    deflates as prose does, a few times over."""
    generator = random.Random(seed)
    words = ["".join(generator.choices("etaoinshrdlu", k=generator.randint(2, 9)))
             for _ in range(vocabulary)]
    out = bytearray()
    while len(out) < size:
        out += (" ".join(generator.choices(words, k=12)) + ".\n").encode()
    return bytes(out[:size])


def zip_command(level, name):
    """The command line the program forms for Zip."""
    return f'-Dqr -{level} "..\\{name}.zip" "*.*"'


def sevenzip_command(level, name):
    """The command line the program forms for SevenZip."""
    return f'u -tzip -mx={level} -r0 "..\\{name}.zip" "*"'


COMMANDS = {ZIP: zip_command, SEVENZIP: sevenzip_command}


def windows_path(path):
    """Wine maps drive Z: to the Linux root."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def wine(*arguments, **options):
    return subprocess.run([WINE_RUN, TOOL, *arguments], capture_output=True, **options)


@dataclass
class CallResult:
    code: int
    output: str  # the DLL's output text, decoded from code page 932
    peak_private_bytes: int
    raw: str


def call(archiver, folder, command_line, output_size=None, null_command_line=False,
         timeout=None, leave_free_mib=None):
    """Calls the archiver's entry point with `folder` as the working directory; a call that
    takes longer than `timeout` seconds raises subprocess.TimeoutExpired. With
    `leave_free_mib`, the call has only that much of the address space to allocate in."""
    dll, entry = archiver
    arguments = ["call", dll, entry, windows_path(folder), command_line]
    if output_size is not None:
        arguments += ["--output-size", str(output_size)]
    if leave_free_mib is not None:
        arguments += ["--leave-free", str(leave_free_mib)]
    if null_command_line:
        arguments.append("--null-command-line")
    completed = wine(*arguments, timeout=timeout)
    raw = completed.stdout.decode("cp932")
    fields = dict(line.split("=", 1) for line in raw.splitlines() if "=" in line)
    if "result" not in fields:
        raise AssertionError(f"archiver_call failed ({completed.returncode}): {raw!r} "
                             f"{completed.stderr.decode(errors='replace')}")
    if completed.returncode == -signal.SIGSEGV and "output" in fields and "contract" not in raw:
        # Now and then Wine itself is killed by SIGSEGV as a process ends, after the call and
        # everything it printed; a fault of the tool or the DLL ends it with an exception code.
        print(f"archiver_call: Wine died of SIGSEGV after the call; result {fields['result']} "
              "stands", file=sys.stderr)
    elif completed.returncode != int(fields["result"]):
        raise AssertionError(f"archiver_call exit {completed.returncode}: {raw!r}")
    return CallResult(int(fields["result"]), fields.get("output", ""),
                      int(fields["peak_private_bytes"]), raw)


def set_attributes(path, *names):
    completed = wine("attributes", windows_path(path), *names)
    if completed.returncode != 0:
        raise AssertionError(f"cannot set {names} on {path}")


class HeldFile:
    """A file held open with no sharing by another Windows process, as an editor might."""

    def __init__(self, path):
        self.path = path

    def __enter__(self):
        self.process = subprocess.Popen([WINE_RUN, TOOL, "hold", windows_path(self.path)],
                                        stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        line = self.process.stdout.readline()
        if line.strip() != b"held":
            self.process.kill()
            raise AssertionError(f"could not hold {self.path}: {line!r}")
        return self

    def __exit__(self, *exception):
        self.process.stdin.write(b"\n")
        self.process.stdin.close()
        self.process.wait(timeout=60)
        self.process.stdout.close()


def write_tree(root, entries):
    """entries: relative path -> bytes for a file, None for a folder."""
    for relative, content in entries.items():
        path = os.path.join(root, relative)
        if content is None:
            os.makedirs(path, exist_ok=True)
        else:
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "wb") as file:
                file.write(content)


def tree_on_disk(root):
    """(files: name -> bytes, folders: set of names), names with "/" as in an archive.
    Links are not followed, as the archivers do not enter them."""
    files, folders = {}, set()
    for folder, subfolders, names in os.walk(root):
        relative = os.path.relpath(folder, root)
        prefix = "" if relative == "." else relative.replace(os.sep, "/") + "/"
        for name in subfolders:
            folders.add(prefix + name)
        for name in names:
            path = os.path.join(folder, name)
            with open(path, "rb") as file:
                files[prefix + name] = file.read()
    return files, folders


def extra_fields(extra):
    fields, at = {}, 0
    while at + 4 <= len(extra):
        tag, size = struct.unpack_from("<HH", extra, at)
        fields.setdefault(tag, extra[at + 4:at + 4 + size])
        at += 4 + size
    return fields


def entry_name(info):
    """The entry's name as a Japanese Windows tool and a Unicode-aware tool would both see
    it, checking that the stored bytes and the Unicode Path field agree."""
    if info.flag_bits & 0x800:
        return info.filename
    stored = info.orig_filename.encode("cp437")
    unicode_path = extra_fields(info.extra).get(0x7075)
    if unicode_path is None:
        if any(byte >= 0x80 for byte in stored):
            raise AssertionError(f"{stored!r}: a non-ASCII name without a Unicode Path field")
        return stored.decode("ascii")
    version, crc = struct.unpack_from("<BI", unicode_path)
    name = unicode_path[5:].decode("utf-8")
    if version != 1 or crc != zlib.crc32(stored):
        raise AssertionError(f"{name}: Unicode Path field does not match the stored name")
    if stored.decode("cp932") != name:
        raise AssertionError(f"{name}: stored bytes are not its code-page-932 form")
    return name


def read_archive(path):
    """name -> ZipInfo, after Python's zipfile has tested every entry's CRC."""
    with zipfile.ZipFile(path) as archive:
        bad = archive.testzip()
        if bad is not None:
            raise AssertionError(f"zipfile: bad entry {bad} in {path}")
        return {entry_name(info): info for info in archive.infolist()}


def read_contents(path):
    with zipfile.ZipFile(path) as archive:
        return {entry_name(info): archive.read(info) for info in archive.infolist()
                if not info.is_dir()}


def readers_accept(test, path):
    """unzip -t and 7zz t find no error; returns the names each lists."""
    unzip = subprocess.run(["unzip", "-t", path], capture_output=True)
    test.assertEqual(unzip.returncode, 0, unzip.stdout.decode(errors="replace"))
    test.assertIn(b"No errors detected", unzip.stdout)
    seven = subprocess.run(["7zz", "t", path], capture_output=True)
    test.assertEqual(seven.returncode, 0, seven.stdout.decode(errors="replace"))
    test.assertIn(b"Everything is Ok", seven.stdout)
    unzip_names = subprocess.run(["unzip", "-Z1", path], capture_output=True,
                                 check=True).stdout.decode("utf-8").splitlines()
    seven_listing = subprocess.run(["7zz", "l", "-slt", "-ba", path], capture_output=True,
                                   check=True).stdout.decode("utf-8")
    seven_names = [line[len("Path = "):] for line in seven_listing.splitlines()
                   if line.startswith("Path = ")]
    return unzip_names, seven_names


def check_archive(test, path, root, directory_entries):
    """The archive at `path` holds exactly the tree at `root`, as every reader sees it."""
    files, folders = tree_on_disk(root)
    entries = read_archive(path)
    contents = read_contents(path)
    test.assertEqual(sorted(contents), sorted(files))
    for name, data in files.items():
        test.assertEqual(contents[name], data, name)
    archived_folders = {name.rstrip("/") for name, info in entries.items() if info.is_dir()}
    test.assertEqual(archived_folders, folders if directory_entries else set())

    unzip_names, seven_names = readers_accept(test, path)
    expected = sorted(entries)
    test.assertEqual(sorted(unzip_names), expected)
    test.assertEqual(sorted(seven_names), sorted(name.rstrip("/") for name in expected))
    return entries


class ArchiverTestCase(unittest.TestCase):
    """Each test gets a fresh parent folder with the trees it builds."""

    def setUp(self):
        self.parent = tempfile.mkdtemp(prefix="foldcrate-archivers-")
        self.addCleanup(shutil.rmtree, self.parent, ignore_errors=True)

    def folder(self, name, entries=None):
        path = os.path.join(self.parent, name)
        os.makedirs(path, exist_ok=True)
        write_tree(path, entries or {})
        return path

    def archive_path(self, name):
        return os.path.join(self.parent, name + ".zip")

    def snapshot(self):
        """Every file of the parent folder outside the source trees, with its bytes."""
        files = {}
        for name in os.listdir(self.parent):
            path = os.path.join(self.parent, name)
            if os.path.isfile(path):
                with open(path, "rb") as file:
                    files[name] = file.read()
        return files

    def leftovers(self):
        """Temporary files an archiver left in the parent folder."""
        return [name for name in os.listdir(self.parent) if name.endswith(".tmp")]

    def compress(self, archiver, name, level=6):
        """Compresses the folder `name` as the program does; the archive lands beside it."""
        result = call(archiver, os.path.join(self.parent, name),
                      COMMANDS[archiver](level, name))
        self.assertEqual(result.code, 0, result.output)
        self.assertEqual(self.leftovers(), [])
        return self.archive_path(name)


class UnseekableStream(io.RawIOBase):
    """A stream Python's zipfile cannot seek back in, so that it writes every entry with a data
    descriptor; what was written is in `data`."""

    def __init__(self):
        self.data = bytearray()

    def writable(self):
        return True

    def write(self, data):
        self.data += data
        return len(data)
