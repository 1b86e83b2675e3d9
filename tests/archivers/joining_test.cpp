// The joining of deflate chunks: streams written by hand from the deflate format (RFC 1951),
// made joinable, or refused and left as they were, and inflated with zlib.
#include "archivers/deflate/deflate_joining.h"
#include "tests/archivers/raw_deflate.h"

#include <gtest/gtest.h>

#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using raw_deflate::Bits;
using raw_deflate::Bytes;
using raw_deflate::InflateRaw;
using raw_deflate::ZlibDeflate;

Bytes FixedBlock(void (*symbols)(Bits&)) {
    Bits bits;
    bits.Put(1, 1); // final
    bits.Put(1, 2); // fixed Huffman
    symbols(bits);
    bits.Symbol7(256);
    return bits.out;
}

// True when the stream inflates, after the bytes `before`, to its end with nothing left over.
bool InflateAfter(const Bytes& stream, const std::string& before, std::string& out) {
    Bytes inflated;
    bool whole = InflateRaw(stream.data(), stream.size(),
                            reinterpret_cast<const unsigned char*>(before.data()), before.size(),
                            false, inflated);
    out.assign(inflated.begin(), inflated.end());
    return whole;
}

// True when the stream inflates to its end with nothing left over.
bool Inflate(const Bytes& stream, std::string& out) {
    return InflateAfter(stream, std::string(), out);
}

// The joinable chunk[0, joinable), joined to a final stored block of "!?": true when both
// inflate to the chunk's bytes, then those two, with nothing left over; `out` gets the chunk's.
bool InflatesJoined(Bytes chunk, size_t joinable, std::string& out) {
    chunk.resize(joinable);
    Bytes tail(StoredBlocksSize(2));
    WriteStoredBlocks(reinterpret_cast<const unsigned char*>("!?"), 2, true, tail.data());
    chunk.insert(chunk.end(), tail.begin(), tail.end());
    std::string all;
    if (!Inflate(chunk, all) || all.size() < 2 || all.compare(all.size() - 2, 2, "!?") != 0)
        return false;
    out = all.substr(0, all.size() - 2);
    return true;
}

TEST(Joining, JoinsWholeStreamsAndRefusesTheRest) {
    struct Case {
        const char* what;
        Bytes stream;
        const char* inflated; // null: refused
    };
    const Case cases[] = {
        {"fixed block", FixedBlock([](Bits& b) { b.Literal('a'), b.Literal('b'), b.Literal('c'); }),
         "abc"},
        {"a length reaching back one byte", FixedBlock([](Bits& b) {
             b.Literal('a');
             b.Symbol7(264); // length 10
             b.Code(0, 5);   // distance 1
         }),
         "aaaaaaaaaaa"},
        // Found by fuzzing: a distance before the first byte of output, which an inflater
        // refuses as reaching too far back.
        {"a distance before the start", {0x43, 0x00, 0x00}, nullptr},
        {"a distance past what came before", FixedBlock([](Bits& b) {
             b.Literal('a');
             b.Symbol7(257); // length 3
             b.Code(1, 5);   // distance 2
         }),
         nullptr},
        {"stored block", {0x01, 0x03, 0x00, 0xfc, 0xff, 'x', 'y', 'z'}, "xyz"},
        {"stored block cut short", {0x01, 0x03, 0x00, 0xfc, 0xff, 'x', 'y'}, nullptr},
        {"no final block", {0x00, 0x00, 0x00, 0xff, 0xff}, nullptr},
        {"a byte after the end", {0x01, 0x00, 0x00, 0xff, 0xff, 0x00}, nullptr},
    };
    for (const Case& c : cases) {
        Bytes chunk = c.stream;
        chunk.resize(c.stream.size() + kJoinableMargin, 0xa5);
        size_t joinable = MakeJoinable(chunk.data(), c.stream.size());
        if (!c.inflated) {
            EXPECT_EQ(joinable, 0u) << c.what;
            EXPECT_TRUE(std::equal(c.stream.begin(), c.stream.end(), chunk.begin())) << c.what;
            continue;
        }
        ASSERT_NE(joinable, 0u) << c.what;
        std::string out;
        EXPECT_TRUE(InflatesJoined(chunk, joinable, out)) << c.what;
        EXPECT_EQ(out, c.inflated) << c.what;
    }
}

