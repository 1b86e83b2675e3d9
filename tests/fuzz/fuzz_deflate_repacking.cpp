// Why: level 9 reads each piece's deflate stream into its matches and literals and writes it
// again with blocks and codes of its own. Arbitrary bytes given as the stream must be refused
// unless zlib inflates them whole, and what is written for them must inflate, after the bytes
// before the cut, to the rest of what they inflate to; arbitrary data deflated by zlib with
// blocks of every kind must come back the same, final or left open, nothing written past the
// room given.
#include "archivers/deflate/deflate_repacking.h"
#include "tests/archivers/raw_deflate.h"
#include "tests/fuzz/fuzz_expect.h"

#include <zlib.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

using raw_deflate::Bytes;

// True when `stream` inflates, after the bytes `before`, to its end (or, `open`, up to its end
// on a flush) with no byte over; `out` gets what it inflates to.
bool InflateAfter(const unsigned char* stream, size_t size, const unsigned char* before,
                  size_t beforeSize, bool open, Bytes& out) {
    return raw_deflate::InflateRaw(stream, size, before, beforeSize, open, out, 4u << 20);
}

void CheckRepacked(const unsigned char* stream, size_t size, const Bytes& inflated, size_t skip,
                   bool final, size_t room) {
    Bytes out(room + 64, 0xa5);
    RepackScratch scratch;
    size_t written =
        RepackStream(stream, size, skip, inflated.data() + skip, inflated.size() - skip, final,
                     SIZE_MAX, out.data(), room, scratch);
    for (size_t i = room; i < out.size(); ++i)
        Expect(out[i] == 0xa5, "nothing is written past the room");
    if (written == 0)
        return;
    Expect(written <= room, "the stream fits its room");
    Bytes back;
    Expect(InflateAfter(out.data(), written, inflated.data(), skip, !final, back),
           "the stream written is whole");
    Expect(back.size() == inflated.size() - skip &&
               std::equal(back.begin(), back.end(), inflated.begin() + skip),
           "the stream written gives back the bytes after the cut");
    if (!final) {
        static const unsigned char kFlushEnd[4] = {0, 0, 0xff, 0xff};
        Expect(written >= 4 && std::memcmp(out.data() + written - 4, kFlushEnd, 4) == 0,
               "an open stream ends on an empty stored block");
    }
}

// Arbitrary bytes as a stream of `claimed` bytes: refused unless zlib inflates them whole.
void RepackArbitrary(const unsigned char* data, size_t size, size_t skip, bool final) {
    Bytes inflated;
    bool whole = InflateAfter(data, size, nullptr, 0, false, inflated);
    if (!whole) {
        if (inflated.size() > (4u << 20))
            return;
        // Whatever it is taken to give, it is refused.
        Bytes claimed(skip + 1 + size, 'x');
        Bytes out(size * 2 + 1024);
        RepackScratch scratch;
        Expect(RepackStream(data, size, skip, claimed.data() + skip, claimed.size() - skip, final,
                            SIZE_MAX, out.data(), out.size(), scratch) == 0,
               "a stream zlib refuses is refused");
        return;
    }
    if (inflated.size() <= skip)
        return;
    CheckRepacked(data, size, inflated, skip, final, inflated.size() + size + 1024);
}

// Arbitrary data deflated by zlib at a level and strategy of the input's, flushed with full
// blocks here and there, repacked after a cut, into a room of the input's choosing.
void RepackDeflated(const unsigned char* data, size_t size, unsigned choice, size_t skip,
                    bool final) {
    static const int kStrategies[] = {Z_DEFAULT_STRATEGY, Z_FILTERED, Z_HUFFMAN_ONLY, Z_RLE,
                                      Z_FIXED};
    z_stream deflater{};
    if (deflateInit2(&deflater, static_cast<int>(choice % 10), Z_DEFLATED, -MAX_WBITS, 8,
                     kStrategies[(choice / 10) % 5]) != Z_OK)
        std::abort();
    Bytes stream(deflateBound(&deflater, static_cast<uLong>(size)) + 64 * (size / 97 + 2));
    deflater.next_out = stream.data();
    deflater.avail_out = static_cast<uInt>(stream.size());
    size_t step = 1 + (choice >> 4) * 97;
    for (size_t at = 0;;) {
        size_t end = std::min(size, at + step);
        deflater.next_in = const_cast<unsigned char*>(data + at);
        deflater.avail_in = static_cast<uInt>(end - at);
        deflate(&deflater, end == size ? Z_FINISH : Z_FULL_FLUSH);
        at = end;
        if (at == size)
            break;
    }
    stream.resize(stream.size() - deflater.avail_out);
    deflateEnd(&deflater);
    Bytes original(data, data + size);
    if (size <= skip)
        return;
    // The room: enough, or a share of what the stream would take.
    size_t room = (choice & 8) ? (stream.size() + size + 1024) * ((choice >> 8) % 5 + 1) / 5
                               : stream.size() + size + 1024;
    CheckRepacked(stream.data(), stream.size(), original, skip, final, room);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4)
        return 0;
    size_t skip = (size_t{data[1]} << 8 | data[2]) % (32768 + 1);
    bool final = data[0] & 1;
    if (data[0] & 2)
        RepackArbitrary(data + 4, size - 4, skip % (size + 1), final);
    else
        RepackDeflated(data + 4, size - 4, unsigned{data[3]} | unsigned{data[0]} << 6,
                       skip % (size + 1), final);
    return 0;
}
