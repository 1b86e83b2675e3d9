// Writes a deflate stream again from its own matches and literals (RFC 1951): the stream is read
// into that sequence, blocks are chosen over it by their exact cost in bits, and each block is
// written with length-limited codes of the least cost (package-merge) and the cheapest of a few
// run-length codings of their lengths.
#include "archivers/deflate/deflate_repacking.h"

#include "archivers/deflate/deflate_format.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

using namespace deflate_format;

constexpr unsigned kMaxCodeLengthLength = 7; // of the code that sends the codes' lengths
constexpr unsigned kLiteralLengthSymbols = 286;
constexpr unsigned kFixedLiteralLengthSymbols = 288; // 286 and 287 take part in the code only
constexpr unsigned kDistanceSymbols = kDistanceCodes;
constexpr unsigned kFixedDistanceSymbols = 32;
constexpr unsigned kHistogramSize = kLiteralLengthSymbols + kDistanceSymbols;
// The most bytes of a piece: the counts of its symbols stay below 2^22.
constexpr size_t kMostBytes = 4 * 1024 * 1024 - kWindowSize;

// A symbol of the sequence: a literal is its byte, a match its length << 16 | its distance.
constexpr uint32_t Match(unsigned length, unsigned distance) {
    return static_cast<uint32_t>(length) << 16 | distance;
}
inline unsigned LengthOf(uint32_t symbol) {
    return symbol >> 16 ? symbol >> 16 : 1;
}

// Where each match length and distance falls among the codes.
struct SymbolTables {
    unsigned char lengthSymbol[259];
    unsigned char distanceSymbol[512]; // distances to 256 by distance - 1, then by (d - 1) >> 7
    SymbolTables() {
        for (unsigned code = 0; code < kLengthSymbols; ++code) {
            unsigned last = code + 1 < kLengthSymbols ? kLengthBases[code + 1] : 259;
            // 258 has a code of its own, though 227 + 31 would reach it.
            for (unsigned length = kLengthBases[code]; length < last && length <= 258; ++length)
                lengthSymbol[length] = static_cast<unsigned char>(code);
        }
        lengthSymbol[258] = kLengthSymbols - 1;
        for (unsigned code = 0; code < kDistanceSymbols; ++code) {
            unsigned last = code + 1 < kDistanceSymbols ? kDistanceBases[code + 1] : 32769;
            for (unsigned distance = kDistanceBases[code]; distance < last; ++distance) {
                if (distance <= 256)
                    distanceSymbol[distance - 1] = static_cast<unsigned char>(code);
                else
                    distanceSymbol[256 + ((distance - 1) >> 7)] = static_cast<unsigned char>(code);
            }
        }
    }
    unsigned DistanceSymbol(unsigned distance) const {
        return distance <= 256 ? distanceSymbol[distance - 1]
                               : distanceSymbol[256 + ((distance - 1) >> 7)];
    }
};

const SymbolTables kSymbols;

const SymbolTables& Symbols() {
    return kSymbols;
}

unsigned Reversed(unsigned code, unsigned length) {
    unsigned reversed = 0;
    for (unsigned i = 0; i < length; ++i, code >>= 1)
        reversed = (reversed << 1) | (code & 1);
    return reversed;
}

// ---- Reading -------------------------------------------------------------------------------

class BitReader {
public:
    BitReader(const unsigned char* data, size_t size)
        : data(data), size(size), limit(static_cast<uint64_t>(size) * 8) {}
    // At least 57 bits from the position on, the first in the lowest bit; zeros past the end.
    uint64_t Peek() const { return position >= limit ? 0 : PeekBits(data, size, position); }
    unsigned Take(unsigned bits) {
        unsigned value = static_cast<unsigned>(Peek() & ((uint64_t{1} << bits) - 1));
        position += bits;
        return value;
    }
    // Past the end: every read from there on gave zeros that are not in the stream.
    bool Over() const { return position > limit; }

    const unsigned char* data;
    size_t size;
    uint64_t limit;
    uint64_t position = 0;
};

constexpr unsigned kFastBits = 10;
constexpr uint16_t kNoSymbol = 0xffff;

// A Huffman code for decoding: a table by the next kFastBits bits for the shorter codes, and
// the canonical order of the symbols for the longer ones, read a bit at a time.
class DecodeCode {
public:
    // False unless the lengths form a complete code, so that every string of bits decodes.
    bool Build(const unsigned char* lengths, unsigned count) {
        std::fill(perLength, perLength + kMaxCodeLength + 1, 0);
        for (unsigned symbol = 0; symbol < count; ++symbol)
            ++perLength[lengths[symbol]];
        perLength[0] = 0;
        int left = 1;
        for (unsigned length = 1; length <= kMaxCodeLength; ++length) {
            left = left * 2 - perLength[length];
            if (left < 0)
                return false;
        }
        if (left != 0)
            return false;
        uint16_t offsets[kMaxCodeLength + 2] = {};
        unsigned nextCode[kMaxCodeLength + 1] = {};
        for (unsigned length = 1, code = 0; length <= kMaxCodeLength; ++length) {
            offsets[length + 1] = static_cast<uint16_t>(offsets[length] + perLength[length]);
            code = (code + perLength[length - 1]) << 1;
            nextCode[length] = code;
        }
        std::fill(fast, fast + (1u << kFastBits), uint16_t{0});
        for (unsigned symbol = 0; symbol < count; ++symbol) {
            unsigned length = lengths[symbol];
            if (length == 0)
                continue;
            sorted[offsets[length]++] = static_cast<uint16_t>(symbol);
            unsigned code = Reversed(nextCode[length]++, length);
            if (length <= kFastBits)
                for (unsigned index = code; index < (1u << kFastBits); index += 1u << length)
                    fast[index] = static_cast<uint16_t>(symbol << 4 | length);
        }
        return true;
    }

    // The symbol at the start of `bits`, which hold at least 15 bits; `taken` gets its length.
    unsigned Decode(uint64_t bits, unsigned& taken) const {
        uint16_t entry = fast[bits & ((1u << kFastBits) - 1)];
        if (entry & 15) {
            taken = entry & 15;
            return entry >> 4;
        }
        int code = 0, first = 0, index = 0;
        for (unsigned length = 1; length <= kMaxCodeLength; ++length, bits >>= 1) {
            code |= static_cast<int>(bits & 1);
            int count = perLength[length];
            if (code - count < first) {
                taken = length;
                return sorted[index + (code - first)];
            }
            index += count;
            first = (first + count) << 1;
            code <<= 1;
        }
        taken = 0;
        return kNoSymbol; // a complete code never gets here
    }

