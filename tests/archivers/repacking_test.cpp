// The second pass of level 9 over a piece's deflate stream: streams of every block type, made by
// zlib and by hand from the deflate format (RFC 1951), written again after cuts at every kind
// of place, and inflated with zlib after the bytes before the cut; streams that are not whole
// or not the piece's, refused.
#include "archivers/deflate/deflate_repacking.h"
#include "tests/archivers/raw_deflate.h"

#include <gtest/gtest.h>

#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

using raw_deflate::Bits;
using raw_deflate::Bytes;

// A raw deflate stream of `data` from zlib at `level` with `strategy`, flushed with a full
// block at each of `flushes` (offsets), so that a stream has blocks of several kinds.
Bytes ZlibDeflate(const Bytes& data, int level, int strategy, const std::vector<size_t>& flushes) {
    return raw_deflate::ZlibDeflate(data.data(), data.size(), level, strategy, flushes);
}

// What `stream` inflates to after the bytes `before`; false unless it is whole with nothing
// left over (or, with `open`, ends on the empty stored block of a flush, not final).
bool InflateAfter(const Bytes& stream, const Bytes& before, bool open, Bytes& out) {
    return raw_deflate::InflateRaw(stream.data(), stream.size(), before.data(), before.size(), open,
                                   out);
}

// Text whose letters change every `period` bytes, with repeats: blocks of their own pay there.
Bytes ChangingText(size_t size, unsigned seed, size_t period = 96 * 1024) {
    std::mt19937 random(seed);
    const char* alphabets[] = {"etaoinshrd", "ETAOINSHRD", "0123456789", "qzxjkvbpyg"};
    Bytes out;
    while (out.size() < size) {
        const char* letters = alphabets[(out.size() / period) % 4];
        size_t length = 1 + random() % 8;
        for (size_t i = 0; i < length; ++i)
            out.push_back(static_cast<unsigned char>(letters[random() % 10]));
        out.push_back(' ');
        if (out.size() > 300 && random() % 4 == 0) {
            size_t from = out.size() - 1 - random() % 300, count = 3 + random() % 40;
            for (size_t i = 0; i < count; ++i)
                out.push_back(out[from + i]);
        }
    }
    out.resize(size);
    return out;
}

Bytes Noise(size_t size, unsigned seed) {
    std::mt19937 random(seed);
    Bytes out(size);
    for (unsigned char& byte : out)
        byte = static_cast<unsigned char>(random());
    return out;
}

// Repacks the stream after `skip` bytes of `data` and checks what it gives; returns its size
// (0 when refused).
size_t RepackAndCheck(const Bytes& stream, const Bytes& data, size_t skip, bool final,
                      const std::string& what) {
    Bytes out(stream.size() + data.size() + 1024);
    RepackScratch scratch;
    size_t size =
        RepackStream(stream.data(), stream.size(), skip, data.data() + skip, data.size() - skip,
                     final, SIZE_MAX, out.data(), out.size(), scratch);
    EXPECT_NE(size, 0u) << what;
    if (size == 0)
        return 0;
    out.resize(size);
    Bytes inflated;
    Bytes before(data.begin(), data.begin() + static_cast<ptrdiff_t>(skip));
    EXPECT_TRUE(InflateAfter(out, before, !final, inflated)) << what;
    EXPECT_TRUE(inflated == Bytes(data.begin() + static_cast<ptrdiff_t>(skip), data.end())) << what;
    return size;
}

TEST(Repacking, GivesBackThePieceFromStreamsOfEveryKind) {
    Bytes text = ChangingText(200000, 1, 16384);
    Bytes noise = Noise(70000, 2);
    Bytes both = text;
    both.insert(both.end(), noise.begin(), noise.end());
    Bytes runs(100000, 'a');
    struct Case {
        const char* what;
        const Bytes* data;
        int level, strategy;
        std::vector<size_t> flushes;
    };
    const Case cases[] = {
        {"dynamic blocks", &text, 9, Z_DEFAULT_STRATEGY, {}},
        {"fixed blocks", &text, 6, Z_FIXED, {50000}},
        {"literals only", &text, 6, Z_HUFFMAN_ONLY, {}},
        {"runs at distance 1", &runs, 6, Z_RLE, {}},
        {"stored blocks", &noise, 0, Z_DEFAULT_STRATEGY, {}},
        {"text then noise", &both, 6, Z_DEFAULT_STRATEGY, {100000, 200000}},
        {"blocks of one byte", &both, 1, Z_DEFAULT_STRATEGY, {1000, 1001, 70000}},
    };
    for (const Case& c : cases) {
        Bytes stream = ZlibDeflate(*c.data, c.level, c.strategy, c.flushes);
        for (size_t skip : {size_t{0}, size_t{1}, size_t{2}, size_t{3}, size_t{1000}, size_t{32767},
                            size_t{32768}})
            for (bool final : {true, false})
                RepackAndCheck(stream, *c.data, skip, final,
                               std::string(c.what) + ", skip " + std::to_string(skip) +
                                   (final ? ", final" : ", open"));
    }
}

