// Deflating with libdeflate, which compresses a whole buffer at a time, faster and smaller
// than a streaming deflate, and ends every buffer with a final block.
#include "archivers/deflate/deflate_engine.h"

#include "archivers/deflate/deflate_joining.h"

#include <libdeflate.h>
#if __has_include(<foldcrate_libdeflate_sse2.h>)
#include <cpuid.h>
#include <foldcrate_libdeflate_sse2.h>
#define FOLDCRATE_LIBDEFLATE_SSE2 1
#endif

#include <algorithm>
#include <cstring>
#include <new>

namespace {

// The library's functions, of its build for any processor or, where the set-up made one and the
// processor has SSE2, of its build for those: 9-10% faster at levels 1-8, 3% slower at the
// near-optimal levels, the same bytes.
struct Library {
    libdeflate_compressor* (*alloc)(int level);
    size_t (*compress)(libdeflate_compressor* compressor, const void* in, size_t size, void* out,
                       size_t room);
    size_t (*bound)(libdeflate_compressor* compressor, size_t size);
    void (*free)(libdeflate_compressor* compressor);
};

const Library kPlain{libdeflate_alloc_compressor, libdeflate_deflate_compress,
                     libdeflate_deflate_compress_bound, libdeflate_free_compressor};

const Library& LibraryFor(int libraryLevel) {
#ifdef FOLDCRATE_LIBDEFLATE_SSE2
    static const bool sse2 = [] {
        // CPUID leaf 1 tells of SSE2 in bit 26 of EDX; every Windows that runs on such a
        // processor saves its registers.
        unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
        return __get_cpuid(1, &eax, &ebx, &ecx, &edx) && (edx >> 26 & 1) != 0;
    }();
    static const Library withSse2{foldcrate_sse2_libdeflate_alloc_compressor,
                                  foldcrate_sse2_libdeflate_deflate_compress,
                                  foldcrate_sse2_libdeflate_deflate_compress_bound,
                                  foldcrate_sse2_libdeflate_free_compressor};
    if (sse2 && libraryLevel < 10)
        return withSse2;
#endif
    (void)libraryLevel;
    return kPlain;
}

// Pieces up to this size get the second look at level 1: whole small files, where a higher
// level is larger most often. Each look costs the engine's setup, some 50 us in the 32-bit
// build whatever the size, beside the 110-130 us of opening a file under Wine; above this
// size the look costs more than the bytes it finds (a 64 KiB limit made a folder of 6,000
// source files of 1-40 KiB a third slower at level 6).
constexpr size_t kSecondLookBytes = 16 * 1024;

// The library's level for each of ours. Level 9, which the user picks for the smallest
// archive, takes the library's near-optimal parsing (its levels 10-12), which looks for the
// cheapest string of matches over a whole block rather than the longest match at each byte:
// its level 10 made the benchmark's archives 3.8% (large files) and 1.2% (mixed) smaller than
// its level 9, in 0.56 and 0.93 of zip -9's time on two cores; its level 12 gained a further
// 0.35% and 0.1% in 1.02 and 1.27 of zip -9's time. (Levels 10-12 name the library's own, for
// the benchmarks that weigh them.)
int LibraryLevel(int level) {
    return level == 9 ? 10 : level;
}

// Level 9 writes the stream of each piece of a file of more than one piece again, with blocks
// and codes chosen anew (RepackStream), where that is smaller, and keeps it once an inflater has
// given back the piece from it.
bool Repacks(int level) {
    return level == 9;
}

} // namespace

// The 32 KiB before each piece made level 9's pieces 0.2-0.4% smaller, for 3% more input; at
// levels 1-8 they gave 0.14-0.18%, and those levels are chosen for their time.
bool DeflateEngine::UsesPrecedingBytes(int level) {
    return level >= 9;
}