    unsigned Decode(BitReader& in) const {
        unsigned taken;
        unsigned symbol = Decode(in.Peek(), taken);
        in.position += taken;
        return symbol;
    }

private:
    uint16_t fast[1u << kFastBits];
    int perLength[kMaxCodeLength + 1];
    uint16_t sorted[kFixedLiteralLengthSymbols];
};

struct BlockCodes {
    DecodeCode literalLength;
    DecodeCode distance;
};

const BlockCodes& FixedDecodeCodes() {
    static const BlockCodes codes = [] {
        BlockCodes fixed;
        unsigned char lengths[kFixedLiteralLengthSymbols];
        for (unsigned symbol = 0; symbol < kFixedLiteralLengthSymbols; ++symbol)
            lengths[symbol] = symbol < 144 ? 8 : symbol < 256 ? 9 : symbol < 280 ? 7 : 8;
        fixed.literalLength.Build(lengths, kFixedLiteralLengthSymbols);
        unsigned char distances[kFixedDistanceSymbols];
        std::memset(distances, 5, sizeof distances);
        fixed.distance.Build(distances, kFixedDistanceSymbols);
        return fixed;
    }();
    return codes;
}

bool ReadDynamicCodes(BitReader& in, BlockCodes& codes) {
    unsigned literalLengthCount = 257 + in.Take(5);
    unsigned distanceCount = 1 + in.Take(5);
    unsigned codeLengthCount = 4 + in.Take(4);
    if (literalLengthCount > kLiteralLengthSymbols || distanceCount > kDistanceSymbols)
        return false;
    unsigned char codeLengthLengths[kCodeLengthSymbols] = {};
    for (unsigned i = 0; i < codeLengthCount; ++i)
        codeLengthLengths[kCodeLengthOrder[i]] = static_cast<unsigned char>(in.Take(3));
    DecodeCode codeLength;
    if (in.Over() || !codeLength.Build(codeLengthLengths, kCodeLengthSymbols))
        return false;
    unsigned char lengths[kHistogramSize] = {};
    unsigned total = literalLengthCount + distanceCount;
    for (unsigned at = 0; at < total;) {
        if (in.Over())
            return false;
        unsigned symbol = codeLength.Decode(in);
        if (symbol < 16) {
            lengths[at++] = static_cast<unsigned char>(symbol);
            continue;
        }
        if (symbol > 18 || !Repeat(symbol, in.Take(RepeatExtraBits(symbol)), lengths, at, total))
            return false;
    }
    return !in.Over() && lengths[kEndOfBlock] != 0 &&
           codes.literalLength.Build(lengths, literalLengthCount) &&
           codes.distance.Build(lengths + literalLengthCount, distanceCount);
}

// Bits of the stream from a position on, refilled 8 bytes at a time where they remain; past
// the end, zeros, which Position() then shows to lie past it.
class BitBuffer {
public:
    BitBuffer(const BitReader& in) : data(in.data), size(in.size) {
        // The position is within the stream (not Over()).
        next = static_cast<size_t>(in.position >> 3);
        Refill();
        Drop(static_cast<unsigned>(in.position & 7));
    }
    // At least 56 bits after this.
    void Refill() {
        if (next <= size && size - next >= 8) {
            uint64_t word;
            std::memcpy(&word, data + next, 8);
            bits |= word << have;
            next += (63 - have) >> 3;
            have |= 56;
            return;
        }
        while (have <= 56) {
            bits |= uint64_t{next < size ? data[next] : 0u} << have;
            ++next;
            have += 8;
        }
    }
    void Drop(unsigned count) {
        bits >>= count;
        have -= count;
    }
    unsigned Take(unsigned count) {
        unsigned value = static_cast<unsigned>(bits & ((uint64_t{1} << count) - 1));
        Drop(count);
        return value;
    }
    uint64_t Position() const { return uint64_t{next} * 8 - have; }
    uint64_t bits = 0;

private:
    const unsigned char* data;
    size_t size;
    size_t next;
    unsigned have = 0;
};

// The symbols of a Huffman block up to its end of block, appended at symbols[count...].
bool ReadBlockSymbols(BitReader& in, const BlockCodes& codes, size_t total, uint32_t* symbols,
                      size_t& count, size_t& produced) {
    if (in.Over())
        return false;
    BitBuffer bits(in);
    for (;;) {
        bits.Refill();
        // 48 bits at most: a length's code and extra bits, a distance's code and extra bits.
        unsigned taken;
        unsigned symbol = codes.literalLength.Decode(bits.bits, taken);
        bits.Drop(taken);
        if (symbol < kEndOfBlock) {
            if (produced == total)
                return false;
            symbols[count++] = symbol;
            ++produced;
            continue;
        }
        if (symbol == kEndOfBlock)
            break;
        if (symbol >= kLiteralLengthSymbols)
            return false;
        unsigned code = symbol - kFirstLength;
        unsigned length = kLengthBases[code] + bits.Take(kLengthExtraBits[code]);
        unsigned far = codes.distance.Decode(bits.bits, taken);
        bits.Drop(taken);
        if (far >= kDistanceSymbols)
            return false;
        unsigned distance = kDistanceBases[far] + bits.Take(kDistanceExtraBits[far]);
        if (distance > produced || length > total - produced)
            return false;
        symbols[count++] = Match(length, distance);
        produced += length;
        // Garbage past the end decodes as well as any bits; it is caught here, at the latest
        // a window of symbols after the end.
        if (bits.Position() > in.limit)
            return false;
    }
    in.position = bits.Position();
    return !in.Over();
}

// Reads the whole stream into symbols[kSpare...]; it must inflate to exactly `total` bytes and
// fill its bytes exactly. Returns the symbols read, or 0.
constexpr size_t kSpare = 2; // room before the symbols for the literals of a match cut through

