// Finds the end of a raw deflate stream by walking its blocks as the format defines them: a
// stored block by its length, a Huffman block by decoding its symbols up to the end-of-block
// code, extra bits skipped once the stream has produced a window's worth of bytes (before,
// each distance is checked against them). Nothing is inflated; only the codes are read.
#include "archivers/deflate/deflate_joining.h"

#include "archivers/deflate/deflate_format.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace {

using namespace deflate_format;

constexpr unsigned kLiteralLengthSymbols = 288; // 286 and 287 take part in the code, never in data
constexpr unsigned kDistanceSymbols = 32;       // likewise 30 and 31

enum Kind : uint8_t { kLiteral = 0, kLength = 1, kEnd, kInvalid, kSubtable };

// False when the lengths do not form a code: too many codes of some length, or fewer than a
// complete code needs. With `incompleteAllowed`, as for the codes of the data, a single code of
// one bit and no code at all (for a block that never uses it) pass, as inflaters take them.
// `perLength` gets the codes of each length.
bool FormsCode(const unsigned char* lengths, unsigned count, bool incompleteAllowed,
               unsigned (&perLength)[kMaxCodeLength + 1]) {
    std::fill(std::begin(perLength), std::end(perLength), 0u);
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
    return left == 0 || (incompleteAllowed && longest <= 1);
}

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
    // False when the lengths do not form a code (see FormsCode).
    bool Build(const unsigned char* lengths, unsigned count, Entry (*entryOf)(unsigned symbol),
               bool incompleteAllowed = true) {
        unsigned perLength[kMaxCodeLength + 1];
        if (!FormsCode(lengths, count, incompleteAllowed, perLength))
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

// A code read one bit at a time from its canonical form: the codes of each length in turn,
// their symbols in order. Slow, and built at little cost, for the few codes the step table
// leaves to it.
class CanonicalCode {
public:
    // From lengths that FormsCode took, with its `perLength`.
    void Build(const unsigned char* lengths, unsigned count,
               const unsigned (&counts)[kMaxCodeLength + 1]) {
        unsigned start[kMaxCodeLength + 1];
        for (unsigned length = 1, at = 0; length <= kMaxCodeLength; ++length) {
            perLength[length] = static_cast<uint16_t>(counts[length]);
            start[length] = at;
            at += counts[length];
        }
        for (unsigned symbol = 0; symbol < count; ++symbol)
            if (lengths[symbol] != 0)
                symbols[start[lengths[symbol]]++] = static_cast<uint16_t>(symbol);
    }

    // The symbol whose code starts `bits`, and its length in `taken`; -1 where no code does.
    int Decode(uint32_t bits, unsigned& taken) const {
        unsigned code = 0, first = 0, index = 0;
        for (unsigned length = 1; length <= kMaxCodeLength; ++length, bits >>= 1) {
            code |= bits & 1;
            unsigned count = perLength[length];
            if (code - first < count) {
                taken = length;
                return symbols[index + code - first];
            }
            index += count;
            first = (first + count) << 1;
            code <<= 1;
        }
        return -1;
    }

private:
    uint16_t perLength[kMaxCodeLength + 1] = {};
    uint16_t symbols[kLiteralLengthSymbols] = {};
};

// What the walk past the first window needs, which is only how far each step goes, not what it
// decodes to: one table of steps, in two halves, each indexed by the next 11 bits. An entry of
// the first half steps over as many whole codes as lie within those bits, with their extra
// bits (literals, a length and its distance, then more), up to and including a last one that
// may reach beyond them: a literal, the end of the block, or a length, whose distance the
// entry then sends to the second half, where an entry steps over a distance's code and extra
// bits. Whatever the index cannot tell (a code longer than it, bits the code leaves
// unassigned, a symbol the data must not hold) is marked for the canonical codes. Built from
// code lengths FormsCode took.
class SkipTables {
public:
    static constexpr unsigned kIndexBits = 11;
    static constexpr unsigned kHalf = 1u << kIndexBits;
    // An entry's low six bits are the bits it steps over; the flags above them its kind.
    static constexpr uint16_t kBitsMask = 63;
    static constexpr uint16_t kThenDistance = 1u << 8; // times 8: the second half's start
    static constexpr uint16_t kEnd = 1u << 9;
    static constexpr uint16_t kSlow = 1u << 10;
    static_assert(kThenDistance << 3 == kHalf, "an entry's flag finds the second half");

    void Build(const unsigned char* lengths, unsigned literalLengthCount,
               const unsigned (&literalLengthCounts)[kMaxCodeLength + 1],
               const unsigned char* distanceLengths, unsigned distanceCount,
               const unsigned (&distanceCounts)[kMaxCodeLength + 1]) {
        literalLength.Build(lengths, literalLengthCount, literalLengthCounts);
        distance.Build(distanceLengths, distanceCount, distanceCounts);

        uint16_t* first = steps;
        uint16_t* second = steps + kHalf;
        unsigned codes[kLiteralLengthSymbols];
        AssignCodes(lengths, literalLengthCount, literalLengthCounts, codes);
        // Bits the codes up to the index leave (to longer codes, or unassigned) are slow.
        if (!Fills(literalLengthCounts))
            std::fill(first, first + kHalf, kSlow);
        for (unsigned symbol = 0; symbol < literalLengthCount; ++symbol) {
            unsigned length = lengths[symbol];
            if (length == 0 || length > kIndexBits)
                continue;
            uint16_t step = kSlow;
            if (symbol < kEndOfBlock)
                step = static_cast<uint16_t>(length);
            else if (symbol == kEndOfBlock)
                step = static_cast<uint16_t>(length | kEnd);
            else if (symbol - kFirstLength < sizeof kLengthExtraBits)
                step = static_cast<uint16_t>((length + kLengthExtraBits[symbol - kFirstLength]) |
                                             kThenDistance);
            for (unsigned index = codes[symbol]; index < kHalf; index += 1u << length)
                first[index] = step;
        }
        AssignCodes(distanceLengths, distanceCount, distanceCounts, codes);
        if (!Fills(distanceCounts))
            std::fill(second, second + kHalf, kSlow);
        for (unsigned symbol = 0; symbol < distanceCount; ++symbol) {
            unsigned length = distanceLengths[symbol];
            if (length == 0 || length > kIndexBits)
                continue;
            uint16_t step = symbol < sizeof kDistanceExtraBits
                                ? static_cast<uint16_t>(length + kDistanceExtraBits[symbol])
                                : kSlow;
            for (unsigned index = codes[symbol]; index < kHalf; index += 1u << length)
                second[index] = step;
        }

        // Each entry of the first half then takes the symbols after its first one, for as long
        // as codes and extra bits lie wholly within the index: a length's distance, and after
        // a literal or a distance the entry of the bits that follow, which by rising index
        // already takes all that follows it (at index 0 that is the entry itself, still single
        // then).
        for (unsigned index = 0; index < kHalf; ++index) {
            uint16_t step = first[index];
            unsigned bits = step & kBitsMask;
            if ((step & (kEnd | kSlow)) != 0 || bits >= kIndexBits)
                continue;
            if ((step & kThenDistance) != 0) {
                uint16_t far = second[index >> bits];
                if ((far & kSlow) != 0 || bits + far > kIndexBits)
                    continue;
                bits += far;
                step = static_cast<uint16_t>(bits);
            }
            if (bits < kIndexBits) {
                uint16_t next = first[index >> bits];
                if ((next & kSlow) == 0 && bits + (next & kBitsMask) <= kIndexBits)
                    step = static_cast<uint16_t>((bits + (next & kBitsMask)) | (next & ~kBitsMask));
            }
            first[index] = step;
        }
    }

    uint16_t steps[2 * kHalf];
    CanonicalCode literalLength;
    CanonicalCode distance;

private:
    // True when the codes up to the index's length fill it: then every entry is written.
    static bool Fills(const unsigned (&counts)[kMaxCodeLength + 1]) {
        unsigned filled = 0;
        for (unsigned length = 1; length <= kIndexBits; ++length)
            filled += counts[length] << (kIndexBits - length);
        return filled == kHalf;
    }
    // The canonical codes of `lengths`, bit-reversed as they appear in the stream.
    static void AssignCodes(const unsigned char* lengths, unsigned count,
                            const unsigned (&counts)[kMaxCodeLength + 1], unsigned* codes) {
        unsigned nextCode[kMaxCodeLength + 1] = {};
        for (unsigned length = 1, code = 0; length <= kMaxCodeLength; ++length) {
            code = (code + (length > 1 ? counts[length - 1] : 0)) << 1;
            nextCode[length] = code;
        }
        for (unsigned symbol = 0; symbol < count; ++symbol) {
            unsigned length = lengths[symbol];
            if (length == 0)
                continue;
            // The code's bits reversed: halves, then quarters, and so on, of 16 bits swapped.
            unsigned code = nextCode[length]++;
            code = ((code >> 1) & 0x5555) | ((code & 0x5555) << 1);
            code = ((code >> 2) & 0x3333) | ((code & 0x3333) << 2);
            code = ((code >> 4) & 0x0f0f) | ((code & 0x0f0f) << 4);
            code = ((code >> 8) & 0x00ff) | ((code & 0x00ff) << 8);
            codes[symbol] = code >> (16 - length);
        }
    }
};

// Reads the stream at any bit position. Positions are counted in bits from the stream's start.
class BitStream {
public:
    BitStream(const unsigned char* data, size_t size)
        : data(data), size(size), limit(static_cast<uint64_t>(size) * 8) {}

    // At least 57 bits from `position` on (see PeekBits); `position` must not be past the end.
    uint64_t Peek(uint64_t position) const { return PeekBits(data, size, position); }
    bool Within(uint64_t position) const { return position <= limit; }
    const unsigned char* data;
    size_t size;
    uint64_t limit;
};

struct Tables {
    LiteralLengthTable literalLength;
    DistanceTable distance;
    CodeLengthTable codeLength;
    SkipTables skip;
};

// The extra bits of a symbol that took `taken` bits of `bits`: they follow its code.
unsigned ExtraValue(uint64_t bits, unsigned taken, unsigned extra) {
    return static_cast<unsigned>(bits >> (taken - extra)) & ((1u << extra) - 1);
}

// Where a stream is cut so that what follows inflates to the bytes after its first `skip`:
// found by the walk within the first window, where it counts every byte produced.
struct Cut {
    uint64_t skip = 0;
    bool found = false;
    unsigned mode = 0;        // kCutAtBlock, kCutInStored or kCutInSymbols
    uint64_t blockHeader = 0; // of the block the cut falls in
    bool blockFinal = false;
    unsigned blockType = 0;
    uint64_t tablesEnd = 0; // of a Huffman block: where its symbols start
    uint64_t resume = 0;    // the first bit kept as it stands
    uint64_t storedEnd = 0; // of a stored block: where it ends
    unsigned remainder = 0; // bytes of the symbol cut through that lie after the cut
    unsigned distance = 0;  // of that symbol when it is a match, else 0
    // The stored blocks after the cut: their bytes start on a byte boundary, which moves
    // when the bits before them do, so each is written anew.
    struct Stored {
        uint64_t header;
        uint64_t data;
        unsigned length;
    };
    std::vector<Stored> storedAfter;
};
constexpr unsigned kCutAtBlock = 0, kCutInStored = 1, kCutInSymbols = 2;

// Records a cut at the symbol starting at `position` when the output has reached the cut.
void CutBefore(Cut* cut, uint64_t position, uint64_t produced) {
    if (cut && !cut->found && produced >= cut->skip) {
        cut->found = true;
        cut->mode = kCutInSymbols;
        cut->resume = position;
        cut->remainder = 0;
        cut->distance = 0;
    }
}

// Records a cut through a symbol of `count` bytes that starts at `produced`, ending at `next`.
void CutThrough(Cut* cut, uint64_t next, uint64_t produced, unsigned count, unsigned distance) {
    if (cut && !cut->found && produced + count > cut->skip) {
        cut->found = true;
        cut->mode = kCutInSymbols;
        cut->resume = next;
        cut->remainder = static_cast<unsigned>(produced + count - cut->skip);
        cut->distance = distance;
    }
}

// The symbols of a Huffman block while the stream has produced less than a window: each
// distance must reach back no farther than the bytes produced, as an inflater demands of a
// stream of its own. Counts in `produced`; `ended` tells that the block's end was reached,
// otherwise SkipSymbols walks on from `position`. A cut not yet found is looked for here.
bool CheckSymbols(const BitStream& in, uint64_t& position, const LiteralLengthTable& literalLength,
                  const DistanceTable& distance, uint64_t& produced, bool& ended, Cut* cut) {
    ended = false;
    while (produced < kWindowSize) {
        if (!in.Within(position))
            return false;
        CutBefore(cut, position, produced);
        uint64_t bits = in.Peek(position);
        unsigned taken;
        Entry symbol = literalLength.Decode(bits, taken);
        position += taken;
        if (symbol.kind == kLiteral) {
            CutThrough(cut, position, produced, symbol.offset, 0);
            produced += symbol.offset;
            continue;
        }
        if (symbol.kind != kLength) {
            ended = true;
            return symbol.kind == kEnd && in.Within(position);
        }
        unsigned length =
            kLengthBases[symbol.offset] + ExtraValue(bits, taken, kLengthExtraBits[symbol.offset]);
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
        CutThrough(cut, position, produced, length, reach);
        produced += length;
    }
    // The window ends exactly where the cut is.
    CutBefore(cut, position, produced);
    return true;
}

// One symbol of a Huffman block, with the distance after a length (or, `distanceOnly`, the
// distance after a length stepped over before), stepped over by the canonical codes; `ended`
// tells that it was the end-of-block code. False at a code the block
// does not hold or past the end of the data.
bool StepSlowly(const BitStream& in, size_t& at, const SkipTables& tables, bool distanceOnly,
                bool& ended) {
    if (!in.Within(at))
        return false;
    // A length's code and extra bits, then a distance's: at most 48 of the 57 bits.
    uint64_t bits = in.Peek(at);
    unsigned taken;
    if (!distanceOnly) {
        int symbol = tables.literalLength.Decode(static_cast<uint32_t>(bits), taken);
        if (symbol < 0)
            return false;
        at += taken;
        if (symbol <= static_cast<int>(kEndOfBlock)) {
            ended = symbol == static_cast<int>(kEndOfBlock);
            return in.Within(at);
        }
        unsigned length = static_cast<unsigned>(symbol) - kFirstLength;
        if (length >= sizeof kLengthExtraBits)
            return false;
        bits >>= taken;
        at += kLengthExtraBits[length];
        bits >>= kLengthExtraBits[length];
    }
    int far = tables.distance.Decode(static_cast<uint32_t>(bits), taken);
    if (far < 0 || static_cast<unsigned>(far) >= sizeof kDistanceExtraBits)
        return false;
    at += taken + kDistanceExtraBits[far];
    return in.Within(at);
}

// The symbols of a Huffman block up to its end-of-block code; false at a code the block does
// not hold or past the end of the data. Extra bits are stepped over unread, so a step needs
// only its entry's index. While 4 bytes remain at the next byte to read, each step first tops
// up a word of bits from there, without a branch: it loads the 4 bytes, keeps those that fit
// whole beside the bits it holds (which leaves it 24-31), and moves on by as many. A step
// takes at most 24 bits (a distance's code and extra bits), so every step finds its index's
// 11 bits and all it steps over in the word. The load's address is known a step ahead, and
// how many steps a load serves is never tested: only the step table's look-up and a few
// operations lie between one step and the next. Whatever the step table leaves, and the last
// bytes, go through StepSlowly. Which half of the table the next entry comes from follows
// from the entry before: nothing is guessed of whether a literal or a length comes next, which
// is as good as random.
bool SkipSymbols(const BitStream& in, uint64_t& position, const SkipTables& tables) {
    // Positions in a size_t, which holds every bit position of a stream below 256 MiB.
    size_t at = static_cast<size_t>(position);
    bool fast = in.size >= 4 && in.size < (size_t{1} << 28);
    const unsigned char* data = in.data;
    const unsigned char* lastLoad = fast ? data + (in.size - 4) : data;
    constexpr unsigned kIndexMask = SkipTables::kHalf - 1;
    unsigned half = 0;
    while (true) {
        if (fast && (at >> 3) <= in.size - 4) {
            const unsigned char* next = data + (at >> 3);
            // `held`'s low five bits count the bits of `bits` from the position on; the bits
            // above them are the stream's own or zero, so a load ORed in over them changes
            // nothing. Above the five, `held` takes no care.
            uint32_t bits;
            std::memcpy(&bits, next, 4); // little-endian, as in PeekBits
            bits >>= at & 7;
            unsigned held = 24 - (at & 7);
            next += 3;
            const uint16_t* table = tables.steps + half;
            uint16_t step;
            while (true) {
                if (next > lastLoad) {
                    step = 0;
                    break;
                }
                uint32_t word;
                std::memcpy(&word, next, 4);
                bits |= word << (held & 31);
                next += 3 - ((held >> 3) & 3);
                held |= 24;
                step = table[bits & kIndexMask];
                if ((step & (SkipTables::kEnd | SkipTables::kSlow)) != 0)
                    break;
                bits >>= step & 31; // a step's bits, below 32, are its low bits
                held -= step;       // borrows from the bits above five only
                table = tables.steps + ((step & SkipTables::kThenDistance) << 3);
            }
            at = static_cast<size_t>(next - data) * 8 - (held & 31);
            half = static_cast<unsigned>(table - tables.steps);
            if ((step & SkipTables::kEnd) != 0) {
                position = at + (step & SkipTables::kBitsMask);
                return true;
            }
        }
        bool ended = false;
        if (!StepSlowly(in, at, tables, half != 0, ended))
            return false;
        if (ended) {
            position = at;
            return true;
        }
        half = 0;
    }
}

// The code lengths of a dynamic block's two codes, read from its header at `position`; false
// unless they form codes (FormsCode) and the end-of-block code is there. `counts` gets the
// codes of each length of both.
bool ReadCodeLengths(const BitStream& in, uint64_t& position, CodeLengthTable& codeLength,
                     unsigned char (&lengths)[286 + 30], unsigned& literalLengthCount,
                     unsigned& distanceCount, unsigned (&literalLengthCounts)[kMaxCodeLength + 1],
                     unsigned (&distanceCounts)[kMaxCodeLength + 1]) {
    if (!in.Within(position + 14))
        return false;
    uint64_t header = in.Peek(position);
    literalLengthCount = 257 + static_cast<unsigned>(header & 31);
    distanceCount = 1 + static_cast<unsigned>((header >> 5) & 31);
    unsigned codeLengthCount = 4 + static_cast<unsigned>((header >> 10) & 15);
    position += 14;
    if (literalLengthCount > 286 || distanceCount > 30)
        return false;

    unsigned char codeLengthLengths[kCodeLengthSymbols] = {};
    if (!in.Within(position + 3 * codeLengthCount))
        return false;
    for (unsigned i = 0; i < codeLengthCount; ++i, position += 3)
        codeLengthLengths[kCodeLengthOrder[i]] = static_cast<unsigned char>(in.Peek(position) & 7);
    if (!codeLength.Build(codeLengthLengths, kCodeLengthSymbols, CodeLengthEntry, false))
        return false;

    // The lengths of both codes are sent as one sequence; a repeat may run from one into the
    // other.
    std::memset(lengths, 0, sizeof lengths);
    unsigned total = literalLengthCount + distanceCount;
    for (unsigned at = 0; at < total;) {
        if (!in.Within(position))
            return false;
        uint64_t bits = in.Peek(position);
        unsigned taken;
        Entry entry = codeLength.Decode(bits, taken);
        if (entry.kind == kInvalid)
            return false;
        position += taken;
        bits >>= taken;
        unsigned symbol = entry.offset;
        if (symbol < 16) {
            lengths[at++] = static_cast<unsigned char>(symbol);
            continue;
        }
        unsigned extra = RepeatExtraBits(symbol);
        if (!Repeat(symbol, static_cast<unsigned>(bits & ((1u << extra) - 1)), lengths, at, total))
            return false;
        position += extra;
    }
    return in.Within(position) && lengths[kEndOfBlock] != 0 &&
           FormsCode(lengths, literalLengthCount, true, literalLengthCounts) &&
           FormsCode(lengths + literalLengthCount, distanceCount, true, distanceCounts);
}

// The decode tables of a dynamic block's codes, for the walk that counts the bytes produced.
void BuildDecodeTables(Tables& tables, const unsigned char* lengths, unsigned literalLengthCount,
                       unsigned distanceCount) {
    // The codes are known to be whole: FormsCode took them.
    tables.literalLength.Build(lengths, literalLengthCount, LiteralLengthEntry);
    tables.distance.Build(lengths + literalLengthCount, distanceCount, DistanceEntry);
    tables.literalLength.PairLiterals();
}

// The fixed codes of RFC 1951, 3.2.6, built once.
struct FixedTables {
    LiteralLengthTable literalLength;
    DistanceTable distance;
    SkipTables skip;
    FixedTables() {
        unsigned char lengths[kLiteralLengthSymbols];
        for (unsigned symbol = 0; symbol < kLiteralLengthSymbols; ++symbol)
            lengths[symbol] = symbol < 144 ? 8 : symbol < 256 ? 9 : symbol < 280 ? 7 : 8;
        literalLength.Build(lengths, kLiteralLengthSymbols, LiteralLengthEntry);
        literalLength.PairLiterals();
        unsigned char distances[kDistanceSymbols];
        std::memset(distances, 5, sizeof distances);
        distance.Build(distances, kDistanceSymbols, DistanceEntry);
        unsigned literalLengthCounts[kMaxCodeLength + 1], distanceCounts[kMaxCodeLength + 1];
        FormsCode(lengths, kLiteralLengthSymbols, true, literalLengthCounts);
        FormsCode(distances, kDistanceSymbols, true, distanceCounts);
        skip.Build(lengths, kLiteralLengthSymbols, literalLengthCounts, distances, kDistanceSymbols,
                   distanceCounts);
    }
};

const FixedTables& Fixed() {
    static const FixedTables tables;
    return tables;
}

// A Huffman block's symbols from `position`: checked while the stream has produced less than a
// window, with the decode tables `check` gives; skipped after that, with the tables `skip`
// gives. Each is built only when the walk comes to it.
template <typename CheckTables, typename SkipTablesOf>
bool WalkSymbols(const BitStream& in, uint64_t& position, uint64_t& produced, Cut* cut,
                 CheckTables check, SkipTablesOf skip) {
    if (produced < kWindowSize) {
        bool ended = false;
        const auto& tables = check();
        if (!CheckSymbols(in, position, tables.literalLength, tables.distance, produced, ended,
                          cut))
            return false;
        if (ended)
            return true;
    }
    return SkipSymbols(in, position, skip());
}

// Walks the blocks from the start; on success `finalHeader` is where the final block's header
// starts and `end` where that block ends, both in bits. With `cut`, the cut is found on the way.
bool FindEnd(const BitStream& in, uint64_t& finalHeader, uint64_t& end, Cut* cut = nullptr) {
    std::unique_ptr<Tables> dynamic;
    uint64_t position = 0;
    uint64_t produced = 0; // bytes of output, counted up to a window
    for (bool final = false; !final;) {
        if (!in.Within(position + 3))
            return false;
        unsigned header = static_cast<unsigned>(in.Peek(position) & 7);
        finalHeader = position;
        final = header & 1;
        if (cut && !cut->found) {
            cut->blockHeader = position;
            cut->blockFinal = final;
            cut->blockType = header >> 1;
            if (produced >= cut->skip) {
                cut->found = true;
                cut->mode = kCutAtBlock;
                cut->resume = position;
            }
        }
        bool afterCut = cut && cut->found;
        uint64_t blockHeader = position;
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
            if (afterCut)
                cut->storedAfter.push_back(Cut::Stored{blockHeader, start + 32, length});
            if (cut && !cut->found && produced + length > cut->skip) {
                cut->found = true;
                cut->mode = kCutInStored;
                cut->resume = start + 32 + (cut->skip - produced) * 8;
                cut->remainder = static_cast<unsigned>(produced + length - cut->skip);
                cut->storedEnd = position;
            }
            produced += length;
            break;
        }
        case 1:
            if (cut && !cut->found)
                cut->tablesEnd = position;
            if (!WalkSymbols(
                    in, position, produced, cut, []() -> const FixedTables& { return Fixed(); },
                    []() -> const SkipTables& { return Fixed().skip; }))
                return false;
            break;
        case 2: {
            if (!dynamic)
                dynamic = std::make_unique<Tables>();
            unsigned char lengths[286 + 30];
            unsigned literalLengthCount, distanceCount;
            unsigned literalLengthCounts[kMaxCodeLength + 1], distanceCounts[kMaxCodeLength + 1];
            if (!ReadCodeLengths(in, position, dynamic->codeLength, lengths, literalLengthCount,
                                 distanceCount, literalLengthCounts, distanceCounts))
                return false;
            if (cut && !cut->found)
                cut->tablesEnd = position;
            Tables& tables = *dynamic;
            auto check = [&]() -> const Tables& {
                BuildDecodeTables(tables, lengths, literalLengthCount, distanceCount);
                return tables;
            };
            auto skip = [&]() -> const SkipTables& {
                tables.skip.Build(lengths, literalLengthCount, literalLengthCounts,
                                  lengths + literalLengthCount, distanceCount, distanceCounts);
                return tables.skip;
            };
            if (!WalkSymbols(in, position, produced, cut, check, skip))
                return false;
            break;
        }
        default:
            return false;
        }
    }
    end = position;
    return true;
}