// A stream of a stored block, a fixed block with matches long and short, near and far, and a
// final stored block, cut after every byte it inflates to, final or left open: what is written
// inflates, after the bytes before the cut, to the bytes after it.
TEST(Joining, CutsAStreamAfterEachOfItsBytes) {
    // Matches reaching back 8 (into the fixed block's own literals), 1, and 24 (across the
    // block's start into the stored block).
    Bits stream;
    stream.Put(0, 3);
    stream.Put(0, 5);
    stream.Put(5, 16);
    stream.Put(0xfffa, 16);
    for (char c : std::string("12345"))
        stream.Put(static_cast<unsigned char>(c), 8);
    stream.Put(0, 1);
    stream.Put(1, 2);
    for (char c : std::string("abcdefgh"))
        stream.Literal(static_cast<unsigned char>(c));
    stream.Symbol7(264); // length 10
    stream.Code(5, 5);   // distances 7-8, one extra bit
    stream.Put(1, 1);    // distance 8
    stream.Symbol7(257); // length 3
    stream.Code(0, 5);   // distance 1
    stream.Literal('z');
    stream.Symbol7(258); // length 4
    stream.Code(8, 5);   // distances 17-24, three extra bits
    stream.Put(7, 3);    // distance 24
    stream.Symbol7(256);
    stream.Put(1, 3); // stored, final
    stream.Put(0, (8 - stream.count % 8) % 8);
    stream.Put(2, 16);
    stream.Put(0xfffd, 16);
    for (char c : std::string("!?"))
        stream.Put(static_cast<unsigned char>(c), 8);
    const std::string all = "12345abcdefghabcdefghabbbbz45ab!?";
    std::string whole;
    ASSERT_TRUE(Inflate(stream.out, whole));
    ASSERT_EQ(whole, all);

    for (size_t skip = 0; skip < all.size(); ++skip) {
        for (bool final : {true, false}) {
            Bytes out(stream.out.size() + kCutMargin);
            size_t written = CutStream(stream.out.data(), stream.out.size(), skip,
                                       reinterpret_cast<const unsigned char*>(all.data()) + skip,
                                       final, out.data());
            ASSERT_NE(written, 0u) << skip;
            out.resize(written);
            if (!final) {
                Bytes tail(StoredBlocksSize(0));
                WriteStoredBlocks(nullptr, 0, true, tail.data());
                out.insert(out.end(), tail.begin(), tail.end());
            }
            std::string after;
            EXPECT_TRUE(InflateAfter(out, all.substr(0, skip), after)) << skip << final;
            EXPECT_EQ(after, all.substr(skip)) << skip << final;
        }
    }
    // Past its end, or no whole stream: refused.
    Bytes out(stream.out.size() + kCutMargin);
    EXPECT_EQ(
        CutStream(stream.out.data(), stream.out.size(), all.size() + 1, nullptr, true, out.data()),
        0u);
    EXPECT_EQ(CutStream(stream.out.data(), stream.out.size() - 1, 3,
                        reinterpret_cast<const unsigned char*>(all.data()) + 3, true, out.data()),
              0u);
}

// Canonical Huffman codes of `lengths` (RFC 1951, 3.2.2), from their most significant bit on.
std::vector<uint32_t> CanonicalCodes(const std::vector<unsigned>& lengths) {
    unsigned perLength[16] = {};
    for (unsigned length : lengths)
        ++perLength[length];
    perLength[0] = 0;
    uint32_t next[16] = {};
    for (unsigned length = 1, code = 0; length < 16; ++length) {
        code = (code + perLength[length - 1]) << 1;
        next[length] = code;
    }
    std::vector<uint32_t> codes(lengths.size());
    for (size_t symbol = 0; symbol < lengths.size(); ++symbol)
        if (lengths[symbol] != 0)
            codes[symbol] = next[lengths[symbol]]++;
    return codes;
}