size_t ReadSymbols(const unsigned char* stream, size_t size, size_t total, uint32_t* symbols) {
    BitReader in(stream, size);
    BlockCodes dynamic;
    size_t produced = 0, count = 0;
    for (bool final = false; !final;) {
        unsigned header = in.Take(3);
        final = header & 1;
        const BlockCodes* codes = nullptr;
        if ((header >> 1) == 0) {
            in.position = (in.position + 7) & ~uint64_t{7};
            unsigned length = in.Take(16);
            if ((length ^ in.Take(16)) != 0xffff || in.Over() || length > total - produced ||
                (in.limit - in.position) / 8 < length)
                return 0;
            const unsigned char* bytes = stream + (in.position >> 3);
            for (unsigned i = 0; i < length; ++i)
                symbols[count++] = bytes[i];
            in.position += uint64_t{length} * 8;
            produced += length;
            continue;
        }
        if ((header >> 1) == 1) {
            codes = &FixedDecodeCodes();
        } else if ((header >> 1) == 2) {
            if (!ReadDynamicCodes(in, dynamic))
                return 0;
            codes = &dynamic;
        } else {
            return 0;
        }
        if (!ReadBlockSymbols(in, *codes, total, symbols, count, produced))
            return 0;
    }
    if (in.Over() || (in.position + 7) / 8 != size || produced != total)
        return 0;
    return count;
}

// ---- Codes ---------------------------------------------------------------------------------

// The lengths of an optimal prefix code over `count` symbols of the frequencies given, none
// longer than `limit` (package-merge). Symbols of frequency 0 get length 0. Needs two symbols
// of nonzero frequency at least, and no more than 2^limit.
void LimitedLengths(const uint32_t* frequencies, unsigned count, unsigned limit,
                    unsigned char* lengths) {
    constexpr unsigned kMost = kLiteralLengthSymbols;
    // The symbols in use by rising frequency, then symbol: keys of frequency << 9 | symbol.
    uint32_t keys[kMost];
    uint16_t order[kMost];
    unsigned used = 0;
    for (unsigned symbol = 0; symbol < count; ++symbol) {
        lengths[symbol] = 0;
        if (frequencies[symbol] != 0)
            keys[used++] = frequencies[symbol] << 9 | symbol;
    }
    std::sort(keys, keys + used);
    for (unsigned i = 0; i < used; ++i)
        order[i] = static_cast<uint16_t>(keys[i] & 511);

    // A Huffman code first (two queues over the sorted leaves): where it is no longer than the
    // limit, as most often, it is the answer.
    {
        uint64_t weight[2 * kMost];
        uint16_t parent[2 * kMost];
        unsigned char depth[2 * kMost];
        for (unsigned i = 0; i < used; ++i)
            weight[i] = frequencies[order[i]];
        unsigned leaf = 0, inner = used;
        auto smallest = [&](unsigned next) {
            if (leaf < used && (inner >= next || weight[leaf] <= weight[inner]))
                return leaf++;
            return inner++;
        };
        for (unsigned next = used; next < 2 * used - 1; ++next) {
            unsigned a = smallest(next), b = smallest(next);
            weight[next] = weight[a] + weight[b];
            parent[a] = parent[b] = static_cast<uint16_t>(next);
        }
        unsigned root = 2 * used - 2, longest = 0;
        depth[root] = 0;
        for (unsigned node = root; node-- > 0;) {
            depth[node] = static_cast<unsigned char>(depth[parent[node]] + 1);
            if (node < used && depth[node] > longest)
                longest = depth[node];
        }
        if (longest <= limit) {
            for (unsigned i = 0; i < used; ++i)
                lengths[order[i]] = depth[i];
            return;
        }
    }

    // Each list merges the leaves with the packages of pairs of the list before; `package`
    // tells which entries are packages. The first list is the leaves alone.
    uint64_t weights[2][2 * kMost];
    bool package[kMaxCodeLength][2 * kMost];
    unsigned sizes[kMaxCodeLength];
    for (unsigned i = 0; i < used; ++i) {
        weights[0][i] = frequencies[order[i]];
        package[0][i] = false;
    }
    sizes[0] = used;
    for (unsigned level = 1; level < limit; ++level) {
        const uint64_t* before = weights[(level - 1) & 1];
        uint64_t* list = weights[level & 1];
        unsigned packages = sizes[level - 1] / 2, leaf = 0, pair = 0, size = 0;
        while (leaf < used || pair < packages) {
            uint64_t pairWeight =
                pair < packages ? before[2 * pair] + before[2 * pair + 1] : UINT64_MAX;
            if (leaf < used && frequencies[order[leaf]] <= pairWeight) {
                list[size] = frequencies[order[leaf++]];
                package[level][size++] = false;
            } else {
                list[size] = pairWeight;
                package[level][size++] = true;
                ++pair;
            }
        }
        sizes[level] = size;
    }
    // The first 2n - 2 entries of the last list; each leaf among the entries taken of a list
    // adds one to its length, each package takes two entries of the list before.
    unsigned take = 2 * used - 2;
    for (unsigned level = limit; level-- > 0;) {
        unsigned packages = 0;
        for (unsigned i = 0; i < take; ++i)
            packages += package[level][i];
        for (unsigned i = 0; i < take - packages; ++i)
            ++lengths[order[i]];
        take = 2 * packages;
    }
}

// The canonical codes of RFC 1951, 3.2.2, bit-reversed for sending.
void CanonicalCodes(const unsigned char* lengths, unsigned count, uint16_t* codes) {
    unsigned perLength[kMaxCodeLength + 1] = {};
    for (unsigned symbol = 0; symbol < count; ++symbol)
        ++perLength[lengths[symbol]];
    perLength[0] = 0;
    unsigned nextCode[kMaxCodeLength + 1] = {};
    for (unsigned length = 1, code = 0; length <= kMaxCodeLength; ++length) {
        code = (code + perLength[length - 1]) << 1;
        nextCode[length] = code;
    }
    for (unsigned symbol = 0; symbol < count; ++symbol)
        codes[symbol] =
            lengths[symbol]
                ? static_cast<uint16_t>(Reversed(nextCode[lengths[symbol]]++, lengths[symbol]))
                : 0;
}

// Lengths of a code with two codewords at least, as every reader takes: a code that would have
// fewer gets symbols of length 1 beside the one it has.
void CodeLengths(const uint32_t* frequencies, unsigned count, unsigned limit,
                 unsigned char* lengths) {
    unsigned used = 0, only = 0;
    for (unsigned symbol = 0; symbol < count; ++symbol)
        if (frequencies[symbol] != 0) {
            ++used;
            only = symbol;
        }
    if (used >= 2) {
        LimitedLengths(frequencies, count, limit, lengths);
        return;
    }
    std::memset(lengths, 0, count);
    lengths[only] = 1;
    lengths[only == 0 ? 1 : 0] = 1;
}

