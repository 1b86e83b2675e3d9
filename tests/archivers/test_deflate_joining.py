"""Raw deflate streams joined by the archivers' own code into one stream: every joined stream
inflates to the pieces' bytes one after another, with zlib (in the Windows tool) and with
Python, and unzip and 7-Zip accept it as an entry. The pieces are written here from the
format's definition (RFC 1951): stored, fixed and dynamic blocks, empty and one-byte pieces,
pieces whose last block starts and ends at every bit position, and pieces that are no
complete stream, which are refused and left as they were."""

import heapq
import os
import random
import re
import shutil
import struct
import subprocess
import tempfile
import unittest
import zlib

from archiver_harness import BUILD_DIR, WINE_RUN, readers_accept, windows_path
from deflate_tables import (CODE_LENGTH_ORDER, DISTANCE_BASES, DISTANCE_EXTRA, FIXED_DISTANCES,
                            FIXED_LENGTHS, LENGTH_BASES, LENGTH_EXTRA)

TOOL = os.path.join(BUILD_DIR, "bin", "join_streams.exe")


class Bits:
    """Bits in the stream's order: each value from its least significant bit on."""

    def __init__(self):
        self.out, self.value, self.count = bytearray(), 0, 0

    def put(self, value, count):
        self.value |= value << self.count
        self.count += count
        while self.count >= 8:
            self.out.append(self.value & 0xFF)
            self.value >>= 8
            self.count -= 8

    def code(self, code, length):
        """A Huffman code goes from its most significant bit on."""
        self.put(int(format(code, f"0{length}b")[::-1], 2), length)

    def align(self):
        if self.count:
            self.put(0, 8 - self.count)

    def position(self):
        return len(self.out) * 8 + self.count

    def data(self):
        return bytes(self.out) + (bytes([self.value]) if self.count else b"")


def canonical_codes(lengths):
    """RFC 1951, 3.2.2."""
    counts = [0] * 16
    for length in lengths:
        counts[length] += 1
    counts[0] = 0
    code, next_code = 0, [0] * 16
    for bits in range(1, 16):
        code = (code + counts[bits - 1]) << 1
        next_code[bits] = code
    codes = []
    for length in lengths:
        codes.append(next_code[length] if length else None)
        if length:
            next_code[length] += 1
    return codes


