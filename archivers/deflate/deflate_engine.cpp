// Deflating with libdeflate, which compresses a whole buffer at a time, faster and smaller
// than a streaming deflate, and ends every buffer with a final block.
#include "archivers/deflate/deflate_engine.h"

#include "archivers/deflate/deflate_joining.h"

#include <libdeflate.h>

#include <algorithm>
#include <cstring>
#include <new>

namespace {

// Pieces up to this size get the second look at level 1: whole small files, where a higher
// level is larger most often. Each look costs the engine's setup, some 50 us in the 32-bit
// build whatever the size, beside the 110-130 us of opening a file under Wine; above this
// size the look costs more than the bytes it finds (a 64 KiB limit made a folder of 6,000
// source files of 1-40 KiB a third slower at level 6).
constexpr size_t kSecondLookBytes = 16 * 1024;

} // namespace

DeflateEngine::DeflateEngine(int level) : level(level) {}

DeflateEngine::~DeflateEngine() {
    if (compressor)
        libdeflate_free_compressor(compressor);
    if (fastest)
        libdeflate_free_compressor(fastest);
}

size_t DeflateEngine::Deflate(const unsigned char* data, size_t size, bool final,
                              std::vector<unsigned char>& out, size_t offset) {
    if (!compressor) {
        compressor = libdeflate_alloc_compressor(level);
        if (!compressor)
            throw std::bad_alloc();
    }
    // Room for the worst case, so that one call always fits, and for the open end.
    size_t bound = libdeflate_deflate_compress_bound(compressor, size);
    if (out.size() < offset + bound + kJoinableMargin)
        out.resize(offset + bound + kJoinableMargin);
    size_t packed = libdeflate_deflate_compress(compressor, data, size, out.data() + offset, bound);
    if (packed != 0 && final && level > 1 && size <= kSecondLookBytes) {
        if (!fastest) {
            fastest = libdeflate_alloc_compressor(1);
            if (!fastest)
                throw std::bad_alloc();
        }
        // Room for the worst case: with less, the engine gives up some bytes short of it.
        size_t fastBound = libdeflate_deflate_compress_bound(fastest, size);
        if (secondLook.size() < fastBound)
            secondLook.resize(std::max(fastBound, kSecondLookBytes));
        size_t faster =
            libdeflate_deflate_compress(fastest, data, size, secondLook.data(), fastBound);
        if (faster != 0 && faster < packed) {
            std::memcpy(out.data() + offset, secondLook.data(), faster);
            return faster;
        }
    }
    if (packed != 0 && final)
        return packed;
    size_t joinable = packed != 0 ? MakeJoinable(out.data() + offset, packed) : 0;
    if (joinable != 0)
        return joinable;
    // Neither should happen, with room for the worst case and the engine's own output to
    // walk; should one, the piece is stored rather than the entry lost.
    size_t stored = StoredBlocksSize(size);
    if (out.size() < offset + stored)
        out.resize(offset + stored);
    WriteStoredBlocks(data, size, final, out.data() + offset);
    return stored;
}

uint32_t DataCrc32(uint32_t crc, const unsigned char* data, size_t size) {
    return libdeflate_crc32(crc, data, size);
}
