"""Damaged archives of real writers through both archivers. A few hundred mutants (bit flips,
overwritten bytes and header fields, truncations, splices, bytes put in or taken out, all
from fixed seeds) of archives written by Info-ZIP zip, 7-Zip, Python's zipfile and the
archivers themselves are updated from a folder in which some files are unchanged, one
changed, one added and two gone; from each of those archives, besides, a mutant of every kind
an update must not take over unseen (see TARGETED). The rule for every call: result 0 only
with an archive that every reader accepts, holding every file's current bytes and every kept
entry's old bytes; any other result with the old archive left byte for byte as it was, and
nothing else left."""

import concurrent.futures
import io
import os
import random
import shutil
import struct
import subprocess
import tempfile
import unittest
import zipfile

from archiver_harness import (ARCHIVERS, COMMANDS, ArchiverTestCase, call, write_tree)

TIME = 1_600_000_000  # whole and even: every time field holds it exactly
MUTANTS_PER_BASE = 42
PARALLEL_CALLS = 6


def text(seed, size):
    generator = random.Random(seed)
    words = [bytes(generator.choices(b"abcdefghij", k=generator.randint(2, 8))) for _ in range(60)]
    return b" ".join(generator.choices(words, k=size))[:size]


FIRST_TREE = {
    "keep.txt": text(1, 3000),
    "sub/keep2.txt": text(2, 2000),
    "change.txt": text(3, 1500),
    "gone.txt": text(4, 2000),
    "sub/gone.bin": random.Random(5).randbytes(1000),
}
GONE = ("gone.txt", "sub/gone.bin")
UPDATED_TREE = {
    **{name: data for name, data in FIRST_TREE.items() if name not in GONE},
    "change.txt": text(6, 1800),
    "new.txt": text(7, 700),
}


class Unseekable(io.RawIOBase):
    """A stream zipfile cannot seek back in, so that it writes data descriptors."""

    def __init__(self, target):
        self.target = target

    def writable(self):
        return True

    def write(self, data):
        return self.target.write(data)


def zipfile_writer(streamed):
    def write(folder, archive):
        with open(archive, "wb") as out:
            target = Unseekable(out) if streamed else out
            with zipfile.ZipFile(target, "w", zipfile.ZIP_DEFLATED) as written:
                for name in sorted(FIRST_TREE):
                    written.write(os.path.join(folder, name), name)
    return write


def shell_writer(command):
    def write(folder, archive):
        subprocess.run(command.format(archive=archive), shell=True, check=True, cwd=folder)
    return write


def archiver_writer(archiver):
    def write(folder, archive):
        name = os.path.splitext(os.path.basename(archive))[0]
        os.rename(folder, os.path.join(os.path.dirname(folder), name))
        try:
            outcome = call(archiver, os.path.join(os.path.dirname(folder), name),
                           COMMANDS[archiver](6, name))
            assert outcome.code == 0, outcome.output
        finally:
            os.rename(os.path.join(os.path.dirname(folder), name), folder)
    return write


WRITERS = {
    "info-zip": shell_writer("zip -q -r {archive} ."),
    "info-zip-streamed": shell_writer("zip -q -r - . | cat > {archive}"),
    "7zz": shell_writer("7zz a -tzip -bso0 {archive} ."),
    "zipfile": zipfile_writer(streamed=False),
    "zipfile-streamed": zipfile_writer(streamed=True),
    # Names that differ from the others in more than case: Wine folds case.
    "zip32j": archiver_writer(ARCHIVERS["Zip"]),
    "7-zip32": archiver_writer(ARCHIVERS["SevenZip"]),
}


def place_tree(folder, tree):
    write_tree(folder, tree)
    for name in tree:
        os.utime(os.path.join(folder, name), (TIME, TIME))


def signatures(data):
    places = []
    for signature in (b"PK\x03\x04", b"PK\x01\x02", b"PK\x05\x06", b"PK\x07\x08"):
        at = data.find(signature)
        while at >= 0:
            places.append(at)
            at = data.find(signature, at + 1)
    return places


