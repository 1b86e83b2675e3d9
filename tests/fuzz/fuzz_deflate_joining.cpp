// Why: the joining rewrites the end of deflate streams bit by bit. Arbitrary data cut into
// chunks, deflated and joined must inflate with zlib to the data exactly; and arbitrary bytes
// given as a chunk must be refused untouched or be a stream whose joined form zlib inflates
// to what the bytes inflate to, the walk reading nothing outside them.
#include "archivers/deflate/deflate_engine.h"
#include "archivers/deflate/deflate_joining.h"
#include "tests/fuzz/fuzz_expect.h"

#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

// True when `stream` inflates to its end with no byte over; `out` gets what it inflates to.
bool Inflate(const unsigned char* stream, size_t size, Bytes& out) {
    out.clear();
    z_stream inflater{};
    if (inflateInit2(&inflater, -MAX_WBITS) != Z_OK)
        std::abort();
    inflater.next_in = const_cast<unsigned char*>(stream);
    inflater.avail_in = static_cast<uInt>(size);
    unsigned char buffer[16384];
    int status = Z_OK;
    while (status == Z_OK) {
        inflater.next_out = buffer;
        inflater.avail_out = sizeof buffer;
        status = inflate(&inflater, Z_NO_FLUSH);
        out.insert(out.end(), buffer, buffer + (sizeof buffer - inflater.avail_out));
        // Arbitrary bytes may claim far more than they hold; past this, the case is not taken.
        if (out.size() > (8u << 20) || (status == Z_BUF_ERROR && inflater.avail_in == 0))
            break;
    }
    bool whole = status == Z_STREAM_END && inflater.avail_in == 0;
    inflateEnd(&inflater);
    return whole;
}

void JoinChunks(const unsigned char* data, size_t size, int level, size_t chunkSize) {
    DeflateEngine engine(level);
    Bytes joined;
    size_t offset = 0;
    for (size_t at = 0;;) {
        size_t piece = std::min(chunkSize, size - at);
        bool final = at + piece == size;
        offset += engine.Deflate(data + at, piece, final, joined, offset);
        at += piece;
        if (final)
            break;
    }
    Bytes inflated;
    Expect(Inflate(joined.data(), offset, inflated), "the joined chunks are one whole stream");
    Expect(inflated == Bytes(data, data + size), "the joined chunks inflate to the data");
}

// The bytes as a chunk, in memory of exactly their size plus the margin the joining may use,
// so that AddressSanitizer sees any read past them.
void WalkArbitrary(const unsigned char* data, size_t size) {
    std::unique_ptr<unsigned char[]> chunk(new unsigned char[size + kJoinableMargin]);
    if (size > 0)
        std::memcpy(chunk.get(), data, size);
    std::memset(chunk.get() + size, 0xa5, kJoinableMargin);
    size_t joinable = MakeJoinable(chunk.get(), size);
    Bytes original;
    bool whole = Inflate(data, size, original);
    if (joinable == 0) {
        Expect(size == 0 || std::memcmp(chunk.get(), data, size) == 0, "a refused chunk is unchanged");
        return;
    }
    Expect(joinable >= size && joinable <= size + kJoinableMargin, "the margin is kept");
    Expect(whole, "only a whole stream is accepted");
    // Joined to a final empty stored block, it must give the same bytes.
    Bytes joined(chunk.get(), chunk.get() + joinable);
    joined.resize(joinable + StoredBlocksSize(0));
    WriteStoredBlocks(nullptr, 0, true, joined.data() + joinable);
    Bytes inflated;
    Expect(Inflate(joined.data(), joined.size(), inflated), "the joinable chunk ends a stream");
    Expect(inflated == original, "the joinable chunk inflates to the same bytes");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2)
        return 0;
    if (data[0] & 0x80) {
        WalkArbitrary(data + 1, size - 1);
        return 0;
    }
    int level = 1 + data[0] % 9;
    size_t chunkSize = 1 + data[1] * 37;
    JoinChunks(data + 2, size - 2, level, chunkSize);
    return 0;
}