// The code-length symbols that send a sequence of lengths, with their extra bits: 16 repeats
// the length before 3-6 times, 17 and 18 send 3-10 and 11-138 zeros.
struct LengthTokens {
    unsigned char symbol[kHistogramSize];
    unsigned char extra[kHistogramSize];
    unsigned count = 0;
};

void Tokenize(const unsigned char* lengths, unsigned count, unsigned use, LengthTokens& tokens) {
    tokens.count = 0;
    auto put = [&](unsigned symbol, unsigned extra) {
        tokens.symbol[tokens.count] = static_cast<unsigned char>(symbol);
        tokens.extra[tokens.count++] = static_cast<unsigned char>(extra);
    };
    for (unsigned at = 0; at < count;) {
        unsigned value = lengths[at], run = 1;
        while (at + run < count && lengths[at + run] == value)
            ++run;
        at += run;
        if (value == 0) {
            while (run >= 11 && (use & 4)) {
                unsigned times = std::min(run, 138u);
                put(18, times - 11);
                run -= times;
            }
            while (run >= 3 && (use & 2)) {
                unsigned times = std::min(run, 10u);
                put(17, times - 3);
                run -= times;
            }
        } else if (run >= 4 && (use & 1)) {
            put(value, 0);
            --run;
            while (run >= 3) {
                unsigned times = std::min(run, 6u);
                put(16, times - 3);
                run -= times;
            }
        }
        while (run-- > 0)
            put(value, 0);
    }
}

constexpr unsigned char kTokenExtraBits[kCodeLengthSymbols] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                                               0, 0, 0, 0, 0, 0, 2, 3, 7};

// A dynamic block's codes, with the header that sends them.
struct DynamicCodes {
    unsigned char lengths[kHistogramSize]; // the literal/length code's, then the distance code's
    uint16_t codes[kHistogramSize];
    unsigned literalLengthCount, distanceCount;
    LengthTokens tokens;
    unsigned char tokenLengths[kCodeLengthSymbols];
    uint16_t tokenCodes[kCodeLengthSymbols];
    unsigned codeLengthCount;
    uint64_t headerBits;
};

// Chooses the codes of a block whose symbols have the frequencies given (the end of block's
// included) and the cheapest header for them; returns the bits of the header and the symbols'
// codes, without extra bits.
uint64_t ChooseCodes(const uint32_t* frequencies, unsigned variants, DynamicCodes& codes) {
    CodeLengths(frequencies, kLiteralLengthSymbols, kMaxCodeLength, codes.lengths);
    CodeLengths(frequencies + kLiteralLengthSymbols, kDistanceSymbols, kMaxCodeLength,
                codes.lengths + kLiteralLengthSymbols);
    uint64_t bits = 0;
    for (unsigned symbol = 0; symbol < kHistogramSize; ++symbol)
        bits += uint64_t{frequencies[symbol]} * codes.lengths[symbol];
    unsigned literalLengthCount = kLiteralLengthSymbols;
    while (literalLengthCount > 257 && codes.lengths[literalLengthCount - 1] == 0)
        --literalLengthCount;
    unsigned distanceCount = kDistanceSymbols;
    while (distanceCount > 1 && codes.lengths[kLiteralLengthSymbols + distanceCount - 1] == 0)
        --distanceCount;
    codes.literalLengthCount = literalLengthCount;
    codes.distanceCount = distanceCount;
    unsigned char sequence[kHistogramSize];
    std::memcpy(sequence, codes.lengths, literalLengthCount);
    std::memcpy(sequence + literalLengthCount, codes.lengths + kLiteralLengthSymbols,
                distanceCount);
    unsigned total = literalLengthCount + distanceCount;

    uint64_t best = UINT64_MAX;
    LengthTokens tokens;
    for (unsigned use = 0; use < 8; ++use) {
        if (!(variants >> use & 1))
            continue;
        Tokenize(sequence, total, use, tokens);
        uint32_t tokenFrequencies[kCodeLengthSymbols] = {};
        for (unsigned i = 0; i < tokens.count; ++i)
            ++tokenFrequencies[tokens.symbol[i]];
        unsigned char tokenLengths[kCodeLengthSymbols];
        CodeLengths(tokenFrequencies, kCodeLengthSymbols, kMaxCodeLengthLength, tokenLengths);
        unsigned codeLengthCount = kCodeLengthSymbols;
        while (codeLengthCount > 4 && tokenLengths[kCodeLengthOrder[codeLengthCount - 1]] == 0)
            --codeLengthCount;
        uint64_t header = 5 + 5 + 4 + 3 * codeLengthCount;
        for (unsigned symbol = 0; symbol < kCodeLengthSymbols; ++symbol)
            header += uint64_t{tokenFrequencies[symbol]} *
                      (tokenLengths[symbol] + kTokenExtraBits[symbol]);
        if (header < best) {
            best = header;
            codes.tokens = tokens;
            std::memcpy(codes.tokenLengths, tokenLengths, sizeof tokenLengths);
            codes.codeLengthCount = codeLengthCount;
        }
    }
    codes.headerBits = best;
    return best + bits;
}

// ---- Choosing blocks -------------------------------------------------------------------------

uint64_t ExtraBits(const uint32_t* frequencies) {
    uint64_t bits = 0;
    for (unsigned code = 0; code < kLengthSymbols; ++code)
        bits += uint64_t{frequencies[kFirstLength + code]} * kLengthExtraBits[code];
    for (unsigned code = 0; code < kDistanceSymbols; ++code)
        bits += uint64_t{frequencies[kLiteralLengthSymbols + code]} * kDistanceExtraBits[code];
    return bits;
}

uint64_t FixedBits(const uint32_t* frequencies) {
    uint64_t bits = 0;
    for (unsigned symbol = 0; symbol < kLiteralLengthSymbols; ++symbol)
        bits += uint64_t{frequencies[symbol]} * (symbol < 144   ? 8
                                                 : symbol < 256 ? 9
                                                 : symbol < 280 ? 7
                                                                : 8);
    for (unsigned code = 0; code < kDistanceSymbols; ++code)
        bits += uint64_t{frequencies[kLiteralLengthSymbols + code]} * 5;
    return bits;
}

// Stored blocks of `bytes`, counting the header and the padding at its most.
uint64_t StoredBits(uint64_t bytes) {
    uint64_t blocks = std::max<uint64_t>(1, (bytes + kStoredBlockSize - 1) / kStoredBlockSize);
    return blocks * (3 + 7 + 32) + bytes * 8;
}