// A dynamic block's header for these literal/length and distance code lengths (286 and 30 of
// them), sent with a complete code-length code of 4 and 5 bits and no repeats; `codes` then
// writes a symbol of either code.
struct DynamicBlock {
    std::vector<unsigned> literalLengths, distanceLengths;
    std::vector<uint32_t> literalCodes, distanceCodes;
    DynamicBlock(Bits& bits, std::vector<unsigned> literals, std::vector<unsigned> distances)
        : literalLengths(std::move(literals)), distanceLengths(std::move(distances)),
          literalCodes(CanonicalCodes(literalLengths)),
          distanceCodes(CanonicalCodes(distanceLengths)) {
        bits.Put(0, 1); // not final
        bits.Put(2, 2); // dynamic Huffman
        bits.Put(286 - 257, 5);
        bits.Put(30 - 1, 5);
        bits.Put(19 - 4, 4);
        // Code-length symbols 0-12 take 4 bits, 13-18 take 5: 13/16 + 6/32 fill the code.
        std::vector<unsigned> codeLengthLengths(19);
        for (unsigned symbol = 0; symbol < 19; ++symbol)
            codeLengthLengths[symbol] = symbol < 13 ? 4 : 5;
        const unsigned order[19] = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                    11, 4,  12, 3, 13, 2, 14, 1, 15};
        for (unsigned symbol : order)
            bits.Put(codeLengthLengths[symbol], 3);
        std::vector<uint32_t> codeLengthCodes = CanonicalCodes(codeLengthLengths);
        for (const auto* lengths : {&literalLengths, &distanceLengths})
            for (unsigned length : *lengths)
                bits.Code(codeLengthCodes[length], codeLengthLengths[length]);
    }
    void Symbol(Bits& bits, unsigned symbol) const {
        bits.Code(literalCodes[symbol], literalLengths[symbol]);
    }
    void Distance(Bits& bits, unsigned symbol) const {
        bits.Code(distanceCodes[symbol], distanceLengths[symbol]);
    }
};