def huffman_lengths(frequencies, limit):
    """Code lengths for the symbols used, at least two of them (as encoders send), each at
    most `limit` bits."""
    frequencies = list(frequencies)
    used = [s for s, f in enumerate(frequencies) if f]
    for symbol in range(len(frequencies)):
        if len(used) >= 2:
            break
        if symbol not in used:
            frequencies[symbol] = 1
            used.append(symbol)
    while True:
        heap = [(frequencies[s], s, [s]) for s in used]
        heapq.heapify(heap)
        lengths = [0] * len(frequencies)
        while len(heap) > 1:
            f1, k1, s1 = heapq.heappop(heap)
            f2, k2, s2 = heapq.heappop(heap)
            for s in s1 + s2:
                lengths[s] += 1
            heapq.heappush(heap, (f1 + f2, min(k1, k2), s1 + s2))
        if max(lengths) <= limit:
            return lengths
        frequencies = [(f + 1) // 2 if f else 0 for f in frequencies]


def length_symbol(length):
    code = max(i for i, base in enumerate(LENGTH_BASES) if base <= length)
    return 257 + code, length - LENGTH_BASES[code], LENGTH_EXTRA[code]


def distance_symbol(distance):
    code = max(i for i, base in enumerate(DISTANCE_BASES) if base <= distance)
    return code, distance - DISTANCE_BASES[code], DISTANCE_EXTRA[code]


def huffman_symbols(tokens, bits, lengths, distances):
    literal_codes, distance_codes = canonical_codes(lengths), canonical_codes(distances)
    for token in tokens:
        if isinstance(token, int):
            bits.code(literal_codes[token], lengths[token])
            continue
        symbol, extra, extra_bits = length_symbol(token[0])
        bits.code(literal_codes[symbol], lengths[symbol])
        bits.put(extra, extra_bits)
        symbol, extra, extra_bits = distance_symbol(token[1])
        bits.code(distance_codes[symbol], distances[symbol])
        bits.put(extra, extra_bits)
    bits.code(literal_codes[256], lengths[256])


def run_lengths(lengths):
    """The code-length code's symbols (with their extra bits) for a sequence of lengths."""
    symbols, at = [], 0
    while at < len(lengths):
        value, run = lengths[at], 1
        while at + run < len(lengths) and lengths[at + run] == value:
            run += 1
        at += run
        if value == 0:
            while run >= 11:
                take = min(run, 138)
                symbols.append((18, take - 11, 7))
                run -= take
            if run >= 3:
                symbols.append((17, run - 3, 3))
                run = 0
        else:
            symbols.append((value, 0, 0))
            run -= 1
            while run >= 3:
                take = min(run, 6)
                symbols.append((16, take - 3, 2))
                run -= take
        symbols += [(value, 0, 0)] * run
    return symbols


def dynamic_header(bits, lengths, distances, symbols=None, last=None):
    """HLIT, HDIST, HCLEN, the code-length code and the lengths; `symbols` replaces what the
    lengths give, and `last` their last symbol, to write headers that break the format."""
    literal_count = max(257, max(s for s, n in enumerate(lengths) if n) + 1)
    distance_count = max(1, max((s for s, n in enumerate(distances) if n), default=0) + 1)
    if symbols is None:
        symbols = run_lengths(lengths[:literal_count] + distances[:distance_count])
    if last is not None:
        symbols = symbols[:-1] + [last]
    frequencies = [0] * 19
    for symbol, _, _ in symbols:
        frequencies[symbol] += 1
    code_lengths = huffman_lengths(frequencies, 7)
    sent = max(4, max(i for i, s in enumerate(CODE_LENGTH_ORDER) if code_lengths[s]) + 1)
    bits.put(literal_count - 257, 5)
    bits.put(distance_count - 1, 5)
    bits.put(sent - 4, 4)
    for symbol in CODE_LENGTH_ORDER[:sent]:
        bits.put(code_lengths[symbol], 3)
    codes = canonical_codes(code_lengths)
    for symbol, extra, extra_bits in symbols:
        bits.code(codes[symbol], code_lengths[symbol])
        bits.put(extra, extra_bits)


def dynamic_codes(tokens):
    literals, distances = [0] * 286, [0] * 30
    literals[256] = 1
    for token in tokens:
        if isinstance(token, int):
            literals[token] += 1
        else:
            literals[length_symbol(token[0])[0]] += 1
            distances[distance_symbol(token[1])[0]] += 1
    return huffman_lengths(literals, 15), huffman_lengths(distances, 15)


def block(bits, kind, content, final):
    """One block: ("stored", bytes), ("fixed", tokens) or ("dynamic", tokens); tokens are
    literal byte values and (length, distance) pairs."""
    bits.put(int(final), 1)
    if kind == "stored":
        bits.put(0, 2)
        bits.align()
        bits.put(len(content), 16)
        bits.put(len(content) ^ 0xFFFF, 16)
        for byte in content:
            bits.put(byte, 8)
    elif kind == "fixed":
        bits.put(1, 2)
        huffman_symbols(content, bits, FIXED_LENGTHS, FIXED_DISTANCES)
    else:
        bits.put(2, 2)
        lengths, distances = dynamic_codes(content)
        dynamic_header(bits, lengths, distances)
        huffman_symbols(content, bits, lengths, distances)


def inflated(blocks):
    out = bytearray()
    for kind, content in blocks:
        if kind == "stored":
            out += content
            continue
        for token in content:
            if isinstance(token, int):
                out.append(token)
            else:
                for _ in range(token[0]):
                    out.append(out[-token[1]])
    return bytes(out)


def piece(*blocks):
    """A complete stream of the blocks, the last one final; and its inflated bytes."""
    bits = Bits()
    for i, (kind, content) in enumerate(blocks):
        block(bits, kind, content, i + 1 == len(blocks))
    return bits.data(), inflated(blocks)


def literals(count, first=150):
    """Literals of nine bits in the fixed code from 144 on, of eight below it."""
    return [(first + 37 * i) % 256 for i in range(count)]


def text_tokens(seed, count):
    generator = random.Random(seed)
    return [generator.choice(b"etaoin shrdlu") for _ in range(count)]


def every_code():
    """32 KiB of literals, then a match of every length code at its shortest and longest and
    of every distance code at its nearest and farthest."""
    generator = random.Random(1)
    tokens = [generator.randrange(256) for _ in range(32768)]
    lengths = [n for i, base in enumerate(LENGTH_BASES) for n in (base, base + (1 << LENGTH_EXTRA[i]) - 1)]
    distances = [d for i, base in enumerate(DISTANCE_BASES)
                 for d in (base, base + (1 << DISTANCE_EXTRA[i]) - 1)]
    for i in range(max(len(lengths), len(distances))):
        tokens.append((min(lengths[i % len(lengths)], 258), distances[i % len(distances)]))
    return tokens


def last_block_positions(kinds, counts):
    """(where the final block starts, where it ends) within its byte, for a piece of a
    fixed block of `counts[0]` literals followed by a final block of `kinds[1]`."""
    bits = Bits()
    block(bits, "fixed", literals(counts[0]), False)
    start = bits.position() % 8
    block(bits, kinds, literals(counts[1]) if kinds != "stored" else bytes(counts[1]), True)
    return start, bits.position() % 8


def bit_position_cases():
    """For a final block of each kind, a piece for every bit it can start at within a byte
    and every bit it can end at (a stored block always ends on a byte boundary)."""
    cases = {}
    for kind in ("fixed", "dynamic", "stored"):
        wanted = {(s, e) for s in range(8) for e in (range(8) if kind != "stored" else [0])}
        for before in range(0, 16):
            for count in range(0, 24):
                positions = last_block_positions(kind, (before, count))
                if positions not in wanted:
                    continue
                wanted.discard(positions)
                content = literals(count) if kind != "stored" else bytes(count)
                cases[f"{kind} block starting at bit {positions[0]}, ending at bit {positions[1]}"] = [
                    piece(("fixed", literals(before)), (kind, content)), piece(("fixed", [65]))]
        assert not wanted, f"no {kind} block for {sorted(wanted)}"
    return cases


def joined_cases():
    noise = random.Random(2).randbytes(65535)
    text = text_tokens(3, 3000)
    cases = {
        "stored pieces: empty, one byte, a largest block": [
            piece(("stored", b"")), piece(("stored", b"x")), piece(("stored", noise)),
            piece(("stored", b"end"))],
        "stored blocks within a piece": [
            piece(("stored", noise[:100]), ("stored", b""), ("stored", noise)),
            piece(("stored", b"tail"))],
        "fixed blocks: every length and distance code": [
            piece(("fixed", every_code())), piece(("fixed", text[:50]))],
        "dynamic blocks: every length and distance code": [
            piece(("dynamic", every_code())), piece(("dynamic", text))],
        "dynamic blocks of literals only": [
            piece(("dynamic", text)), piece(("dynamic", text_tokens(4, 10))),
            piece(("fixed", text[:9]))],
        "empty pieces of each kind, first, between and last": [
            piece(("fixed", [])), piece(("stored", b"")), piece(("dynamic", [])),
            piece(("fixed", text[:20])), piece(("dynamic", [])), piece(("fixed", []))],
        "one-byte pieces of each kind": [
            piece(("fixed", [0])), piece(("dynamic", [255])), piece(("stored", b"c")),
            piece(("fixed", [144])), piece(("dynamic", [7]))],
        "blocks of every kind within one piece": [
            piece(("stored", noise[:300]), ("fixed", text[:400]), ("dynamic", text),
                  ("fixed", [(3, 1), 66, (258, 2)]), ("stored", b"z")),
            piece(("dynamic", text[:700]), ("stored", noise[:5]), ("fixed", [1, 2, (10, 2)])),
            piece(("fixed", text[:3]))],
        "a single piece": [piece(("dynamic", text))],
    }
    cases.update(bit_position_cases())
    return cases


def write_deflated_zip(path, entries):
    """A ZIP archive whose entries hold the deflate streams given, as they stand, so that
    unzip and 7-Zip inflate them with their own code: (name, inflated bytes, stream)."""
    central = b""
    with open(path, "wb") as archive:
        for name, content, stream in entries:
            offset, encoded, crc = archive.tell(), name.encode(), zlib.crc32(content)
            sizes = (crc, len(stream), len(content), len(encoded))
            archive.write(struct.pack("<IHHHHHIIIHH", 0x04034B50, 20, 0, 8, 0, 0x21, *sizes, 0))
            archive.write(encoded + stream)
            central += struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 20, 20, 0, 8, 0, 0x21, *sizes,
                                   0, 0, 0, 0, 0, offset) + encoded
        start = archive.tell()
        archive.write(central)
        archive.write(struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, len(entries), len(entries),
                                  len(central), start, 0))