void AddSymbol(uint32_t symbol, uint32_t* frequencies) {
    if (symbol >> 16 == 0) {
        ++frequencies[symbol];
        return;
    }
    ++frequencies[kFirstLength + Symbols().lengthSymbol[symbol >> 16]];
    ++frequencies[kLiteralLengthSymbols + Symbols().DistanceSymbol(symbol & 0xffff)];
}

// ---- Writing ---------------------------------------------------------------------------------

class BitWriter {
public:
    BitWriter(unsigned char* out, size_t room) : out(out), room(room) {}
    // `bits` at most 32.
    void Put(uint32_t value, unsigned bits) {
        pending |= uint64_t{value} << count;
        count += bits;
        if (count >= 32) {
            if (room - byte < 8) {
                failed = true;
                byte = 0;
            }
            std::memcpy(out + byte, &pending, 8);
            byte += 4;
            pending >>= 32;
            count -= 32;
        }
    }
    void Align() { Put(0, (8 - count % 8) % 8); }
    // Whole bytes, once aligned.
    void Bytes(const unsigned char* data, size_t size) {
        Flush();
        if (room - byte < size + 8) {
            failed = true;
            return;
        }
        std::memcpy(out + byte, data, size);
        byte += size;
    }
    // Returns the bytes written once the last bits are out.
    size_t Finish() {
        Flush();
        return failed ? 0 : byte;
    }
    bool failed = false;

private:
    // Writes out the pending whole bytes; the count must be a multiple of 8 or the last.
    void Flush() {
        while (count > 0) {
            if (room - byte < 8) {
                failed = true;
                byte = 0;
            }
            out[byte++] = static_cast<unsigned char>(pending);
            pending >>= 8;
            count = count >= 8 ? count - 8 : 0;
        }
    }
    unsigned char* out;
    size_t room;
    size_t byte = 0;
    uint64_t pending = 0;
    unsigned count = 0;
};

void WriteSymbols(BitWriter& out, const uint32_t* symbols, size_t count,
                  const unsigned char* lengths, const uint16_t* codes,
                  const unsigned char* distanceLengths, const uint16_t* distanceCodes) {
    const SymbolTables& tables = Symbols();
    for (size_t i = 0; i < count; ++i) {
        uint32_t symbol = symbols[i];
        if (symbol >> 16 == 0) {
            out.Put(codes[symbol], lengths[symbol]);
            continue;
        }
        unsigned length = symbol >> 16, distance = symbol & 0xffff;
        unsigned code = tables.lengthSymbol[length];
        out.Put(codes[kFirstLength + code], lengths[kFirstLength + code]);
        out.Put(length - kLengthBases[code], kLengthExtraBits[code]);
        unsigned far = tables.DistanceSymbol(distance);
        out.Put(distanceCodes[far], distanceLengths[far]);
        out.Put(distance - kDistanceBases[far], kDistanceExtraBits[far]);
    }
    out.Put(codes[kEndOfBlock], lengths[kEndOfBlock]);
}

void WriteDynamic(BitWriter& out, bool final, DynamicCodes& codes, const uint32_t* symbols,
                  size_t count) {
    out.Put(final ? 1 : 0, 1);
    out.Put(2, 2);
    out.Put(codes.literalLengthCount - 257, 5);
    out.Put(codes.distanceCount - 1, 5);
    out.Put(codes.codeLengthCount - 4, 4);
    for (unsigned i = 0; i < codes.codeLengthCount; ++i)
        out.Put(codes.tokenLengths[kCodeLengthOrder[i]], 3);
    CanonicalCodes(codes.tokenLengths, kCodeLengthSymbols, codes.tokenCodes);
    for (unsigned i = 0; i < codes.tokens.count; ++i) {
        unsigned symbol = codes.tokens.symbol[i];
        out.Put(codes.tokenCodes[symbol], codes.tokenLengths[symbol]);
        out.Put(codes.tokens.extra[i], kTokenExtraBits[symbol]);
    }
    CanonicalCodes(codes.lengths, kLiteralLengthSymbols, codes.codes);
    CanonicalCodes(codes.lengths + kLiteralLengthSymbols, kDistanceSymbols,
                   codes.codes + kLiteralLengthSymbols);
    WriteSymbols(out, symbols, count, codes.lengths, codes.codes,
                 codes.lengths + kLiteralLengthSymbols, codes.codes + kLiteralLengthSymbols);
}

// The fixed codes of RFC 1951, 3.2.6: all 288 and 32 symbols take part in them.
struct FixedCodes {
    unsigned char lengths[kFixedLiteralLengthSymbols];
    uint16_t codes[kFixedLiteralLengthSymbols];
    unsigned char distanceLengths[kFixedDistanceSymbols];
    uint16_t distanceCodes[kFixedDistanceSymbols];
    FixedCodes() {
        for (unsigned symbol = 0; symbol < kFixedLiteralLengthSymbols; ++symbol)
            lengths[symbol] = symbol < 144 ? 8 : symbol < 256 ? 9 : symbol < 280 ? 7 : 8;
        std::memset(distanceLengths, 5, kFixedDistanceSymbols);
        CanonicalCodes(lengths, kFixedLiteralLengthSymbols, codes);
        CanonicalCodes(distanceLengths, kFixedDistanceSymbols, distanceCodes);
    }
};

void WriteFixed(BitWriter& out, bool final, const uint32_t* symbols, size_t count) {
    static const FixedCodes fixed;
    out.Put(final ? 1 : 0, 1);
    out.Put(1, 2);
    WriteSymbols(out, symbols, count, fixed.lengths, fixed.codes, fixed.distanceLengths,
                 fixed.distanceCodes);
}

void WriteStored(BitWriter& out, bool final, const unsigned char* data, size_t size) {
    size_t left = size;
    do {
        size_t length = std::min(left, kStoredBlockSize);
        left -= length;
        out.Put(final && left == 0 ? 1 : 0, 1);
        out.Put(0, 2);
        out.Align();
        out.Put(static_cast<uint32_t>(length), 16);
        out.Put(static_cast<uint32_t>(~length & 0xffff), 16);
        out.Bytes(data, length);
        data += length;
    } while (left > 0);
}

enum BlockKind : unsigned char { kStored, kFixed, kDynamic };

// The run-length codings of a header tried (bit 0 repeats lengths with 16, bit 1 sends zeros
// with 17, bit 2 with 18): every one for the blocks written, the likeliest where blocks are
// weighed against each other.
constexpr unsigned kAllVariants = 0xff;
constexpr unsigned kWeighingVariants = 1u << 7;