// Past the first 32 KiB a stream produces, the walk no longer counts bytes and steps over
// several codes at a time: each kind of code there, long or short, is read as an inflater
// reads it, and what an inflater refuses is refused. Each stream starts with a stored block of
// 33,000 bytes; zlib says which of them are whole.
TEST(Joining, PastTheFirstWindowCodesAreReadAsWithinIt) {
    auto stored = [](Bits& bits) {
        bits.Put(0, 3);
        bits.Put(0, (8 - bits.count % 8) % 8);
        bits.Put(33000, 16);
        bits.Put(0xffff ^ 33000, 16);
        for (unsigned i = 0; i < 33000; ++i)
            bits.Put("stored "[i % 7], 8);
    };
    // Literal/length lengths 1, 2, ..., 14, 15, 15 fill a code; so do those of the distances.
    // The long ones are the rare codes the walk leaves to its slow path.
    const unsigned chain[] = {'e', 't', 257, 'a', 264, ' ', 'o', 270,
                              'n', 'i', 280, 's', 'r', 'h', 285, 256};
    std::vector<unsigned> literals(286), distances(30);
    for (unsigned i = 0; i < 16; ++i) {
        literals[chain[i]] = i < 15 ? i + 1 : 15;
        distances[i] = i < 15 ? i + 1 : 15;
    }
    struct Case {
        const char* what;
        void (*write)(Bits&, const std::vector<unsigned>&, const std::vector<unsigned>&);
        bool whole;
    };
    const Case cases[] = {
        {"fixed codes: literals, every length and distance code, with extra bits",
         [](Bits& b, const auto&, const auto&) {
             b.Put(0, 1);
             b.Put(1, 2);
             for (unsigned round = 0; round < 290; ++round) {
                 for (char c : std::string("fixed"))
                     b.Literal(static_cast<unsigned char>(c));
                 unsigned length = 257 + round % 29;
                 length < 280 ? b.Symbol7(length) : b.Code(0xc0 + length - 280, 8);
                 unsigned index = length - 257;
                 b.Put(round & 31, index < 8 || index == 28 ? 0 : index / 4 - 1);
                 unsigned far = round % 30 == 29 ? 0 : round % 30; // codes 0-28, each reaching
                 b.Code(far, 5);                                   // at most 24,576 back
                 b.Put(round & 4095, far < 4 ? 0 : far / 2 - 1);
             }
             b.Symbol7(256);
         },
         true},
        {"dynamic codes up to 15 bits, in both codes",
         [](Bits& b, const auto& literals, const auto& distances) {
             DynamicBlock block(b, literals, distances);
             for (int round = 0; round < 300; ++round) {
                 for (unsigned symbol :
                      {unsigned{'e'}, unsigned{'h'}, unsigned{'r'}, unsigned{'t'}})
                     block.Symbol(b, symbol);
                 block.Symbol(b, round % 2 ? 285 : 257); // lengths 258 and 3, no extra bits
                 block.Distance(b, round % 16);          // distance codes of 1 to 15 bits
                 unsigned far = round % 16;
                 b.Put(0, far < 4 ? 0 : far / 2 - 1);
             }
             block.Symbol(b, 256);
         },
         true},
        {"the literal/length code of symbol 286",
         [](Bits& b, const auto&, const auto&) {
             b.Put(0, 1);
             b.Put(1, 2);
             for (int i = 0; i < 100; ++i)
                 b.Literal('x');
             b.Code(0xc0 + 286 - 280, 8);
             b.Code(0, 5);
             b.Symbol7(256);
         },
         false},
        {"the distance code of symbol 30",
         [](Bits& b, const auto&, const auto&) {
             b.Put(0, 1);
             b.Put(1, 2);
             for (int i = 0; i < 100; ++i)
                 b.Literal('x');
             b.Symbol7(257);
             b.Code(30, 5);
             b.Symbol7(256);
         },
         false},
        {"a single distance code, used",
         [](Bits& b, const auto& literals, const auto&) {
             std::vector<unsigned> one(30);
             one[3] = 1; // distance 4 only, code 0
             DynamicBlock block(b, literals, one);
             for (int i = 0; i < 100; ++i) {
                 block.Symbol(b, 't');
                 block.Symbol(b, 257);
                 block.Distance(b, 3);
             }
             block.Symbol(b, 256);
         },
         true},
        {"a single distance code, and the code it leaves unassigned",
         [](Bits& b, const auto& literals, const auto&) {
             std::vector<unsigned> one(30);
             one[3] = 1;
             DynamicBlock block(b, literals, one);
             for (int i = 0; i < 100; ++i) {
                 block.Symbol(b, 't');
                 block.Symbol(b, 257);
                 b.Put(i == 60 ? 1 : 0, 1);
             }
             block.Symbol(b, 256);
         },
         false},
    };
    for (const Case& c : cases) {
        Bits bits;
        stored(bits);
        c.write(bits, literals, distances);
        bits.Put(1, 3); // an empty final stored block
        bits.Put(0, (8 - bits.count % 8) % 8);
        bits.Put(0, 16);
        bits.Put(0xffff, 16);
        std::string whole;
        ASSERT_EQ(Inflate(bits.out, whole), c.whole) << c.what;
        // Cut short in its middle, no stream is whole.
        const size_t storedEnd = 5 + 33000;
        for (size_t size : {bits.out.size(), bits.out.size() - 40,
                            storedEnd + (bits.out.size() - storedEnd) / 2}) {
            Bytes chunk(bits.out.begin(), bits.out.begin() + static_cast<ptrdiff_t>(size));
            chunk.resize(size + kJoinableMargin);
            size_t joinable = MakeJoinable(chunk.data(), size);
            if (!c.whole || size != bits.out.size()) {
                EXPECT_EQ(joinable, 0u) << c.what << " " << size;
                continue;
            }
            ASSERT_NE(joinable, 0u) << c.what;
            std::string out;
            EXPECT_TRUE(InflatesJoined(chunk, joinable, out)) << c.what;
            EXPECT_EQ(out, whole) << c.what;
        }
    }
}