// Writes bits in the stream's order, the first in the lowest bit. Each write stores 8 bytes at
// the current byte, so the buffer needs that much room past what is written.
class BitWriter {
public:
    explicit BitWriter(unsigned char* out) : out(out) {}
    // `bits` at most 56, `value` below 2^bits.
    void Put(uint64_t value, unsigned bits) {
        pending |= value << count;
        count += bits;
        std::memcpy(out + byte, &pending, 8);
        unsigned whole = count & ~7u;
        byte += whole >> 3;
        pending = whole >= 64 ? 0 : pending >> whole;
        count &= 7;
    }
    // A Huffman code, sent from its most significant bit on.
    void Code(unsigned code, unsigned bits) {
        unsigned reversed = 0;
        for (unsigned i = 0; i < bits; ++i, code >>= 1)
            reversed = (reversed << 1) | (code & 1);
        Put(reversed, bits);
    }
    void Align() {
        if (count != 0)
            Put(0, 8 - count);
    }
    // The bits [from, to) of `in`, as they stand.
    void Copy(const BitStream& in, uint64_t from, uint64_t to) {
        if (count == 0 && (from & 7) == 0 && to - from >= 64) {
            size_t bytes = static_cast<size_t>((to - from) >> 3);
            std::memcpy(out + byte, in.data + (from >> 3), bytes);
            byte += bytes;
            from += uint64_t{bytes} * 8;
        }
        while (from < to) {
            unsigned bits = static_cast<unsigned>(std::min<uint64_t>(56, to - from));
            Put(in.Peek(from) & ((uint64_t{1} << bits) - 1), bits);
            from += bits;
        }
    }
    uint64_t Position() const { return uint64_t{byte} * 8 + count; }
    size_t Size() const { return byte + (count != 0); }

private:
    unsigned char* out;
    size_t byte = 0;
    uint64_t pending = 0;
    unsigned count = 0;
};