def mutate(data, generator):
    """(what was done, the mutant)."""
    out = bytearray(data)
    kind = generator.choice(["flip", "overwrite", "field", "field", "truncate", "splice",
                             "insert", "delete"])
    at = generator.randrange(len(data))
    if kind == "flip":
        bit = generator.randrange(8)
        out[at] ^= 1 << bit
        return f"flip bit {bit} at {at}", bytes(out)
    if kind in ("overwrite", "field"):
        if kind == "field":
            at = min(generator.choice(signatures(data)) + generator.randrange(4, 46), len(data) - 1)
        size = generator.choice([1, 2, 4])
        value = generator.choice([b"\0" * size, b"\xff" * size, generator.randbytes(size)])
        out[at:at + size] = value
        return f"{kind} {value.hex()} at {at}", bytes(out[:len(data)])
    if kind == "truncate":
        return f"truncate to {at}", bytes(out[:at])
    size = generator.randint(1, 64)
    if kind == "splice":
        source = generator.randrange(len(data))
        piece = data[source:source + size]
        out[at:at + len(piece)] = piece
        return f"splice {len(piece)} bytes from {source} to {at}", bytes(out[:len(data)])
    if kind == "insert":
        return f"insert {size} bytes at {at}", bytes(out[:at] + generator.randbytes(size) + out[at:])
    return f"delete {size} bytes at {at}", bytes(out[:at] + out[at + size:])


def entry_places(data, name):
    """(local header offset, central record offset) of the named entry."""
    with zipfile.ZipFile(io.BytesIO(data)) as archive:
        local = archive.getinfo(name).header_offset
        record = archive.start_dir
    while True:
        lengths = struct.unpack_from("<HHH", data, record + 28)
        if data[record + 46:record + 46 + lengths[0]] == name.encode():
            return local, record
        record += 46 + sum(lengths)


def changed_entry(name, method=None, flags=0, local_flags=0):
    """A mutant with the named entry's method changed and `flags` set in both its headers, and
    `local_flags` in its local header alone."""
    def change(data):
        out = bytearray(data)
        local, central = entry_places(data, name)
        if method is not None:
            struct.pack_into("<H", out, local + 8, method)
            struct.pack_into("<H", out, central + 10, method)
        struct.pack_into("<H", out, local + 6,
                         struct.unpack_from("<H", data, local + 6)[0] | flags | local_flags)
        struct.pack_into("<H", out, central + 8,
                         struct.unpack_from("<H", data, central + 8)[0] | flags)
        return bytes(out)
    return change


def empty_end_record_in_comment(data):
    """The end record's comment becomes the end record of an empty archive ending there."""
    inner = struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, 0, 0, 0, len(data), 0)
    return data[:-2] + struct.pack("<H", len(inner)) + inner


# Mutants of each kind an update must not take over unseen, made from every base: methods the
# archivers cannot check and flags readers refuse, on the entry of an unchanged file (which is
# compressed again) and of a file gone (which fails the call), and the layouts of the archive
# as a whole that are refused.
TARGETED = [
    ("deflate64 method on an unchanged file's entry", changed_entry("keep.txt", method=9)),
    ("bzip2 method on an unchanged file's entry", changed_entry("keep.txt", method=12)),
    ("AES marker without its field on an unchanged file's entry",
     changed_entry("keep.txt", method=99)),
    ("shrink method on an unchanged file's entry", changed_entry("keep.txt", method=1)),
    ("strong encryption flag alone on an unchanged file's entry",
     changed_entry("keep.txt", flags=0x40)),
    ("patched data flag on an unchanged file's entry", changed_entry("keep.txt", flags=0x20)),
    ("local flags differing on an unchanged file's entry",
     changed_entry("keep.txt", local_flags=0x2)),
    ("strong encryption flag alone on a gone file's entry", changed_entry("gone.txt", flags=0x40)),
    ("patched data flag on a gone file's entry", changed_entry("gone.txt", flags=0x20)),
    ("local flags differing on a gone file's entry", changed_entry("gone.txt", local_flags=0x2)),
    ("encrypted directory flag", changed_entry("keep.txt", flags=0x2000)),
    ("end record of an empty archive as the comment", empty_end_record_in_comment),
    ("bytes before the archive", lambda data: b"MZ stub " * 8 + data),
    ("bytes after the archive", lambda data: data + b"\0 junk after the end"),
]