def raw_piece(write):
    bits = Bits()
    write(bits)
    return bits.data()


def refused_cases():
    """Pieces that are not exactly one complete deflate stream."""
    good, _ = piece(("dynamic", text_tokens(5, 400)), ("fixed", [(3, 1)] * 3 + [10]))
    lengths, distances = dynamic_codes(text_tokens(6, 300))

    def dynamic(symbols=None, last=None, lengths=lengths):
        """A final dynamic block whose header is broken, then its end-of-block code where it
        has one."""
        def write(bits):
            bits.put(5, 3)
            dynamic_header(bits, lengths, distances, symbols, last)
            if lengths[256]:
                huffman_symbols([], bits, lengths, distances)
        return raw_piece(write)

    def fixed(*codes):
        """A final fixed block of the codes given as (code, length)."""
        def write(bits):
            bits.put(3, 3)
            for code in codes:
                bits.code(*code)
        return raw_piece(write)

    literal_codes = canonical_codes(FIXED_LENGTHS)
    end_of_block = (literal_codes[256], 7)
    over = [1] * 3 + [0] * 253 + [1] + [0] * 29  # four codes of one bit
    incomplete = [0] * 65 + [2, 2] + [0] * 189 + [2] + [0] * 29  # three of two bits
    no_end = list(lengths)
    no_end[256] = 0
    return {
        "nothing": b"",
        "cut short by a byte": good[:-1],
        "cut short in its first block": good[:5],
        "a byte after the end": good + b"\x00",
        "no final block": raw_piece(lambda bits: block(bits, "fixed", [1, 2, 3], False)),
        "the reserved block type": b"\x07\x00",
        "stored length and its complement disagree": b"\x01\x03\x00\xfc\xfeabc",
        "stored block longer than the piece": b"\x01\x10\x00\xef\xffabc",
        "fixed block with literal/length symbol 286": fixed((literal_codes[286], 8), end_of_block),
        "fixed block with distance symbol 30": fixed((literal_codes[65], 8), (literal_codes[257], 7),
                                                     (30, 5), end_of_block),
        "dynamic block with an over-subscribed code": dynamic(lengths=over),
        "dynamic block with an incomplete code": dynamic(lengths=incomplete),
        "dynamic block without an end-of-block code": dynamic(lengths=no_end),
        "dynamic block repeating a length before any": dynamic(symbols=[(16, 0, 2)] * 200),
        "dynamic block repeating past its lengths": dynamic(last=(18, 127, 7)),
        "dynamic block with 287 literal/length codes": raw_piece(lambda bits: (
            bits.put(5, 3), bits.put(30, 5), bits.put(0, 5), bits.put(15, 4),
            [bits.put(4, 3) for _ in range(19)], bits.put(0, 64))),
    }


