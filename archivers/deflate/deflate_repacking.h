// Writing a piece's deflate stream again from the matches and literals of the stream the engine
// made, with block boundaries chosen anew by their exact cost and codes of the least cost each,
// so that level 9's pieces come out smaller than the engine alone makes them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// What RepackStream keeps between calls, so that one engine allocates it once.
struct RepackScratch {
    std::vector<uint32_t> symbols;     // a literal, or a match's length << 16 | its distance
    std::vector<uint32_t> counts;      // the symbols' counts up to each candidate boundary
    std::vector<uint32_t> bytesAt;     // the bytes up to each candidate boundary
    std::vector<uint32_t> boundaries;  // the candidates where blocks start
    std::vector<uint64_t> blockBits;   // the bits of each block
    std::vector<uint64_t> joinedBits;  // the bits of each block and the next as one
    std::vector<uint32_t> starts;      // the first symbol of each block, once refined
    std::vector<uint32_t> blockCounts; // the counts of each block's symbols, once refined
    std::vector<uint32_t> blockBytes;  // the bytes each block gives
};

// Whether the spread of byte values changes within the `size` bytes at `data`: the bits that
// coding each sixteenth of them by its own spread saves are at least a thousandth of them.
// New block boundaries can only pay where the data's statistics change; where they are the
// same all through (generated text, logs of one form), the second pass gains under 0.05% and
// is not worth its time.
bool StatisticsChange(const unsigned char* data, size_t size);

// The most bytes RepackStream writes beyond the size it returns: its writes store 8 bytes at a
// time.
constexpr size_t kRepackMargin = 8;

// Reads the complete raw deflate stream in stream[0, size), which must inflate to `skip` bytes
// (at most 32 KiB) followed by the `dataSize` bytes at `data`, and writes at `out` a stream that,
// following those `skip` bytes, inflates to the `dataSize` bytes: its matches and literals,
// those of a match the cut falls in made a match or literals of their own, in blocks whose
// boundaries and codes it chooses for the fewest bits. Every dynamic code it writes has two
// codewords at least and fills its code space. Without `final` the stream ends open, not final,
// with an empty stored block up to a byte boundary, as MakeJoinable leaves one. Returns the
// bytes written, or 0 when the stream is not of that form, when the result would not be smaller
// than `smallerThan` bytes (then nothing is written) or would not fit in `room` bytes (which
// include kRepackMargin); `out` then holds nothing of use.
size_t RepackStream(const unsigned char* stream, size_t size, size_t skip,
                    const unsigned char* data, size_t dataSize, bool final, size_t smallerThan,
                    unsigned char* out, size_t room, RepackScratch& scratch);
