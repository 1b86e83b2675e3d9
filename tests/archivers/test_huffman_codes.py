"""The Huffman codes in the archives' dynamic deflate blocks each have at least two codewords
and use the whole code space. The format allows a distance code of no codeword in a block of
literals only, and most readers take it, but the ZIP extractor built into Windows Explorer
refuses such an entry ("unspecified error", 0x80004005). The deflate engine wrote them for data
it found no match in until its release 1.19, which gives every code two codewords at least;
the archivers are built against a later one. Each block header is read here from the format's
definition (RFC 1951), and each stream decoded to its end to find every block."""

import os
import random
import struct
import unittest
import zipfile

from archiver_harness import ARCHIVERS, ArchiverTestCase, check_archive
from deflate_tables import (CODE_LENGTH_ORDER, DISTANCE_BASES, DISTANCE_EXTRA, FIXED_DISTANCES,
                            FIXED_LENGTHS, LENGTH_BASES, LENGTH_EXTRA)


class Bits:
    def __init__(self, data):
        self.data, self.position = data, 0

    def take(self, count):
        value = 0
        for shift in range(count):
            byte = self.data[self.position >> 3]  # IndexError: the stream ends early
            value |= ((byte >> (self.position & 7)) & 1) << shift
            self.position += 1
        return value


def decoder(lengths):
    """(length, reversed codeword) -> symbol, for a canonical code; None when it has none."""
    table, code = {}, 0
    for length in range(1, 16):
        for symbol, symbol_length in enumerate(lengths):
            if symbol_length == length:
                table[(length, code)] = symbol
                code += 1
        code <<= 1
    return table or None


def decode(bits, table):
    code = 0
    for length in range(1, 16):
        code = (code << 1) | bits.take(1)
        if (length, code) in table:
            return table[(length, code)]
    raise AssertionError("a code that no symbol has")


def dynamic_header(bits):
    """The three codes of a dynamic block's header, as code lengths: precode, literal/length,
    distance."""
    literal_count, distance_count, precode_count = (bits.take(5) + 257, bits.take(5) + 1,
                                                    bits.take(4) + 4)
    precode = [0] * 19
    for index in range(precode_count):
        precode[CODE_LENGTH_ORDER[index]] = bits.take(3)
    table = decoder(precode)
    lengths = []
    while len(lengths) < literal_count + distance_count:
        symbol = decode(bits, table)
        if symbol < 16:
            lengths.append(symbol)
        elif symbol == 16:
            lengths += [lengths[-1]] * (3 + bits.take(2))
        elif symbol == 17:
            lengths += [0] * (3 + bits.take(3))
        else:
            lengths += [0] * (11 + bits.take(7))
    return precode, lengths[:literal_count], lengths[literal_count:]


def dynamic_blocks(stream):
    """The codes of every dynamic block of a raw deflate stream, decoding it to its end."""
    bits, blocks, produced = Bits(stream), [], 0
    while True:
        final, kind = bits.take(1), bits.take(2)
        if kind == 0:
            bits.position = (bits.position + 7) & ~7
            size = bits.take(16)
            bits.take(16)
            bits.position += 8 * size
            produced += size
        elif kind in (1, 2):
            if kind == 1:
                literals, distances = decoder(FIXED_LENGTHS), decoder(FIXED_DISTANCES)
            else:
                codes = dynamic_header(bits)
                blocks.append(codes)
                literals, distances = decoder(codes[1]), decoder(codes[2])
            while (symbol := decode(bits, literals)) != 256:
                if symbol < 256:
                    produced += 1
                    continue
                index = symbol - 257
                produced += LENGTH_BASES[index] + bits.take(LENGTH_EXTRA[index])
                if distances is None:
                    raise AssertionError("a match in a block without distance codes")
                distance = decode(bits, distances)
                distance = DISTANCE_BASES[distance] + bits.take(DISTANCE_EXTRA[distance])
                if distance > produced:
                    raise AssertionError("a match before the start of the entry")
        else:
            raise AssertionError("block type 3")
        if final:
            return blocks


def kraft_sum(lengths):
    """The share of the code space the codewords take, in units of 2**-15."""
    return sum(1 << (15 - length) for length in lengths if length)


def deflated_streams(path):
    """name -> the raw deflate stream of each deflated entry."""
    streams = {}
    with zipfile.ZipFile(path) as archive, open(path, "rb") as file:
        for info in archive.infolist():
            if info.compress_type != zipfile.ZIP_DEFLATED:
                continue
            file.seek(info.header_offset)
            header = file.read(30)
            name_size, extra_size = struct.unpack("<HH", header[26:30])
            file.seek(info.header_offset + 30 + name_size + extra_size)
            streams[info.filename] = file.read(info.compress_size)
    return streams


def runs_at_one_distance(seed):
    """Each byte value once, in a run of 4 to 10: the only repeats are the runs themselves, at
    distance 1, so the block's distance code needs a single symbol, which still takes two
    codewords."""
    generator = random.Random(seed)
    values = list(range(256))
    generator.shuffle(values)
    return b"".join(bytes([value]) * generator.randint(4, 10) for value in values)


def skewed_literals(seed, size):
    """Bytes drawn one by one from a skewed distribution: deflate shrinks them by their literal
    code, with few matches worth taking."""
    generator = random.Random(seed)
    weights = [1 / (rank + 1) for rank in range(256)]
    return bytes(generator.choices(range(256), weights=weights, k=size))


def changing_words(seed, size, period=96 * 1024):
    """Words over an alphabet that changes every `period` bytes, repeated now and then: level
    9 writes the stream of each piece of such a file again, with blocks and codes of its own."""
    generator = random.Random(seed)
    alphabets = [b"etaoinshrd", b"ETAOINSHRD", b"0123456789", b"qzxjkvbpyg"]
    vocabularies = [[bytes(generator.choices(letters, k=generator.randint(1, 8)))
                     for _ in range(300)] for letters in alphabets]
    out = bytearray()
    while len(out) < size:
        words = vocabularies[(len(out) // period) % len(vocabularies)]
        out += b" ".join(generator.choices(words, k=64)) + b"\n"
    return bytes(out[:size])


TREE = {
    "literals.bin": skewed_literals(7, 200_000),
    # More than one piece of 1 MiB.
    "changing.txt": changing_words(17, 1_300_000),
    # Too short and too varied for a match: a block of literals only, which needs no
    # distance code at all.
    "small/literals.bin": skewed_literals(13, 2000),
    "small/runs.bin": runs_at_one_distance(11),
}


class HuffmanCodesTest(ArchiverTestCase):
    def test_every_code_has_two_codewords_and_fills_its_space(self):
        source = self.folder("codes", TREE)
        for label, archiver in ARCHIVERS.items():
            for level in (1, 6, 9):
                archive = self.compress(archiver, "codes", level)
                check_archive(self, archive, source, directory_entries=label == "SevenZip")
                streams = deflated_streams(archive)
                self.assertEqual(sorted(streams), sorted(TREE))
                for name, stream in streams.items():
                    blocks = dynamic_blocks(stream)
                    self.assertTrue(blocks, name)
                    for number, codes in enumerate(blocks):
                        for code_name, lengths in zip(("precode", "literal", "distance"), codes):
                            with self.subTest(archiver=label, level=level, entry=name,
                                              block=number, code=code_name):
                                used = sum(1 for length in lengths if length)
                                self.assertGreaterEqual(used, 2, lengths)
                                self.assertEqual(kraft_sum(lengths), 1 << 15, lengths)
                os.remove(archive)


if __name__ == "__main__":
    unittest.main()
