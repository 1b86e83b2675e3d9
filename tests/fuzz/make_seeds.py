"""Writes the fuzz targets' own small seeds into a folder: archives of a few entries in the forms
the archivers meet (stored and deflated, data descriptors, Zip64 fields, code page 932 and
UTF-8 names with the Unicode Path field, comments), raw deflate streams, command lines.

    make_seeds.py FOLDER    (FOLDER/<target>/ for each target)
"""

import io
import os
import random
import struct
import sys
import zipfile
import zlib


def archive(entries, comment=b"", zip64=False):
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w", allowZip64=True) as z:
        z.comment = comment
        for name, data, method, extra in entries:
            info = zipfile.ZipInfo(name, date_time=(2020, 1, 2, 3, 4, 6))
            info.compress_type = method
            info.extra = extra
            if isinstance(name, bytes):
                info.filename = name.decode("cp437")
            with z.open(info, "w", force_zip64=zip64) as f:
                f.write(data)
    return out.getvalue()


def unicode_path(stored, name):
    field = b"\x01" + struct.pack("<I", zlib.crc32(stored)) + name.encode("utf-8")
    return struct.pack("<HH", 0x7075, len(field)) + field


def raw_deflate(data, level):
    packer = zlib.compressobj(level, zlib.DEFLATED, -15)
    return packer.compress(data) + packer.flush()


def main(folder):
    text = b"The quick brown fox jumps over the lazy dog. " * 20
    draw = random.Random(1)
    skewed = bytes(int(255 * draw.random() ** 4) for _ in range(6000)) + text
    timestamp = struct.pack("<HHBI", 0x5455, 5, 1, 1577934246)
    ntfs = struct.pack("<HHIHHQQQ", 0x000A, 32, 0, 1, 24, 132223000000000000, 0, 0)
    cp932 = "表/ソ.txt".encode("cp932")
    archives = {
        "stored": archive([("a.txt", b"abc", zipfile.ZIP_STORED, b"")]),
        "deflated": archive([("dir/", b"", zipfile.ZIP_STORED, b""),
                             ("dir/text.txt", text, zipfile.ZIP_DEFLATED, timestamp + ntfs)],
                            comment=b"a comment"),
        "zip64": archive([("big.bin", text, zipfile.ZIP_DEFLATED, b"")], zip64=True),
        "empty": archive([]),
    }
    # A code page 932 name with its Unicode Path field, as this system writes Japanese names.
    # (zipfile writes names as they come: the bytes go in place of a name of their length.)
    padded = cp932 + b"x" * (15 - len(cp932))
    wide = padded.decode("cp932")
    raw = archive([("placeholder.txt", b"x", zipfile.ZIP_STORED, unicode_path(padded, wide))])
    archives["cp932"] = raw.replace(b"placeholder.txt", padded)
    targets = {
        "existing_archive": archives,
        "entry_names": {
            "ascii": b"\x00\x00\x00\x00dir/file.txt",
            "cp932": b"\x00\x00\x01\x00" + cp932 + b"\xff" + "表/ソ.txt".encode("utf-8"),
            "utf8": b"\x01\x03\x00\x00" + "日本語/名前.txt".encode("utf-8"),
            "extra": b"\x00\x00\x00\x00name\xff" + timestamp + ntfs,
        },
        "deflate_joining": {
            "join%d" % level: bytes([level - 1, 3]) + text for level in (1, 6, 9)
        },
        "command_line": {
            "zip": b"-Dqr -5 \"..\\A.zip\" \"*.*\"\x00*.txt\x00README.TXT",
            "sevenzip": b"u -tzip -mx=9 -r \"..\\B.zip\" *\x00a?c\x00abc",
            "japanese": "-r \"表ソ能.zip\" \"*.*\"".encode("cp932") + b"\x00" + "表*".encode("cp932"),
        },
    }
    # deflate_repacking: zlib's streams of the text after a cut of 100 bytes (bit 1 of the first
    # byte), and the text itself deflated by zlib at levels 1, 6 and 9, final and open.
    targets["deflate_repacking"] = {}
    for level in (0, 1, 6, 9):
        targets["deflate_repacking"]["stream%d" % level] = (
            b"\x03\x00\x64\x00" + raw_deflate(text, level))
    for level in (1, 6, 9):
        for final in (0, 1):
            targets["deflate_repacking"]["text%d%s" % (level, "final" if final else "open")] = (
                bytes([final, 0, 10, level]) + text)
    for level in (0, 1, 6, 9):
        targets["deflate_joining"]["walk%d" % level] = b"\x80" + raw_deflate(text, level)
        # After a window's worth of stored bytes, where the walk steps over codes: bytes whose
        # values are far from even, so that some codes are long.
        targets["deflate_joining"]["walk%d-past-window" % level] = b"\xa0" + raw_deflate(skewed, level)
    for target, seeds in targets.items():
        os.makedirs(os.path.join(folder, target), exist_ok=True)
        for name, data in seeds.items():
            with open(os.path.join(folder, target, name), "wb") as f:
                f.write(data)


if __name__ == "__main__":
    main(sys.argv[1])
