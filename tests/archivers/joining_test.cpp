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

// True when the stream inflates to its end with nothing left over.
bool Inflate(const Bytes& stream, std::string& out) {
    z_stream inflater{};
    inflateInit2(&inflater, -MAX_WBITS);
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

TEST(Joining, JoinsWholeStreamsAndRefusesTheRest) {
    struct Case {
        const char* what;
        Bytes stream;
        const char* inflated; // null: refused
    };
    const Case cases[] = {
        {"fixed block", FixedBlock([](Bits& b) { b.Literal('a'), b.Literal('b'), b.Literal('c'); }),
         "abc"},
        {"a length reaching back one byte",
         FixedBlock([](Bits& b) {
             b.Literal('a');
             b.Symbol7(264); // length 10
             b.Code(0, 5);   // distance 1
         }),
         "aaaaaaaaaaa"},
        // Found by fuzzing: a distance before the first byte of output, which an inflater
        // refuses as reaching too far back.
        {"a distance before the start", {0x43, 0x00, 0x00}, nullptr},
        {"a distance past what came before",
         FixedBlock([](Bits& b) {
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

TEST(Joining, StoredBlocksOfAnEmptyPieceNeedNoMemory) {
    // Found by fuzzing: an empty piece given as a null pointer was passed on to memcpy.
    Bytes out(StoredBlocksSize(0));
    WriteStoredBlocks(nullptr, 0, true, out.data());
    EXPECT_EQ(out, (Bytes{0x01, 0x00, 0x00, 0xff, 0xff}));
}

} // namespace
