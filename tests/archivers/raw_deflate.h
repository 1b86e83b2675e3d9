// Raw deflate streams for the tests and fuzz targets of the joining and of level 9's second
// pass: bits written by hand in the format's order (RFC 1951), zlib's deflate of data with
// flushes between blocks, and zlib's inflate after the bytes before a stream.
#pragma once

#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace raw_deflate {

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

// zlib's raw deflate of data[0, size) at `level` with `strategy`, with a full flush (the block
// ended, an empty stored block after it) at each of the offsets `flushes`, so that a stream
// has blocks of several kinds.
inline Bytes ZlibDeflate(const unsigned char* data, size_t size, int level, int strategy,
                         const std::vector<size_t>& flushes = {}) {
    z_stream deflater{};
    if (deflateInit2(&deflater, level, Z_DEFLATED, -MAX_WBITS, 8, strategy) != Z_OK)
        std::abort();
    Bytes out(deflateBound(&deflater, static_cast<uLong>(size)) + 64 * (flushes.size() + 1));
    deflater.next_out = out.data();
    deflater.avail_out = static_cast<uInt>(out.size());
    size_t at = 0;
    std::vector<size_t> ends = flushes;
    ends.push_back(size);
    for (size_t end : ends) {
        deflater.next_in = const_cast<unsigned char*>(data + at);
        deflater.avail_in = static_cast<uInt>(end - at);
        deflate(&deflater, end == size ? Z_FINISH : Z_FULL_FLUSH);
        at = end;
    }
    out.resize(out.size() - deflater.avail_out);
    deflateEnd(&deflater);
    return out;
}

// Inflates stream[0, size), after the `beforeSize` bytes at `before`, into `out`. True when the
// stream is whole with no byte over; with `open`, when it takes every byte and ends, not final,
// on the empty stored block of a flush. Past `limit` bytes of output it counts as not whole:
// arbitrary bytes may claim far more than they hold.
inline bool InflateRaw(const unsigned char* stream, size_t size, const unsigned char* before,
                       size_t beforeSize, bool open, Bytes& out, size_t limit = SIZE_MAX) {
    out.clear();
    z_stream inflater{};
    if (inflateInit2(&inflater, -MAX_WBITS) != Z_OK)
        std::abort();
    if (beforeSize != 0 &&
        inflateSetDictionary(&inflater, before, static_cast<uInt>(beforeSize)) != Z_OK)
        std::abort();
    inflater.next_in = const_cast<unsigned char*>(stream);
    inflater.avail_in = static_cast<uInt>(size);
    unsigned char buffer[16384];
    int status = Z_OK;
    while (status == Z_OK) {
        inflater.next_out = buffer;
        inflater.avail_out = sizeof buffer;
        status = inflate(&inflater, Z_SYNC_FLUSH);
        out.insert(out.end(), buffer, buffer + (sizeof buffer - inflater.avail_out));
        if (out.size() > limit) {
            inflateEnd(&inflater);
            return false;
        }
        // Every byte taken and nothing more to give.
        if (inflater.avail_in == 0 && inflater.avail_out != 0)
            break;
    }
    bool whole = inflater.avail_in == 0 &&
                 (open ? status == Z_OK || status == Z_BUF_ERROR : status == Z_STREAM_END);
    inflateEnd(&inflater);
    static const unsigned char kFlushEnd[4] = {0, 0, 0xff, 0xff};
    if (open && (size < 4 || std::memcmp(stream + size - 4, kFlushEnd, 4) != 0))
        return false;
    return whole;
}

} // namespace raw_deflate