// zlib's streams of bytes whose values are far from even, so that some codes are long, with
// repeats near and far, each with single bits changed past its first window: the walk takes a
// changed stream exactly when zlib inflates it whole, and joined, it inflates to the same.
TEST(Joining, TakesAChangedStreamExactlyWhenAnInflaterDoes) {
    std::string data;
    uint32_t state = 12345;
    auto next = [&state] { return state = state * 1103515245 + 12345, state >> 8; };
    while (data.size() < 150000) {
        if (next() % 8 == 0 && data.size() > 300) {
            size_t back = 1 + next() % std::min<size_t>(data.size(), 30000);
            size_t length = 3 + next() % 60;
            for (size_t i = 0; i < length; ++i)
                data += data[data.size() - back];
            continue;
        }
        // Value v with a chance near 1/(v+1)^2: a handful of short codes, many long ones.
        unsigned value = 0;
        while (value < 255 &&
               next() % 1000 < 1000 * (value + 1) * (value + 1) / ((value + 2) * (value + 2)))
            ++value;
        data += static_cast<char>(value);
    }
    struct Form {
        int level, strategy;
    };
    for (Form form : {Form{9, Z_DEFAULT_STRATEGY}, Form{1, Z_DEFAULT_STRATEGY}, Form{6, Z_FIXED},
                      Form{6, Z_HUFFMAN_ONLY}, Form{6, Z_RLE}}) {
        const Bytes stream = ZlibDeflate(reinterpret_cast<const unsigned char*>(data.data()),
                                         data.size(), form.level, form.strategy);
        std::string whole;
        ASSERT_TRUE(Inflate(stream, whole));
        // The first window takes less than a third of the stream.
        size_t from = stream.size() * 8 / 3;
        size_t taken = 0, refused = 0;
        // Some 400 changes, an odd number of bits apart so that each falls on another bit of
        // its byte, and no change at all (the last).
        // And every bit of the last 8 bytes.
        std::vector<size_t> bits;
        size_t stride = ((stream.size() * 8 - from) / 400) | 1;
        for (size_t bit = from; bit < stream.size() * 8 - 64; bit += stride)
            bits.push_back(bit);
        for (size_t bit = stream.size() * 8 - 64; bit <= stream.size() * 8; ++bit)
            bits.push_back(bit);
        for (size_t bit : bits) {
            Bytes changed = stream;
            if (bit < stream.size() * 8)
                changed[bit / 8] ^= static_cast<unsigned char>(1u << (bit % 8));
            std::string inflated;
            bool inflates = Inflate(changed, inflated);
            Bytes chunk = changed;
            chunk.resize(changed.size() + kJoinableMargin);
            size_t joinable = MakeJoinable(chunk.data(), changed.size());
            ASSERT_EQ(joinable != 0, inflates) << form.level << " " << form.strategy << " " << bit;
            if (!inflates) {
                ++refused;
                continue;
            }
            ++taken;
            std::string out;
            ASSERT_TRUE(InflatesJoined(chunk, joinable, out)) << bit;
            ASSERT_EQ(out, inflated) << bit;
        }
        // Most changed streams still inflate, their codes falling into step again after a
        // few symbols; a change near the end breaks one most often.
        EXPECT_GT(taken, 100u) << form.level << " " << form.strategy;
        EXPECT_GT(refused, 10u) << form.level << " " << form.strategy;
    }
}

TEST(Joining, StoredBlocksOfAnEmptyPieceNeedNoMemory) {
    // Found by fuzzing: an empty piece given as a null pointer was passed on to memcpy.
    Bytes out(StoredBlocksSize(0));
    WriteStoredBlocks(nullptr, 0, true, out.data());
    EXPECT_EQ(out, (Bytes{0x01, 0x00, 0x00, 0xff, 0xff}));
}

} // namespace