// The kind of block that sends symbols of the frequencies given (the end of block's included)
// in the fewest bits, and those bits; `codes` gets the dynamic codes.
BlockKind ChooseKind(const uint32_t* frequencies, uint64_t bytes, unsigned variants,
                     DynamicCodes& codes, uint64_t& bits) {
    uint64_t dynamic = 3 + ChooseCodes(frequencies, variants, codes);
    uint64_t fixed = 3 + FixedBits(frequencies);
    uint64_t extra = ExtraBits(frequencies);
    uint64_t stored = StoredBits(bytes);
    if (stored < std::min(dynamic, fixed) + extra) {
        bits = stored;
        return kStored;
    }
    bits = std::min(dynamic, fixed) + extra;
    return fixed <= dynamic ? kFixed : kDynamic;
}

// The frequencies of the symbols between two candidate boundaries, with the end of block's.
void BlockFrequencies(const uint32_t* from, const uint32_t* to, uint32_t* frequencies) {
    for (unsigned symbol = 0; symbol < kHistogramSize; ++symbol)
        frequencies[symbol] = to[symbol] - from[symbol];
    frequencies[kEndOfBlock] = 1;
}

// The exact bits of the block between two candidate boundaries.
uint64_t ExactBits(const uint32_t* counts, const uint32_t* bytesAt, uint32_t from, uint32_t to,
                   DynamicCodes& codes) {
    uint32_t frequencies[kHistogramSize];
    BlockFrequencies(counts + size_t{from} * kHistogramSize, counts + size_t{to} * kHistogramSize,
                     frequencies);
    uint64_t bits;
    ChooseKind(frequencies, bytesAt[to] - bytesAt[from], kWeighingVariants, codes, bits);
    return bits;
}

// Joins neighbouring blocks, by their exact bits, while one block of two takes fewer bits than
// both (the estimate that split them erred), those that save most first. `bits` gets each
// block's bits.
void MergeBlocks(const uint32_t* counts, const uint32_t* bytesAt, std::vector<uint32_t>& boundaries,
                 std::vector<uint64_t>& bits, std::vector<uint64_t>& joined) {
    DynamicCodes codes;
    size_t blocks = boundaries.size() - 1;
    bits.resize(blocks);
    joined.resize(blocks); // joined[b]: blocks b and b + 1 as one
    for (size_t b = 0; b < blocks; ++b)
        bits[b] = ExactBits(counts, bytesAt, boundaries[b], boundaries[b + 1], codes);
    for (size_t b = 0; b + 1 < blocks; ++b)
        joined[b] = ExactBits(counts, bytesAt, boundaries[b], boundaries[b + 2], codes);
    while (blocks > 1) {
        size_t best = 0;
        int64_t bestSaving = 0;
        for (size_t b = 0; b + 1 < blocks; ++b) {
            int64_t saving = static_cast<int64_t>(bits[b] + bits[b + 1] - joined[b]);
            if (saving > bestSaving) {
                bestSaving = saving;
                best = b;
            }
        }
        if (bestSaving <= 0)
            break;
        boundaries.erase(boundaries.begin() + static_cast<ptrdiff_t>(best) + 1);
        bits[best] = joined[best];
        bits.erase(bits.begin() + static_cast<ptrdiff_t>(best) + 1);
        joined.erase(joined.begin() + static_cast<ptrdiff_t>(best) + 1);
        --blocks;
        if (best > 0)
            joined[best - 1] =
                ExactBits(counts, bytesAt, boundaries[best - 1], boundaries[best + 1], codes);
        if (best + 1 < blocks)
            joined[best] =
                ExactBits(counts, bytesAt, boundaries[best], boundaries[best + 2], codes);
    }
    bits.resize(blocks);
}

// Blocks are chosen over candidate boundaries every kCandidateStep symbols (more apart in a
// piece of more than kMostCandidates steps) by an estimate of their bits: the entropy of their
// symbols and a header of kHeaderBitsPerSymbol for each symbol in use besides kHeaderBits. The
// estimate splits rather too often than too seldom: MergeBlocks then joins by the exact bits.
constexpr size_t kCandidateStep = 128;
constexpr size_t kMostCandidates = 2048;
constexpr float kHeaderBits = 70;
constexpr float kHeaderBitsPerSymbol = 2.5f;
// A split must save this many bits by the estimate.
constexpr float kSplitMargin = 0;

// f log2 f, from a table for the smaller counts.
struct EntropyTable {
    static constexpr unsigned kSize = 4096;
    float values[kSize];
    EntropyTable() {
        values[0] = 0;
        for (unsigned f = 1; f < kSize; ++f)
            values[f] = static_cast<float>(f * std::log2(static_cast<double>(f)));
    }
    float operator()(uint32_t f) const {
        return f < kSize ? values[f] : static_cast<float>(f * std::log2(static_cast<double>(f)));
    }
};

const EntropyTable& Entropy() {
    static const EntropyTable table;
    return table;
}

// The estimated bits of the symbols between the counts `from` and `to`, over the symbols of
// `used` (those of the literal/length code first, `literalLengthUsed` of them).
float EstimateBits(const uint32_t* from, const uint32_t* to, const uint16_t* used,
                   unsigned literalLengthUsed, unsigned usedCount) {
    const EntropyTable& entropy = Entropy();
    uint32_t totals[2] = {1, 0}; // the end of block's once
    float sums[2] = {0, 0};
    unsigned symbols = 1;
    for (unsigned i = 0; i < usedCount; ++i) {
        uint32_t f = to[used[i]] - from[used[i]];
        unsigned code = i >= literalLengthUsed;
        totals[code] += f;
        sums[code] += entropy(f);
        symbols += f != 0;
    }
    return entropy(totals[0]) - sums[0] + entropy(totals[1]) - sums[1] + kHeaderBits +
           kHeaderBitsPerSymbol * static_cast<float>(symbols);
}