size_t DeflateEngine::StateBytes(int level) {
    // The near-optimal parser keeps the matches of a whole block and a binary tree over the
    // window (9 MiB), the others a hash table and chains over it (under 1 MiB); beside it, the
    // stream of a piece deflated after the bytes before it.
    // Level 9's second pass keeps the symbols of a piece (4 bytes each), their counts at each
    // candidate block boundary and the stream it writes.
    size_t repacking = Repacks(level) ? 8 * 1024 * 1024 : 0;
    return (LibraryLevel(level) >= 10 ? 10 * 1024 * 1024 + 512 * 1024 : 2 * 1024 * 1024) +
           repacking;
}

DeflateEngine::DeflateEngine(int level) : level(level) {}

DeflateEngine::~DeflateEngine() {
    if (compressor)
        LibraryFor(LibraryLevel(level)).free(compressor);
    if (fastest)
        LibraryFor(1).free(fastest);
    if (checker)
        libdeflate_free_decompressor(checker);
}

void DeflateEngine::Allocate() {
    if (!compressor) {
        compressor = LibraryFor(LibraryLevel(level)).alloc(LibraryLevel(level));
        if (!compressor)
            throw std::bad_alloc();
    }
}

// The library has no preset dictionary: the piece is deflated after the bytes before it, as one
// stream, and the part of that stream which gives the piece is cut out of it.
size_t DeflateEngine::Deflate(const unsigned char* data, size_t size, size_t preceding, bool final,
                              std::vector<unsigned char>& out, size_t offset) {
    preceding = std::min(preceding, kPrecedingBytes);
    if (preceding == 0 || size == 0 || !UsesPrecedingBytes(level))
        return Deflate(data, size, final, out, offset);
    Allocate();
    size_t whole = preceding + size;
    size_t bound = LibraryFor(LibraryLevel(level)).bound(compressor, whole);
    if (withPreceding.size() < bound)
        withPreceding.resize(bound);
    size_t packed = LibraryFor(LibraryLevel(level))
                        .compress(compressor, data - preceding, whole, withPreceding.data(), bound);
    if (packed != 0) {
        if (out.size() < offset + packed + kCutMargin)
            out.resize(offset + packed + kCutMargin);
        size_t cut =
            CutStream(withPreceding.data(), packed, preceding, data, final, out.data() + offset);
        if (cut != 0)
            return Repacks(level) ? Repack(withPreceding.data(), packed, data, size, preceding,
                                           final, out, offset, cut)
                                  : cut;
    }
    // Should the cut fail, the piece is deflated on its own.
    return Deflate(data, size, final, out, offset);
}

size_t DeflateEngine::Deflate(const unsigned char* data, size_t size, bool final,
                              std::vector<unsigned char>& out, size_t offset) {
    Allocate();
    // Room for the worst case, so that one call always fits, and for the open end.
    size_t bound = LibraryFor(LibraryLevel(level)).bound(compressor, size);
    if (out.size() < offset + bound + kJoinableMargin)
        out.resize(offset + bound + kJoinableMargin);
    size_t packed = LibraryFor(LibraryLevel(level))
                        .compress(compressor, data, size, out.data() + offset, bound);
    if (packed != 0 && final && level > 1 && size <= kSecondLookBytes) {
        if (!fastest) {
            fastest = LibraryFor(1).alloc(1);
            if (!fastest)
                throw std::bad_alloc();
        }
        // Room for the worst case: with less, the engine gives up some bytes short of it.
        size_t fastBound = LibraryFor(1).bound(fastest, size);
        if (secondLook.size() < fastBound)
            secondLook.resize(std::max(fastBound, kSecondLookBytes));
        size_t faster = LibraryFor(1).compress(fastest, data, size, secondLook.data(), fastBound);
        if (faster != 0 && faster < packed) {
            std::memcpy(out.data() + offset, secondLook.data(), faster);
            return faster;
        }
    }
    if (packed != 0 && final)
        return packed;
    // The first piece of a file of several: its stream is kept for the second pass before it
    // is made joinable.
    bool kept = false;
    if (packed != 0 && Repacks(level)) {
        try {
            if (withPreceding.size() < packed)
                withPreceding.resize(packed);
            std::memcpy(withPreceding.data(), out.data() + offset, packed);
            kept = true;
        } catch (const std::bad_alloc&) {
        }
    }
    size_t joinable = packed != 0 ? MakeJoinable(out.data() + offset, packed) : 0;
    if (joinable != 0)
        return kept ? Repack(withPreceding.data(), packed, data, size, 0, final, out, offset,
                             joinable)
                    : joinable;
    // Neither should happen, with room for the worst case and the engine's own output to
    // walk; should one, the piece is stored rather than the entry lost.
    size_t stored = StoredBlocksSize(size);
    if (out.size() < offset + stored)
        out.resize(offset + stored);
    WriteStoredBlocks(data, size, final, out.data() + offset);
    return stored;
}