def readers_refuse(path):
    """Why unzip -t, 7zz t or zipfile refuse the archive; None when all accept it."""
    unzip = subprocess.run(["unzip", "-t", path], capture_output=True)
    if unzip.returncode != 0:
        complaints = [line.strip() for line in unzip.stdout.decode(errors="replace").splitlines()
                      if line.strip() and not line.rstrip().endswith("OK")]
        return f"unzip -t status {unzip.returncode}: {' / '.join(complaints)[:300]}"
    seven = subprocess.run(["7zz", "t", path], capture_output=True)
    if seven.returncode != 0:
        return f"7zz t status {seven.returncode}"
    try:
        with zipfile.ZipFile(path) as archive:
            bad = archive.testzip()
    except Exception as error:  # every way zipfile refuses
        return f"zipfile: {error!r}"
    return f"zipfile: bad entry {bad}" if bad else None


def rule_broken(outcome, archive, mutant, old_contents, leftovers):
    """What the call did against the rule; None when it kept it."""
    if leftovers:
        return f"left {leftovers}"
    with open(archive, "rb") as file:
        written = file.read()
    if outcome.code != 0:
        return None if written == mutant else f"result {outcome.code} but the archive changed"
    refused = readers_refuse(archive)
    if refused:
        return "result 0, but " + refused
    with zipfile.ZipFile(archive) as opened:
        infos = opened.infolist()
        names = [info.filename for info in infos]
        if len(set(names)) != len(names):
            return f"result 0 with names twice: {sorted(names)}"
        contents = {info.filename: opened.read(info) for info in infos if not info.is_dir()}
    for name, data in UPDATED_TREE.items():
        if contents.get(name) != data:
            return f"result 0 without the current bytes of {name}"
    for name, data in contents.items():
        if name not in UPDATED_TREE and old_contents.get(name) != data:
            return f"result 0 with {name} not as the old archive held it"
    return None


class MutatedArchivesTest(ArchiverTestCase):
    maxDiff = None

    def make_bases(self):
        bases = {}
        for writer, write in WRITERS.items():
            folder = os.path.join(self.parent, "base-" + writer)
            os.makedirs(folder)
            place_tree(folder, FIRST_TREE)
            archive = os.path.join(self.parent, f"base-{writer}-archive.zip")
            write(folder, archive)
            with open(archive, "rb") as file:
                bases[writer] = file.read()
        return bases

    def run_mutant(self, job, data, label):
        """Updates the mutant in a parent folder of its own; returns a broken rule or None."""
        parent = tempfile.mkdtemp(prefix=f"job{job}-", dir=self.parent)
        try:
            folder = os.path.join(parent, "work")
            os.makedirs(folder)
            place_tree(folder, UPDATED_TREE)
            archive = os.path.join(parent, "work.zip")
            with open(archive, "wb") as file:
                file.write(data)
            outcome = call(ARCHIVERS[label], folder, COMMANDS[ARCHIVERS[label]](6, "work"),
                           timeout=120)
            leftovers = [name for name in os.listdir(parent) if name.endswith(".tmp")]
            return rule_broken(outcome, archive, data, self.old_contents, leftovers)
        finally:
            shutil.rmtree(parent, ignore_errors=True)

    def test_mutants_keep_the_rule(self):
        bases = self.make_bases()
        self.old_contents = {name: FIRST_TREE[name] for name in GONE}
        jobs = []
        for writer, base in bases.items():
            generator = random.Random(f"mutants of {writer}")
            for number in range(MUTANTS_PER_BASE):
                what, mutant = mutate(base, generator)
                for label in ARCHIVERS:
                    jobs.append((f"{writer} #{number} ({what}) through {label}", mutant, label))
            for what, make in TARGETED:
                mutant = make(base)
                for label in ARCHIVERS:
                    jobs.append((f"{writer} ({what}) through {label}", mutant, label))
        with concurrent.futures.ThreadPoolExecutor(PARALLEL_CALLS) as pool:
            results = list(pool.map(lambda item: self.run_mutant(item[0], item[1][1], item[1][2]),
                                    enumerate(jobs)))
        broken = [f"{job[0]}: {result}" for job, result in zip(jobs, results) if result]
        print(f"{len(jobs)} calls, {len(broken)} against the rule", flush=True)
        self.assertEqual(broken, [], "\n".join(broken))


if __name__ == "__main__":
    unittest.main()
