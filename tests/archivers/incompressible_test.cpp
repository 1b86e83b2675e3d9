// Which data is stored without trying deflate: only data that deflate could not shrink.
#include "archivers/deflate/incompressible.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

// The fixed seed repeats the same bytes in each run with a given standard library. Fewer than 256
// values leave the bytes evenly spread over 0 to values - 1.
std::vector<unsigned char> Noise(size_t size, unsigned seed, int values = 256) {
    std::mt19937 generator(seed);
    std::uniform_int_distribution<int> byte(0, values - 1);
    std::vector<unsigned char> data(size);
    for (unsigned char& b : data)
        b = static_cast<unsigned char>(byte(generator));
    return data;
}

std::vector<unsigned char> Repeated(const std::vector<unsigned char>& block, size_t times) {
    std::vector<unsigned char> data;
    for (size_t i = 0; i < times; ++i)
        data.insert(data.end(), block.begin(), block.end());
    return data;
}

// The index only picks words and may wrap around: 0, 3, 24 give "archive ", "the ", "archive ".
// The last word can run over the size and is cut off.
std::vector<unsigned char> Text(size_t size) {
    const std::string words[] = {"archive ", "folder ", "level ", "the ", "of ", "圧縮 "};
    std::vector<unsigned char> data;
    for (size_t i = 0; data.size() < size; i = i * 7 + 3)
        data.insert(data.end(), words[i % 6].begin(), words[i % 6].end());
    data.resize(size);
    return data;
}

TEST(Incompressible, OnlyDataThatDeflateCannotShrink) {
    std::vector<unsigned char> noise = Noise(512 * 1024, 1);
    std::vector<unsigned char> noiseWithText = noise;
    std::vector<unsigned char> text = Text(64 * 1024);
    // The text takes the range from 200 to 264 KiB, so noise surrounds it on both sides.
    std::copy(text.begin(), text.end(), noiseWithText.begin() + 200 * 1024);
    // The two short rows sit on either side of the 16 KiB limit: 16384 bytes are judged, 16383 are
    // not and count as compressible. Of the reduced alphabets, 128 values need 7 bits a byte,
    // while 240 need about 7.9, a gain of little more than one percent that still has to be
    // noticed.
    struct Case {
        const char* name;
        std::vector<unsigned char> data;
        bool incompressible;
    } cases[] = {
        {"noise", noise, true},
        {"noise of one chunk's minimum", Noise(16 * 1024, 2), true},
        {"noise too short to judge", Noise(16 * 1024 - 1, 3), false},
        {"text", Text(512 * 1024), false},
        {"zeros", std::vector<unsigned char>(512 * 1024), false},
        // Repeats within the window, with bytes as even as noise.
        {"a 16 KiB noise block over and over", Repeated(Noise(16 * 1024, 4), 32), false},
        {"noise with text inside", noiseWithText, false},
        // No repeats, but a Huffman code of bytes would still gain.
        {"noise of 128 byte values", Noise(512 * 1024, 5, 128), false},
        {"noise of 240 byte values", Noise(512 * 1024, 6, 240), false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(LooksIncompressible(c.data.data(), c.data.size()), c.incompressible) << c.name;
}

} // namespace