// Writes the piece's stream again where that is smaller than the `written` bytes at `offset`,
// and keeps it only when it inflates, after the preceding bytes, to the piece exactly. The pass
// is a gain, not a need: without the memory for it, the stream written stays.
size_t DeflateEngine::Repack(const unsigned char* stream, size_t size, const unsigned char* data,
                             size_t dataSize, size_t preceding, bool final,
                             std::vector<unsigned char>& out, size_t offset, size_t written) {
    try {
        return RepackChecked(stream, size, data, dataSize, preceding, final, out, offset, written);
    } catch (const std::bad_alloc&) {
        return written;
    }
}

size_t DeflateEngine::RepackChecked(const unsigned char* stream, size_t size,
                                    const unsigned char* data, size_t dataSize, size_t preceding,
                                    bool final, std::vector<unsigned char>& out, size_t offset,
                                    size_t written) {
    if (!StatisticsChange(data, dataSize))
        return written;
    if (repacked.size() < written + kRepackMargin)
        repacked.resize(written + kRepackMargin);
    size_t smaller = RepackStream(stream, size, preceding, data, dataSize, final, written,
                                  repacked.data(), repacked.size(), repackScratch);
    if (smaller == 0)
        return written;
    if (!checker) {
        checker = libdeflate_alloc_decompressor();
        if (!checker)
            return written;
    }
    // The check inflates a stored block of the preceding bytes, the new stream and, for an open
    // end, an empty final block; the stream of the first pass is no longer needed for its
    // input, nor the symbols for its output.
    const unsigned char* before = data - preceding;
    std::vector<unsigned char>& check = withPreceding;
    size_t checkSize = (preceding != 0 ? 5 + preceding : 0) + smaller + (final ? 0 : 5);
    if (check.size() < checkSize)
        check.resize(checkSize);
    unsigned char* at = check.data();
    if (preceding != 0) {
        *at++ = 0;
        *at++ = static_cast<unsigned char>(preceding);
        *at++ = static_cast<unsigned char>(preceding >> 8);
        *at++ = static_cast<unsigned char>(~preceding);
        *at++ = static_cast<unsigned char>(~preceding >> 8);
        std::memcpy(at, before, preceding);
        at += preceding;
    }
    std::memcpy(at, repacked.data(), smaller);
    at += smaller;
    if (!final) {
        static const unsigned char kFinalEmpty[5] = {1, 0, 0, 0xff, 0xff};
        std::memcpy(at, kFinalEmpty, sizeof kFinalEmpty);
    }
    std::vector<uint32_t>& inflated = repackScratch.symbols;
    size_t room = preceding + dataSize;
    if (inflated.size() * sizeof(uint32_t) < room)
        inflated.resize(room / sizeof(uint32_t) + 1);
    unsigned char* back = reinterpret_cast<unsigned char*>(inflated.data());
    size_t consumed = 0, produced = 0;
    if (libdeflate_deflate_decompress_ex(checker, check.data(), checkSize, back, room, &consumed,
                                         &produced) != LIBDEFLATE_SUCCESS ||
        consumed != checkSize || produced != room ||
        std::memcmp(back + preceding, data, dataSize) != 0)
        return written;
    std::memcpy(out.data() + offset, repacked.data(), smaller);
    return smaller;
}

uint32_t DataCrc32(uint32_t crc, const unsigned char* data, size_t size) {
    return libdeflate_crc32(crc, data, size);
}