// Splits the candidates [0, steps] top-down: each span at the boundary that most lowers the
// estimate, found among evenly spread boundaries first and then around the best of them, as
// long as a split saves bits. `boundaries` gets the chosen ones in order, 0 and `steps`
// included.
void ChooseBoundaries(const uint32_t* counts, size_t steps, std::vector<uint32_t>& boundaries) {
    boundaries.clear();
    boundaries.push_back(0);
    boundaries.push_back(static_cast<uint32_t>(steps));
    struct Span {
        uint32_t from, to;
    };
    Span pending[64];
    unsigned pendingCount = 0;
    pending[pendingCount++] = Span{0, static_cast<uint32_t>(steps)};
    while (pendingCount > 0) {
        Span span = pending[--pendingCount];
        if (span.to - span.from < 2)
            continue;
        const uint32_t* from = counts + size_t{span.from} * kHistogramSize;
        const uint32_t* to = counts + size_t{span.to} * kHistogramSize;
        uint16_t used[kHistogramSize];
        unsigned usedCount = 0, literalLengthUsed = 0;
        for (unsigned symbol = 0; symbol < kHistogramSize; ++symbol)
            if (to[symbol] != from[symbol]) {
                used[usedCount++] = static_cast<uint16_t>(symbol);
                literalLengthUsed += symbol < kLiteralLengthSymbols;
            }
        float whole = EstimateBits(from, to, used, literalLengthUsed, usedCount);
        auto splitBits = [&](uint32_t at) {
            const uint32_t* middle = counts + size_t{at} * kHistogramSize;
            return EstimateBits(from, middle, used, literalLengthUsed, usedCount) +
                   EstimateBits(middle, to, used, literalLengthUsed, usedCount);
        };
        uint32_t stride = std::max<uint32_t>(1, (span.to - span.from) / 32);
        uint32_t best = span.from + stride;
        float bestBits = splitBits(best);
        for (uint32_t at = best + stride; at < span.to; at += stride) {
            float bits = splitBits(at);
            if (bits < bestBits) {
                bestBits = bits;
                best = at;
            }
        }
        uint32_t around = best;
        for (uint32_t at = around > span.from + stride ? around - stride + 1 : span.from + 1;
             at < around + stride && at < span.to; ++at) {
            float bits = splitBits(at);
            if (bits < bestBits) {
                bestBits = bits;
                best = at;
            }
        }
        if (bestBits + kSplitMargin >= whole)
            continue;
        boundaries.push_back(best);
        if (pendingCount + 2 <= 64) {
            pending[pendingCount++] = Span{span.from, best};
            pending[pendingCount++] = Span{best, span.to};
        }
    }
    std::sort(boundaries.begin(), boundaries.end());
}

// The counts of a block kept as it is refined: the symbols' counts, the totals of each code
// and the sum of f log2 f over each code's symbols, so that the entropy of a block follows a
// symbol moved in or out at once.
struct RunningBlock {
    uint32_t counts[kHistogramSize];
    uint32_t totals[2];
    double sums[2];

    void Set(const uint32_t* from, const uint32_t* to) {
        const EntropyTable& entropy = Entropy();
        totals[0] = 1; // the end of block's
        totals[1] = 0;
        sums[0] = sums[1] = 0;
        for (unsigned symbol = 0; symbol < kHistogramSize; ++symbol) {
            uint32_t f = to[symbol] - from[symbol];
            counts[symbol] = f;
            unsigned code = symbol >= kLiteralLengthSymbols;
            totals[code] += f;
            sums[code] += entropy(f);
        }
    }
    // The bits of the block by its entropy.
    double Bits() const {
        const EntropyTable& entropy = Entropy();
        return entropy(totals[0]) - sums[0] + entropy(totals[1]) - sums[1];
    }
    void Change(unsigned symbol, int by) {
        const EntropyTable& entropy = Entropy();
        unsigned code = symbol >= kLiteralLengthSymbols;
        sums[code] -= entropy(counts[symbol]);
        counts[symbol] = static_cast<uint32_t>(static_cast<int>(counts[symbol]) + by);
        sums[code] += entropy(counts[symbol]);
        totals[code] = static_cast<uint32_t>(static_cast<int>(totals[code]) + by);
    }
    void Move(uint32_t symbol, int by) {
        if (symbol >> 16 == 0) {
            Change(symbol, by);
            return;
        }
        Change(kFirstLength + Symbols().lengthSymbol[symbol >> 16], by);
        Change(kLiteralLengthSymbols + Symbols().DistanceSymbol(symbol & 0xffff), by);
    }
};

// Moves each boundary between the blocks, chosen among candidates `step` symbols apart, to the
// symbol within a step either way where the two blocks beside it take the fewest bits by their
// entropy. `starts` gets the first symbol of each block and the end; `blocks` the counts of
// each block's symbols.
void RefineBoundaries(const uint32_t* piece, size_t count, const uint32_t* counts, size_t step,
                      const std::vector<uint32_t>& boundaries, std::vector<uint32_t>& starts,
                      std::vector<uint32_t>& blocks) {
    size_t blockCount = boundaries.size() - 1;
    starts.resize(blockCount + 1);
    for (size_t b = 0; b <= blockCount; ++b)
        starts[b] = static_cast<uint32_t>(std::min(count, size_t{boundaries[b]} * step));
    blocks.resize(blockCount * kHistogramSize);
    RunningBlock left, right, trial[2];
    left.Set(counts + size_t{boundaries[0]} * kHistogramSize,
             counts + size_t{boundaries[1]} * kHistogramSize);
    for (size_t b = 1; b < blockCount; ++b) {
        right.Set(counts + size_t{boundaries[b]} * kHistogramSize,
                  counts + size_t{boundaries[b + 1]} * kHistogramSize);
        size_t at = starts[b], best = at;
        double bestBits = left.Bits() + right.Bits();
        // Earlier: symbols go from the left block to the right one; later: the other way.
        trial[0] = left;
        trial[1] = right;
        for (size_t to = at; to > starts[b - 1] + 1 && at - to < step; --to) {
            trial[0].Move(piece[to - 1], -1);
            trial[1].Move(piece[to - 1], 1);
            double bits = trial[0].Bits() + trial[1].Bits();
            if (bits < bestBits) {
                bestBits = bits;
                best = to - 1;
            }
        }
        trial[0] = left;
        trial[1] = right;
        for (size_t to = at; to + 1 < starts[b + 1] && to - at < step; ++to) {
            trial[0].Move(piece[to], 1);
            trial[1].Move(piece[to], -1);
            double bits = trial[0].Bits() + trial[1].Bits();
            if (bits < bestBits) {
                bestBits = bits;
                best = to + 1;
            }
        }
        for (size_t i = best; i < at; ++i) {
            left.Move(piece[i], -1);
            right.Move(piece[i], 1);
        }
        for (size_t i = at; i < best; ++i) {
            left.Move(piece[i], 1);
            right.Move(piece[i], -1);
        }
        starts[b] = static_cast<uint32_t>(best);
        std::memcpy(&blocks[(b - 1) * kHistogramSize], left.counts, sizeof left.counts);
        left = right;
    }
    std::memcpy(&blocks[(blockCount - 1) * kHistogramSize], left.counts, sizeof left.counts);
}

} // namespace