// A fixed block by hand: literals "abc", then a match of length 258 at distance 3 (into
// "abcabc..."), then one of length 10 at distance 1. Cuts fall before, in and after each.
TEST(Repacking, CutsThroughMatchesAtEveryByte) {
    Bits bits;
    bits.Put(1, 1);
    bits.Put(1, 2);
    for (char c : std::string("abc"))
        bits.Code(0x30 + static_cast<unsigned char>(c), 8);
    bits.Code(0xc5, 8); // 285: length 258
    bits.Code(2, 5);    // distance 3
    bits.Code(8, 7);    // 264: length 10
    bits.Code(0, 5);    // distance 1
    bits.Code(0, 7);    // end of block
    Bytes data;
    for (unsigned i = 0; i < 261; ++i)
        data.push_back(static_cast<unsigned char>("abc"[i % 3]));
    data.insert(data.end(), 10, data.back());
    for (size_t skip = 0; skip < data.size(); ++skip)
        for (bool final : {true, false})
            RepackAndCheck(bits.out, data, skip, final, "skip " + std::to_string(skip));
}

TEST(Repacking, IsSmallerWhereTheStatisticsChange) {
    Bytes text = ChangingText(1 << 20, 3);
    Bytes stream = ZlibDeflate(text, 9, Z_DEFAULT_STRATEGY, {});
    EXPECT_TRUE(StatisticsChange(text.data(), text.size()));
    size_t size = RepackAndCheck(stream, text, 32768, false, "changing text");
    EXPECT_LT(size, stream.size());
    // Where it would not be smaller than asked, nothing is written.
    Bytes out(stream.size() + 1024);
    RepackScratch scratch;
    EXPECT_EQ(RepackStream(stream.data(), stream.size(), 32768, text.data() + 32768,
                           text.size() - 32768, false, size / 2, out.data(), out.size(), scratch),
              0u);
}

TEST(Repacking, LooksAtStatisticsThatChange) {
    Bytes same(1 << 20);
    std::mt19937 random(4);
    for (unsigned char& byte : same)
        byte = static_cast<unsigned char>("etaoinshrdlu "[random() % 13]);
    EXPECT_FALSE(StatisticsChange(same.data(), same.size()));
    EXPECT_FALSE(StatisticsChange(Noise(1 << 20, 5).data(), 1 << 20));
    EXPECT_TRUE(StatisticsChange(ChangingText(1 << 20, 6).data(), 1 << 20));
    EXPECT_FALSE(StatisticsChange(same.data(), 15));
}

TEST(Repacking, RefusesStreamsThatAreNotThePiecesWhole) {
    Bytes text = ChangingText(50000, 7);
    Bytes stream = ZlibDeflate(text, 6, Z_DEFAULT_STRATEGY, {});
    Bytes longer = stream;
    longer.push_back(0);
    Bytes shorter(stream.begin(), stream.end() - 1);
    // A fixed block of "a", then a match of length 3 at distance 2, before the start.
    Bits far;
    far.Put(1, 1);
    far.Put(1, 2);
    far.Code(0x30 + 'a', 8);
    far.Code(1, 7); // 257: length 3
    far.Code(1, 5); // distance 2
    far.Code(0, 7);
    Bytes tooFar = far.out;
    struct Case {
        const char* what;
        const Bytes* stream;
        size_t skip, size;
    };
    const Case cases[] = {
        {"a byte past its end", &longer, 0, text.size()},
        {"a byte short", &shorter, 0, text.size()},
        {"fewer bytes than it gives", &stream, 0, text.size() - 1},
        {"more bytes than it gives", &stream, 100, text.size()},
        {"a cut past its end", &stream, text.size(), 0},
        {"a cut past the window", &stream, 40000, 10000},
        {"a match before the start", &tooFar, 0, 4},
    };
    Bytes data = text;
    data.resize(text.size() + 200);
    for (const Case& c : cases) {
        Bytes out(100000);
        RepackScratch scratch;
        EXPECT_EQ(RepackStream(c.stream->data(), c.stream->size(), c.skip, data.data() + c.skip,
                               c.size, true, SIZE_MAX, out.data(), out.size(), scratch),
                  0u)
            << c.what;
    }
}

TEST(Repacking, NeverWritesPastItsRoom) {
    Bytes text = ChangingText(100000, 8);
    Bytes stream = ZlibDeflate(text, 9, Z_DEFAULT_STRATEGY, {});
    RepackScratch scratch;
    Bytes out(stream.size() * 2);
    size_t whole = RepackStream(stream.data(), stream.size(), 0, text.data(), text.size(), true,
                                SIZE_MAX, out.data(), out.size(), scratch);
    ASSERT_NE(whole, 0u);
    for (size_t room : {size_t{0}, size_t{8}, whole / 2, whole - 1}) {
        Bytes small(room + 16, 0xee);
        EXPECT_EQ(RepackStream(stream.data(), stream.size(), 0, text.data(), text.size(), true,
                               SIZE_MAX, small.data(), room, scratch),
                  0u)
            << room;
        for (size_t i = room; i < small.size(); ++i)
            ASSERT_EQ(small[i], 0xee) << room;
    }
    EXPECT_EQ(RepackStream(stream.data(), stream.size(), 0, text.data(), text.size(), true,
                           SIZE_MAX, out.data(), whole + kRepackMargin, scratch),
              whole);
}

} // namespace
