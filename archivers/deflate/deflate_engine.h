// The deflate engine: the one file that names the library deflating new entries' data.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

struct libdeflate_compressor;

// Deflates whole pieces of data at one level, each into a raw deflate stream of its own. The
// engine keeps no dictionary between pieces: the pieces of a file join because each but the
// last ends on a byte boundary without a final block. One engine serves one thread.
class DeflateEngine {
public:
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

private:
    int level;
    libdeflate_compressor* compressor = nullptr;
    libdeflate_compressor* fastest = nullptr; // level 1, for the second look at small pieces
    std::vector<unsigned char> secondLook;
};

// The CRC-32 of ZIP entries, continued from `crc` (0 to start): the engine's own, which takes
// several bytes a step with the processor's carry-less multiply where it has one, 2-3 times as
// fast as zlib's here. The CRC of every byte read is taken once, so it counts beside deflate.
uint32_t DataCrc32(uint32_t crc, const unsigned char* data, size_t size);
