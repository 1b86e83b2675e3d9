// Finds the end of a raw deflate stream by walking its blocks as the format defines them: a
// stored block by its length, a Huffman block by decoding its symbols up to the end-of-block
// code, extra bits skipped once the stream has produced a window's worth of bytes (before,
// each distance is checked against them). Nothing is inflated; only the codes are read.
#include "archivers/deflate/deflate_joining.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>

namespace {

constexpr unsigned kMaxCodeLength = 15;
constexpr unsigned kLiteralLengthSymbols = 288; // 286 and 287 take part in the code, never in data
constexpr unsigned kDistanceSymbols = 32;       // likewise 30 and 31
constexpr unsigned kCodeLengthSymbols = 19;
constexpr unsigned kEndOfBlock = 256;
constexpr unsigned kFirstLength = 257;
constexpr size_t kStoredBlockSize = 65535;

constexpr unsigned char kLengthExtraBits[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                                2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr unsigned char kDistanceExtraBits[30] = {0, 0, 0,  0,  1,  1,  2,  2,  3,  3,
                                                  4, 4, 5,  5,  6,  6,  7,  7,  8,  8,
                                                  9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
constexpr uint16_t kLengthBases[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                       31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr uint16_t kDistanceBases[30] = {1,    2,    3,    4,    5,    7,     9,     13,    17,  25,
                                         33,   49,   65,   97,   129,  193,   257,   385,   513, 769,
                                         1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
// The farthest a distance reaches back; past this many bytes of output every distance does.
constexpr uint64_t kWindowSize = 32768;
// The order in which a dynamic block sends the lengths of the code-length code.
constexpr unsigned char kCodeLengthOrder[kCodeLengthSymbols] = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                                                11, 4,  12, 3, 13, 2, 14, 1, 15};

enum Kind : uint8_t { kLiteral = 0, kLength = 1, kEnd, kInvalid, kSubtable };

// A table entry. For a symbol: the bits it takes with its extra bits, and its kind; `offset`
// holds the symbol (of a length or distance, counted from the first; of the code-length code),
// or for literals how many the entry stands for. For a code longer than the table's index: the
// subtable at `offset`, indexed by the next `bits` bits.
struct Entry {
    uint16_t offset;
    uint8_t bits;
    uint8_t kind;
};

// A decoding table indexed by the next `kIndexBits` bits of the stream, with subtables for the
// rarer longer codes. Each code is filled in at every index whose low bits are its bits as they
// appear in the stream (a Huffman code is sent from its most significant bit on).
template <unsigned kIndexBits, unsigned kSymbols> class DecodeTable {
public:
    // False when the lengths do not form a code: too many codes of some length, or fewer than
    // a complete code needs. With `incompleteAllowed`, as for the codes of the data, a single
    // code of one bit and no code at all (for a block that never uses it) pass, as inflaters
    // take them.
    bool Build(const unsigned char* lengths, unsigned count, Entry (*entryOf)(unsigned symbol),
               bool incompleteAllowed = true) {
        unsigned perLength[kMaxCodeLength + 1] = {};
        for (unsigned symbol = 0; symbol < count; ++symbol)
            ++perLength[lengths[symbol]];
        perLength[0] = 0;
        int left = 1;
        unsigned longest = 0;
        for (unsigned length = 1; length <= kMaxCodeLength; ++length) {
            left = left * 2 - static_cast<int>(perLength[length]);
            if (left < 0)
                return false;
            if (perLength[length] != 0)
                longest = length;
        }
        if (left > 0 && (!incompleteAllowed || longest > 1))
            return false;

        unsigned nextCode[kMaxCodeLength + 2] = {};
        for (unsigned length = 1, code = 0; length <= kMaxCodeLength; ++length) {
            code = (code + perLength[length - 1]) << 1;
            nextCode[length] = code;
        }

        const Entry invalid{0, 0, kInvalid};
        std::fill(entries, entries + (1u << kIndexBits), invalid);
        // The longest code below each index prefix sizes that prefix's subtable.
        unsigned char subBits[1u << kIndexBits] = {};
        unsigned codes[kSymbols];
        for (unsigned symbol = 0; symbol < count; ++symbol) {
            unsigned length = lengths[symbol];
            if (length == 0)
                continue;
            codes[symbol] = Reversed(nextCode[length]++, length);
            if (length > kIndexBits) {
                unsigned char& bits = subBits[codes[symbol] & kIndexMask];
                if (length - kIndexBits > bits)
                    bits = static_cast<unsigned char>(length - kIndexBits);
            }
        }
        unsigned used = 1u << kIndexBits;
        for (unsigned prefix = 0; prefix < (1u << kIndexBits); ++prefix) {
            if (subBits[prefix] == 0)
                continue;
            entries[prefix] = Entry{static_cast<uint16_t>(used), subBits[prefix], kSubtable};
            used += 1u << subBits[prefix];
        }
        std::fill(entries + (1u << kIndexBits), entries + used, invalid);
        for (unsigned symbol = 0; symbol < count; ++symbol) {
            unsigned length = lengths[symbol];
            if (length == 0)
                continue;
            Entry entry = entryOf(symbol);
            unsigned code = codes[symbol];
            if (length <= kIndexBits) {
                entry.bits = static_cast<uint8_t>(entry.bits + length);
                for (unsigned index = code; index < (1u << kIndexBits); index += 1u << length)
                    entries[index] = entry;
            } else {
                const Entry& sub = entries[code & kIndexMask];
                unsigned rest = length - kIndexBits;
                entry.bits = static_cast<uint8_t>(entry.bits + rest);
                for (unsigned index = code >> kIndexBits; index < (1u << sub.bits);
                     index += 1u << rest)
                    entries[sub.offset + index] = entry;
            }
        }
        return true;
    }

    // Where a literal's code leaves room in the index for a second literal's whole code, its
    // entry takes both: the walk only needs to know how far literals go, not their values. By
    // falling index, so that the entry for the bits after the first is still a single one.
    void PairLiterals() {
        for (unsigned index = (1u << kIndexBits); index-- > 0;) {
            Entry& first = entries[index];
            if (first.kind != kLiteral)
                continue;
            const Entry& second = entries[index >> first.bits];
            if (second.kind == kLiteral && first.bits + second.bits <= kIndexBits) {
                first.bits = static_cast<uint8_t>(first.bits + second.bits);
                first.offset = static_cast<uint16_t>(first.offset + second.offset);
            }
        }
    }

    // The entry of the symbol at the start of `bits`, and the bits it takes in `taken`.
    Entry Decode(uint64_t bits, unsigned& taken) const {
        Entry entry = entries[bits & kIndexMask];
        taken = 0;
        if (entry.kind == kSubtable) {
            taken = kIndexBits;
            entry = entries[entry.offset +
                            (static_cast<unsigned>(bits >> kIndexBits) & ((1u << entry.bits) - 1))];
        }
        taken += entry.bits;
        return entry;
    }

private:
    static constexpr unsigned kIndexMask = (1u << kIndexBits) - 1;
    static unsigned Reversed(unsigned code, unsigned length) {
        unsigned reversed = 0;
        for (unsigned i = 0; i < length; ++i, code >>= 1)
            reversed = (reversed << 1) | (code & 1);
        return reversed;
    }
    // Each subtable holds at least one code, of at most 2^(15 - kIndexBits) entries.
    Entry entries[(1u << kIndexBits) + kSymbols * (1u << (kMaxCodeLength - kIndexBits))];
};

using LiteralLengthTable = DecodeTable<11, kLiteralLengthSymbols>;
using DistanceTable = DecodeTable<10, kDistanceSymbols>;
using CodeLengthTable = DecodeTable<7, kCodeLengthSymbols>;

Entry LiteralLengthEntry(unsigned symbol) {
    if (symbol < kEndOfBlock)
        return Entry{1, 0, kLiteral};
    if (symbol == kEndOfBlock)
        return Entry{0, 0, kEnd};
    if (symbol - kFirstLength < sizeof kLengthExtraBits)
        return Entry{static_cast<uint16_t>(symbol - kFirstLength),
                     kLengthExtraBits[symbol - kFirstLength], kLength};
    return Entry{0, 0, kInvalid};
}

Entry DistanceEntry(unsigned symbol) {
    if (symbol < sizeof kDistanceExtraBits)
        return Entry{static_cast<uint16_t>(symbol), kDistanceExtraBits[symbol], kLiteral};
    return Entry{0, 0, kInvalid};
}

Entry CodeLengthEntry(unsigned symbol) {
    return Entry{static_cast<uint16_t>(symbol), 0, kLiteral};
}

// Reads the stream at any bit position. Positions are counted in bits from the stream's start.
class BitStream {
public:
    BitStream(const unsigned char* data, size_t size)
        : data(data), size(size), limit(static_cast<uint64_t>(size) * 8) {}

    // At least 57 bits from `position` on, the first in the lowest bit; zeros past the end.
    // The x86 targets of this code are little-endian, so the bytes load as the stream orders
    // its bits. `position` must not be past the end.
    uint64_t Peek(uint64_t position) const {
        size_t byte = static_cast<size_t>(position >> 3);
        uint64_t word = 0;
        if (size - byte >= 8)
            std::memcpy(&word, data + byte, 8);
        else
            for (size_t i = 0; byte + i < size; ++i)
                word |= uint64_t{data[byte + i]} << (8 * i);
        return word >> (position & 7);
    }
    bool Within(uint64_t position) const { return position <= limit; }
    const unsigned char* data;
    size_t size;
    uint64_t limit;
};

struct Tables {
    LiteralLengthTable literalLength;
    DistanceTable distance;
    CodeLengthTable codeLength;
};

// The extra bits of a symbol that took `taken` bits of `bits`: they follow its code.
unsigned ExtraValue(uint64_t bits, unsigned taken, unsigned extra) {
    return static_cast<unsigned>(bits >> (taken - extra)) & ((1u << extra) - 1);
}

// The symbols of a Huffman block while the stream has produced less than a window: each
// distance must reach back no farther than the bytes produced, as an inflater demands of a
// stream of its own. Counts in `produced`; `ended` tells that the block's end was reached,
// otherwise SkipSymbols walks on from `position`.
bool CheckSymbols(const BitStream& in, uint64_t& position, const LiteralLengthTable& literalLength,
                  const DistanceTable& distance, uint64_t& produced, bool& ended) {
    ended = false;
    while (produced < kWindowSize) {
        if (!in.Within(position))
            return false;
        uint64_t bits = in.Peek(position);
        unsigned taken;
        Entry symbol = literalLength.Decode(bits, taken);
        position += taken;
        if (symbol.kind == kLiteral) {
            produced += symbol.offset;
            continue;
        }
        if (symbol.kind != kLength) {
            ended = true;
            return symbol.kind == kEnd && in.Within(position);
        }
        unsigned length = kLengthBases[symbol.offset] +
                          ExtraValue(bits, taken, kLengthExtraBits[symbol.offset]);
        if (!in.Within(position))
            return false;
        bits = in.Peek(position);
        Entry distanceSymbol = distance.Decode(bits, taken);
        if (distanceSymbol.kind == kInvalid)
            return false;
        position += taken;
        unsigned reach = kDistanceBases[distanceSymbol.offset] +
                         ExtraValue(bits, taken, kDistanceExtraBits[distanceSymbol.offset]);
        if (reach > produced)
            return false;
        produced += length;
    }
    return true;
}

// The symbols of a Huffman block up to its end-of-block code; false at a code the tables do not
// hold or past the end of the data. Extra bits are stepped over unread, so each step needs only
// the next code, at most 15 bits: a 32-bit load at the position's byte holds at least 25 from
// the position on, while 4 bytes remain there; the last few go through BitStream::Peek.
bool SkipSymbols(const BitStream& in, uint64_t& position, const LiteralLengthTable& literalLength,
                 const DistanceTable& distance) {
    // Positions in a size_t, which holds every bit position of a stream below 256 MiB.
    size_t at = static_cast<size_t>(position);
    size_t fastEnd = in.size >= 4 && in.size < (size_t{1} << 28) ? (in.size - 4) * 8 : 0;
    while (true) {
        uint32_t bits;
        if (at < fastEnd) {
            std::memcpy(&bits, in.data + (at >> 3), 4); // little-endian, as in BitStream::Peek
            bits >>= at & 7;
        } else {
            if (!in.Within(at))
                return false;
            bits = static_cast<uint32_t>(in.Peek(at));
        }
        unsigned taken;
        Entry symbol = literalLength.Decode(bits, taken);
        at += taken;
        if (symbol.kind == kLiteral)
            continue;
        if (symbol.kind != kLength) {
            position = at;
            return symbol.kind == kEnd && in.Within(at);
        }
        if (at < fastEnd) {
            std::memcpy(&bits, in.data + (at >> 3), 4);
            bits >>= at & 7;
        } else {
            if (!in.Within(at))
                return false;
            bits = static_cast<uint32_t>(in.Peek(at));
        }
        Entry distanceSymbol = distance.Decode(bits, taken);
        if (distanceSymbol.kind == kInvalid)
            return false;
        at += taken;
    }
}

bool ReadDynamicTables(const BitStream& in, uint64_t& position, Tables& tables) {
    if (!in.Within(position + 14))
        return false;
    uint64_t header = in.Peek(position);
    unsigned literalLengthCount = 257 + static_cast<unsigned>(header & 31);
    unsigned distanceCount = 1 + static_cast<unsigned>((header >> 5) & 31);
    unsigned codeLengthCount = 4 + static_cast<unsigned>((header >> 10) & 15);
    position += 14;
    if (literalLengthCount > 286 || distanceCount > 30)
        return false;

    unsigned char codeLengthLengths[kCodeLengthSymbols] = {};
    if (!in.Within(position + 3 * codeLengthCount))
        return false;
    for (unsigned i = 0; i < codeLengthCount; ++i, position += 3)
        codeLengthLengths[kCodeLengthOrder[i]] = static_cast<unsigned char>(in.Peek(position) & 7);
    if (!tables.codeLength.Build(codeLengthLengths, kCodeLengthSymbols, CodeLengthEntry, false))
        return false;

    // The lengths of both codes are sent as one sequence; a repeat may run from one into the
    // other.
    unsigned char lengths[286 + 30] = {};
    unsigned total = literalLengthCount + distanceCount;
    for (unsigned at = 0; at < total;) {
        if (!in.Within(position))
            return false;
        uint64_t bits = in.Peek(position);
        unsigned taken;
        Entry entry = tables.codeLength.Decode(bits, taken);
        if (entry.kind == kInvalid)
            return false;
        position += taken;
        bits >>= taken;
        unsigned symbol = entry.offset;
        if (symbol < 16) {
            lengths[at++] = static_cast<unsigned char>(symbol);
            continue;
        }
        unsigned char repeated = 0;
        unsigned times;
        if (symbol == 16) {
            if (at == 0)
                return false;
            repeated = lengths[at - 1];
            times = 3 + static_cast<unsigned>(bits & 3);
            position += 2;
        } else if (symbol == 17) {
            times = 3 + static_cast<unsigned>(bits & 7);
            position += 3;
        } else {
            times = 11 + static_cast<unsigned>(bits & 127);
            position += 7;
        }
        if (times > total - at)
            return false;
        std::memset(lengths + at, repeated, times);
        at += times;
    }
    if (!in.Within(position) || lengths[kEndOfBlock] == 0)
        return false;
    if (!tables.literalLength.Build(lengths, literalLengthCount, LiteralLengthEntry) ||
        !tables.distance.Build(lengths + literalLengthCount, distanceCount, DistanceEntry))
        return false;
    tables.literalLength.PairLiterals();
    return true;
}

// The fixed codes of RFC 1951, 3.2.6, built once.
struct FixedTables {
    LiteralLengthTable literalLength;
    DistanceTable distance;
    FixedTables() {
        unsigned char lengths[kLiteralLengthSymbols];
        for (unsigned symbol = 0; symbol < kLiteralLengthSymbols; ++symbol)
            lengths[symbol] = symbol < 144 ? 8 : symbol < 256 ? 9 : symbol < 280 ? 7 : 8;
        literalLength.Build(lengths, kLiteralLengthSymbols, LiteralLengthEntry);
        literalLength.PairLiterals();
        unsigned char distances[kDistanceSymbols];
        std::memset(distances, 5, sizeof distances);
        distance.Build(distances, kDistanceSymbols, DistanceEntry);
    }
};

const FixedTables& Fixed() {
    static const FixedTables tables;
    return tables;
}

// A Huffman block's symbols: checked within the first window, skipped after it.
bool WalkSymbols(const BitStream& in, uint64_t& position, const LiteralLengthTable& literalLength,
                 const DistanceTable& distance, uint64_t& produced) {
    bool ended = false;
    if (!CheckSymbols(in, position, literalLength, distance, produced, ended))
        return false;
    return ended || SkipSymbols(in, position, literalLength, distance);
}

// Walks the blocks from the start; on success `finalHeader` is where the final block's header
// starts and `end` where that block ends, both in bits.
bool FindEnd(const BitStream& in, uint64_t& finalHeader, uint64_t& end) {
    std::unique_ptr<Tables> dynamic;
    uint64_t position = 0;
    uint64_t produced = 0; // bytes of output, counted up to a window
    for (bool final = false; !final;) {
        if (!in.Within(position + 3))
            return false;
        unsigned header = static_cast<unsigned>(in.Peek(position) & 7);
        finalHeader = position;
        final = header & 1;
        position += 3;
        switch (header >> 1) {
        case 0: { // stored: LEN and NLEN from the next byte boundary on, then LEN bytes
            uint64_t start = (position + 7) & ~uint64_t{7};
            if (!in.Within(start + 32))
                return false;
            uint64_t lengths = in.Peek(start);
            unsigned length = static_cast<unsigned>(lengths & 0xffff);
            if ((length ^ static_cast<unsigned>((lengths >> 16) & 0xffff)) != 0xffff)
                return false;
            position = start + 32 + uint64_t{length} * 8;
            if (!in.Within(position))
                return false;
            produced += length;
            break;
        }
        case 1:
            if (!WalkSymbols(in, position, Fixed().literalLength, Fixed().distance, produced))
                return false;
            break;
        case 2:
            if (!dynamic)
                dynamic = std::make_unique<Tables>();
            if (!ReadDynamicTables(in, position, *dynamic) ||
                !WalkSymbols(in, position, dynamic->literalLength, dynamic->distance, produced))
                return false;
            break;
        default:
            return false;
        }
    }
    end = position;
    return true;
}

} // namespace

size_t MakeJoinable(unsigned char* data, size_t size) {
    BitStream in(data, size);
    uint64_t finalHeader = 0, end = 0;
    // The stream must fill its bytes exactly: what follows its end would be taken for the
    // next chunk's start.
    if (!FindEnd(in, finalHeader, end) || (end + 7) / 8 != size)
        return 0;
    data[finalHeader >> 3] &= static_cast<unsigned char>(~(1u << (finalHeader & 7)));
    // The empty stored block: three zero header bits at the end, zeros up to the byte
    // boundary, LEN 0 and NLEN 0xffff.
    size_t byte = static_cast<size_t>(end >> 3);
    unsigned bit = static_cast<unsigned>(end & 7);
    if (bit == 0) {
        data[byte++] = 0;
    } else {
        data[byte++] &= static_cast<unsigned char>((1u << bit) - 1);
        if (bit > 5)
            data[byte++] = 0;
    }
    data[byte++] = 0;
    data[byte++] = 0;
    data[byte++] = 0xff;
    data[byte++] = 0xff;
    return byte;
}

size_t StoredBlocksSize(size_t size) {
    size_t blocks = std::max<size_t>(1, (size + kStoredBlockSize - 1) / kStoredBlockSize);
    return size + 5 * blocks;
}

void WriteStoredBlocks(const unsigned char* data, size_t size, bool final, unsigned char* out) {
    size_t left = size;
    do {
        size_t length = std::min(left, kStoredBlockSize);
        left -= length;
        // BFINAL, then BTYPE 00, then nothing up to the byte boundary; LEN and NLEN.
        *out++ = final && left == 0 ? 1 : 0;
        *out++ = static_cast<unsigned char>(length);
        *out++ = static_cast<unsigned char>(length >> 8);
        *out++ = static_cast<unsigned char>(~length);
        *out++ = static_cast<unsigned char>(~length >> 8);
        // An empty piece may come without memory (null data): nothing is copied from it.
        if (length == 0)
            break;
        std::memcpy(out, data, length);
        out += length;
        data += length;
    } while (left > 0);
}
