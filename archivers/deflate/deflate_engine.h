// The deflate engine: the one file that names the library deflating new entries' data.
#pragma once

#include "archivers/deflate/deflate_repacking.h"

#include <cstddef>
#include <cstdint>
#include <vector>

struct libdeflate_compressor;
struct libdeflate_decompressor;

// Deflates whole pieces of data at one level, each into a raw deflate stream of its own. The
// pieces of a file join because each but the last ends on a byte boundary without a final
// block. A piece may be given the bytes before it, which it then refers back to (at the levels
// where that pays), so that the pieces compress as well as the file would whole; the engine
// keeps nothing between pieces, so pieces can be deflated in any order, on any thread. One
// engine serves one thread.
class DeflateEngine {
public:
    // The most bytes before a piece that a piece refers back to: deflate's window.
    static constexpr size_t kPrecedingBytes = 32 * 1024;
    // Whether pieces at `level` refer back to the bytes before them, so that they are worth
    // reading.
    static bool UsesPrecedingBytes(int level);
    // The memory one engine's state takes at `level`, for the number of engines a call runs.
    static size_t StateBytes(int level);

    explicit DeflateEngine(int level); // the engine's state is allocated at the first piece
    ~DeflateEngine();
    DeflateEngine(const DeflateEngine&) = delete;
    DeflateEngine& operator=(const DeflateEngine&) = delete;

    // Deflates `size` bytes into `out` from `offset` on, growing it as needed; a piece that is
    // not `final` is left open for the next one to follow. Returns the bytes written. Throws
    // std::bad_alloc when the engine's state cannot be allocated. A small final piece is never
    // larger than level 1 makes it: on such pieces a higher level sometimes gives more bytes
    // (its block choices miss), and the smaller stream is the one written.
    size_t Deflate(const unsigned char* data, size_t size, bool final,
                   std::vector<unsigned char>& out, size_t offset);
    // The same for a piece that follows the `preceding` bytes before `data` in its file.
    size_t Deflate(const unsigned char* data, size_t size, size_t preceding, bool final,
                   std::vector<unsigned char>& out, size_t offset);

private:
    void Allocate();
    size_t Repack(const unsigned char* stream, size_t size, const unsigned char* data,
                  size_t dataSize, size_t preceding, bool final, std::vector<unsigned char>& out,
                  size_t offset, size_t written);
    size_t RepackChecked(const unsigned char* stream, size_t size, const unsigned char* data,
                         size_t dataSize, size_t preceding, bool final,
                         std::vector<unsigned char>& out, size_t offset, size_t written);

    int level;
    libdeflate_compressor* compressor = nullptr;
    libdeflate_compressor* fastest = nullptr; // level 1, for the second look at small pieces
    std::vector<unsigned char> secondLook;
    std::vector<unsigned char> withPreceding; // the stream of the preceding bytes and the piece
    // Level 9's second pass over the stream, and the inflater that checks what it writes.
    RepackScratch repackScratch;
    std::vector<unsigned char> repacked;
    libdeflate_decompressor* checker = nullptr;
};

// The CRC-32 of ZIP entries, continued from `crc` (0 to start): the engine's own, which takes
// several bytes a step with the processor's carry-less multiply where it has one, 2-3 times as
// fast as zlib's here. The CRC of every byte read is taken once, so it counts beside deflate.
uint32_t DataCrc32(uint32_t crc, const unsigned char* data, size_t size);