// A literal, a length or the end of block in the fixed code of RFC 1951, 3.2.6.
void PutFixedSymbol(BitWriter& out, unsigned symbol) {
    if (symbol < 144)
        out.Code(0x30 + symbol, 8);
    else if (symbol < 256)
        out.Code(0x190 + symbol - 144, 9);
    else if (symbol < 280)
        out.Code(symbol - 256, 7);
    else
        out.Code(0xc0 + symbol - 280, 8);
}

// A block of the fixed code, not final, holding the bytes of a symbol cut through that come
// after the cut: a match of the same distance, or literals.
void PutRemainder(BitWriter& out, unsigned remainder, unsigned distance,
                  const unsigned char* after) {
    out.Put(2, 3); // not final; type 1
    if (distance != 0 && remainder >= 3) {
        unsigned code = 0;
        while (code + 1 < 29 && kLengthBases[code + 1] <= remainder)
            ++code;
        PutFixedSymbol(out, kFirstLength + code);
        out.Put(remainder - kLengthBases[code], kLengthExtraBits[code]);
        unsigned far = 0;
        while (far + 1 < 30 && kDistanceBases[far + 1] <= distance)
            ++far;
        out.Code(far, 5);
        out.Put(distance - kDistanceBases[far], kDistanceExtraBits[far]);
    } else {
        for (unsigned i = 0; i < remainder; ++i)
            PutFixedSymbol(out, after[i]);
    }
    PutFixedSymbol(out, kEndOfBlock);
}