bool StatisticsChange(const unsigned char* data, size_t size) {
    constexpr unsigned kParts = 16;
    size_t part = size / kParts;
    if (part == 0)
        return false;
    uint32_t whole[256] = {};
    double parts = 0;
    auto bits = [](const uint32_t* counts, double total) {
        double sum = 0;
        for (unsigned byte = 0; byte < 256; ++byte)
            if (counts[byte] != 0)
                sum += counts[byte] * std::log2(total / counts[byte]);
        return sum;
    };
    for (unsigned k = 0; k < kParts; ++k) {
        uint32_t counts[256] = {};
        const unsigned char* bytes = data + k * part;
        for (size_t i = 0; i < part; ++i)
            ++counts[bytes[i]];
        for (unsigned byte = 0; byte < 256; ++byte)
            whole[byte] += counts[byte];
        parts += bits(counts, static_cast<double>(part));
    }
    double saved = bits(whole, static_cast<double>(part) * kParts) - parts;
    return saved / 8 >= static_cast<double>(size) / 1024;
}

size_t RepackStream(const unsigned char* stream, size_t size, size_t skip,
                    const unsigned char* data, size_t dataSize, bool final, size_t smallerThan,
                    unsigned char* out, size_t room, RepackScratch& scratch) {
    if (skip > kWindowSize || dataSize == 0 || dataSize > kMostBytes || room < kRepackMargin)
        return 0;
    size_t total = skip + dataSize;
    std::vector<uint32_t>& symbols = scratch.symbols;
    if (symbols.size() < total + kSpare)
        symbols.resize(total + kSpare);
    size_t count = ReadSymbols(stream, size, total, symbols.data() + kSpare);
    if (count == 0)
        return 0;
    // The first symbol of the piece; one cut through goes on as a match of its own when its
    // bytes after the cut are enough for one, else as their literals.
    size_t first = kSpare, end = kSpare + count, produced = 0;
    while (first < end && produced + LengthOf(symbols[first]) <= skip)
        produced += LengthOf(symbols[first++]);
    if (first == end)
        return 0;
    if (produced < skip) {
        unsigned remainder = static_cast<unsigned>(produced + LengthOf(symbols[first]) - skip);
        if (remainder >= 3) {
            symbols[first] = Match(remainder, symbols[first] & 0xffff);
        } else {
            first = first + 1 - remainder;
            for (unsigned i = 0; i < remainder; ++i)
                symbols[first + i] = data[i];
        }
    }
    const uint32_t* piece = symbols.data() + first;
    size_t pieceCount = end - first;

    // Candidate boundaries every few symbols, with the counts of the symbols up to each.
    size_t step = std::max(kCandidateStep, (pieceCount + kMostCandidates - 1) / kMostCandidates);
    size_t steps = (pieceCount + step - 1) / step;
    std::vector<uint32_t>& counts = scratch.counts;
    std::vector<uint32_t>& bytesAt = scratch.bytesAt;
    counts.assign((steps + 1) * kHistogramSize, 0);
    bytesAt.assign(steps + 1, 0);
    size_t offset = 0;
    for (size_t candidate = 1; candidate <= steps; ++candidate) {
        uint32_t* here = &counts[candidate * kHistogramSize];
        std::memcpy(here, here - kHistogramSize, kHistogramSize * sizeof(uint32_t));
        for (size_t i = (candidate - 1) * step, last = std::min(pieceCount, candidate * step);
             i < last; ++i) {
            AddSymbol(piece[i], here);
            offset += LengthOf(piece[i]);
        }
        bytesAt[candidate] = static_cast<uint32_t>(offset);
    }
    std::vector<uint32_t>& boundaries = scratch.boundaries;
    ChooseBoundaries(counts.data(), steps, boundaries);
    std::vector<uint64_t>& blockBits = scratch.blockBits;
    MergeBlocks(counts.data(), bytesAt.data(), boundaries, blockBits, scratch.joinedBits);

    std::vector<uint32_t>& starts = scratch.starts;
    std::vector<uint32_t>& blocks = scratch.blockCounts;
    RefineBoundaries(piece, pieceCount, counts.data(), step, boundaries, starts, blocks);
    size_t blockCount = starts.size() - 1;

    // The bytes of each block, and the exact bits of all: a stream no smaller than
    // `smallerThan` is not written.
    std::vector<uint32_t>& blockBytes = scratch.blockBytes;
    blockBytes.assign(blockCount, 0);
    uint64_t bits = final ? 0 : 3 + 7 + 32;
    DynamicCodes codes;
    for (size_t b = 0; b < blockCount; ++b) {
        uint32_t bytes = 0;
        for (size_t i = starts[b]; i < starts[b + 1]; ++i)
            bytes += LengthOf(piece[i]);
        blockBytes[b] = bytes;
        uint32_t* frequencies = &blocks[b * kHistogramSize];
        frequencies[kEndOfBlock] = 1;
        uint64_t blockBits;
        ChooseKind(frequencies, bytes, kWeighingVariants, codes, blockBits);
        bits += blockBits;
    }
    if ((bits + 7) / 8 >= smallerThan)
        return 0;
    BitWriter writer(out, room);
    const unsigned char* blockData = data;
    for (size_t b = 0; b < blockCount; ++b) {
        size_t begin = starts[b], count = starts[b + 1] - begin;
        bool last = final && b + 1 == blockCount;
        uint64_t blockBits;
        switch (ChooseKind(&blocks[b * kHistogramSize], blockBytes[b], kAllVariants, codes,
                           blockBits)) {
        case kStored:
            WriteStored(writer, last, blockData, blockBytes[b]);
            break;
        case kFixed:
            WriteFixed(writer, last, piece + begin, count);
            break;
        case kDynamic:
            WriteDynamic(writer, last, codes, piece + begin, count);
            break;
        }
        blockData += blockBytes[b];
    }
    if (!final) {
        // The open end: an empty stored block, not final, up to a byte boundary.
        writer.Put(0, 3);
        writer.Align();
        writer.Put(0xffff0000u, 32);
    }
    return writer.Finish();
}