class DeflateJoiningTest(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="foldcrate-joining-")
        self.addCleanup(shutil.rmtree, self.folder, ignore_errors=True)

    def join(self, cases):
        """Runs the tool over every case at once; name -> (result line, joined, inflated)."""
        names = {}
        for number, (name, pieces) in enumerate(cases.items()):
            folder = os.path.join(self.folder, f"case{number:03}")
            os.makedirs(folder)
            names[folder] = name
            for i, data in enumerate(pieces):
                with open(os.path.join(folder, f"{i}.bin"), "wb") as file:
                    file.write(data)
        done = subprocess.run([WINE_RUN, TOOL, windows_path(self.folder)], capture_output=True)
        self.assertEqual(done.returncode, 0, done.stderr.decode(errors="replace"))
        results = {}
        for folder, name in names.items():
            def read(file):
                path = os.path.join(folder, file)
                if not os.path.exists(path):
                    return None
                with open(path, "rb") as opened:
                    return opened.read()
            results[name] = (read("result.txt").decode().strip(), read("joined.bin"), read("inflated.bin"))
            shutil.rmtree(folder)
        return results

    def test_joined_streams_inflate_to_the_pieces_in_order(self):
        cases = joined_cases()
        results = self.join({name: [data for data, _ in pieces] for name, pieces in cases.items()})
        entries = []
        for name, pieces in cases.items():
            expected = b"".join(content for _, content in pieces)
            result, joined, by_zlib = results[name]
            with self.subTest(case=name):
                self.assertEqual(result, "joined zlib ok")
                self.assertEqual(by_zlib, expected)
                inflater = zlib.decompressobj(-15)
                self.assertEqual(inflater.decompress(joined), expected)
                self.assertTrue(inflater.eof)
                self.assertEqual(inflater.unused_data, b"")
                # Every piece but the last lost its final block and gained the open end.
                self.assertLessEqual(len(joined),
                                     sum(len(data) for data, _ in pieces) + 5 * (len(pieces) - 1))
            entries.append((f"{len(entries):03} " + re.sub(r"[^A-Za-z0-9 -]", "_", name),
                            expected, joined or b""))
        archive = os.path.join(self.folder, "joined.zip")
        write_deflated_zip(archive, entries)
        readers_accept(self, archive)

    def test_pieces_that_are_no_complete_stream_are_refused_untouched(self):
        cases = refused_cases()
        results = self.join({name: [data, b"\x03\x00"] for name, data in cases.items()})
        for name, data in cases.items():
            with self.subTest(case=name):
                inflater = zlib.decompressobj(-15)
                try:
                    inflater.decompress(data)
                    complete = inflater.eof and not inflater.unused_data
                except zlib.error:
                    complete = False
                self.assertFalse(complete, "zlib takes the piece for a whole stream")
                self.assertEqual(results[name][0], "refused 0 untouched")


if __name__ == "__main__":
    unittest.main()