// Leaves the stream in data[0, end bits) open for another to follow: its final block, whose
// header is at `finalHeader`, is marked not final, and an empty stored block follows it up to
// a byte boundary, as a sync flush ends a stream. Returns the bytes of the stream.
size_t OpenEnd(unsigned char* data, uint64_t finalHeader, uint64_t end) {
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

} // namespace

size_t MakeJoinable(unsigned char* data, size_t size) {
    BitStream in(data, size);
    uint64_t finalHeader = 0, end = 0;
    // The stream must fill its bytes exactly: what follows its end would be taken for the
    // next chunk's start.
    if (!FindEnd(in, finalHeader, end) || (end + 7) / 8 != size)
        return 0;
    return OpenEnd(data, finalHeader, end);
}

size_t CutStream(const unsigned char* stream, size_t size, size_t skip, const unsigned char* after,
                 bool final, unsigned char* out) {
    if (skip > kWindowSize)
        return 0;
    BitStream in(stream, size);
    Cut cut;
    cut.skip = skip;
    uint64_t finalHeader = 0, end = 0;
    if (!FindEnd(in, finalHeader, end, &cut) || (end + 7) / 8 != size || !cut.found)
        return 0;
    BitWriter writer(out);
    // Where the bits kept as they stand begin, in the stream and in what is written, and
    // where the header of the block the cut falls in is written again.
    uint64_t headerAgain = 0;
    if (cut.mode == kCutInStored) {
        // The bytes after the cut as a stored block of their own, then the blocks after it.
        writer.Put(cut.blockFinal ? 1 : 0, 3);
        writer.Align();
        writer.Put(cut.remainder | (uint64_t{~cut.remainder & 0xffff} << 16), 32);
        writer.Copy(in, cut.resume, cut.storedEnd);
        cut.resume = cut.storedEnd;
    } else if (cut.mode == kCutInSymbols) {
        if (cut.remainder != 0)
            PutRemainder(writer, cut.remainder, cut.distance, after);
        // The block goes on from the first symbol after the cut, under its own header.
        headerAgain = writer.Position();
        writer.Put((cut.blockFinal ? 1 : 0) | (cut.blockType << 1), 3);
        writer.Copy(in, cut.blockHeader + 3, cut.tablesEnd);
    }
    // The rest as it stands but for its stored blocks. `header` becomes where the final
    // block's header is written.
    uint64_t header = headerAgain;
    uint64_t from = cut.resume;
    auto copyTo = [&](uint64_t to) {
        if (finalHeader >= from && finalHeader < to)
            header = writer.Position() + (finalHeader - from);
        writer.Copy(in, from, to);
        from = to;
    };
    for (const Cut::Stored& stored : cut.storedAfter) {
        copyTo(stored.header + 3);
        writer.Align();
        writer.Put(stored.length | (uint64_t{~stored.length & 0xffff} << 16), 32);
        from = stored.data;
        copyTo(stored.data + uint64_t{stored.length} * 8);
    }
    copyTo(end);
    if (final)
        return writer.Size();
    return OpenEnd(out, header, writer.Position());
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
