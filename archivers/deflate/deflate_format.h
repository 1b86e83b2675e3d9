// The tables of the deflate format (RFC 1951, 3.2.5-3.2.7) by which the joining walks and cuts
// streams and level 9's second pass reads and writes them again.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace deflate_format {

constexpr unsigned kMaxCodeLength = 15;
constexpr unsigned kCodeLengthSymbols = 19;
constexpr unsigned kEndOfBlock = 256;
constexpr unsigned kFirstLength = 257;
constexpr unsigned kLengthSymbols = 29; // 257-285
constexpr unsigned kDistanceCodes = 30; // 30 and 31 take part in the fixed code only
constexpr size_t kStoredBlockSize = 65535;
// The farthest a distance reaches back.
constexpr size_t kWindowSize = 32768;

constexpr unsigned char kLengthExtraBits[kLengthSymbols] = {
    0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr uint16_t kLengthBases[kLengthSymbols] = {3,  4,  5,  6,   7,   8,   9,   10,  11, 13,
                                                   15, 17, 19, 23,  27,  31,  35,  43,  51, 59,
                                                   67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr unsigned char kDistanceExtraBits[kDistanceCodes] = {0, 0, 0,  0,  1,  1,  2,  2,  3,  3,
                                                              4, 4, 5,  5,  6,  6,  7,  7,  8,  8,
                                                              9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
constexpr uint16_t kDistanceBases[kDistanceCodes] = {
    1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,   65,    97,    129,
    193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
// The order in which a dynamic block sends the lengths of the code-length code.
constexpr unsigned char kCodeLengthOrder[kCodeLengthSymbols] = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                                                11, 4,  12, 3, 13, 2, 14, 1, 15};

// At least 57 bits of data[0, size) from bit `position` on, the first in the lowest bit; zeros
// past the end. The x86 targets of this code are little-endian, so the bytes load as a deflate
// stream orders its bits. `position` must not be past the end.
inline uint64_t PeekBits(const unsigned char* data, size_t size, uint64_t position) {
    size_t byte = static_cast<size_t>(position >> 3);
    uint64_t word = 0;
    if (size - byte >= 8)
        std::memcpy(&word, data + byte, 8);
    else
        for (size_t i = 0; byte + i < size; ++i)
            word |= uint64_t{data[byte + i]} << (8 * i);
    return word >> (position & 7);
}

// The extra bits after a code-length symbol of 16 or more: 16 repeats the length before it
// 3-6 times, 17 sends 3-10 zeros, 18 sends 11-138.
inline unsigned RepeatExtraBits(unsigned symbol) {
    return symbol == 16 ? 2 : symbol == 17 ? 3 : 7;
}

// Writes at lengths[at] what the code-length symbol `symbol` (16-18) with its `extra` bits
// repeats, and moves `at` past it; false for another symbol, a repeat of the length before
// the first, or one that runs past `total`.
inline bool Repeat(unsigned symbol, unsigned extra, unsigned char* lengths, unsigned& at,
                   unsigned total) {
    unsigned char repeated = 0;
    unsigned times;
    if (symbol == 16) {
        if (at == 0)
            return false;
        repeated = lengths[at - 1];
        times = 3 + extra;
    } else if (symbol == 17) {
        times = 3 + extra;
    } else if (symbol == 18) {
        times = 11 + extra;
    } else {
        return false;
    }
    if (times > total - at)
        return false;
    std::memset(lengths + at, repeated, times);
    at += times;
    return true;
}

} // namespace deflate_format
