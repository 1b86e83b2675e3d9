// The joining of deflate chunks: streams written by hand from the deflate format (RFC 1951),
// made joinable, or refused and left as they were, and inflated with zlib.
#include "archivers/deflate/deflate_joining.h"

#include <gtest/gtest.h>

#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

// Bits in the stream's order; Huffman codes from their most significant bit on.
struct Bits {
    Bytes out;
    unsigned count = 0;
    void Put(uint32_t value, unsigned bits) {
        for (unsigned i = 0; i < bits; ++i, ++count) {
            if (count % 8 == 0)
                out.push_back(0);
            out.back() |= static_cast<unsigned char>(((value >> i) & 1) << (count % 8));
        }
    }
    void Code(uint32_t code, unsigned bits) {
        for (unsigned i = bits; i-- > 0;)
            Put((code >> i) & 1, 1);
    }
    // A fixed-Huffman literal, a length symbol (257-279, 7-bit codes) or the end of block.
    void Literal(unsigned char c) { c < 144 ? Code(0x30 + c, 8) : Code(0x190 + c - 144, 9); }
    void Symbol7(unsigned symbol) { Code(symbol - 256, 7); }
};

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
    z_stream inflater{};
    inflateInit2(&inflater, -MAX_WBITS);
    if (!before.empty())
        inflateSetDictionary(&inflater, reinterpret_cast<const Bytef*>(before.data()),
                             static_cast<uInt>(before.size()));
    inflater.next_in = const_cast<unsigned char*>(stream.data());
    inflater.avail_in = static_cast<uInt>(stream.size());
    unsigned char buffer[4096];
    int status = Z_OK;
    while (status == Z_OK) {
        inflater.next_out = buffer;
        inflater.avail_out = sizeof buffer;
        status = inflate(&inflater, Z_NO_FLUSH);
        out.append(reinterpret_cast<char*>(buffer), sizeof buffer - inflater.avail_out);
    }
    bool whole = status == Z_STREAM_END && inflater.avail_in == 0;
    inflateEnd(&inflater);
    return whole;
}

// True when the stream inflates to its end with nothing left over.
bool Inflate(const Bytes& stream, std::string& out) {
    return InflateAfter(stream, std::string(), out);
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
        // Joined to a final stored block, it inflates to its own bytes, then that block's.
        chunk.resize(joinable);
        Bytes tail(StoredBlocksSize(2));
        WriteStoredBlocks(reinterpret_cast<const unsigned char*>("!?"), 2, true, tail.data());
        chunk.insert(chunk.end(), tail.begin(), tail.end());
        std::string out;
        EXPECT_TRUE(Inflate(chunk, out)) << c.what;
        EXPECT_EQ(out, std::string(c.inflated) + "!?") << c.what;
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

TEST(Joining, StoredBlocksOfAnEmptyPieceNeedNoMemory) {
    // Found by fuzzing: an empty piece given as a null pointer was passed on to memcpy.
    Bytes out(StoredBlocksSize(0));
    WriteStoredBlocks(nullptr, 0, true, out.data());
    EXPECT_EQ(out, (Bytes{0x01, 0x00, 0x00, 0xff, 0xff}));
}

} // namespace
