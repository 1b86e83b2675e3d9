// Why: the joining rewrites deflate streams bit by bit, at their ends and where a chunk
// deflated after the bytes before it is cut out of the stream of both. Arbitrary data cut into
// chunks, deflated (after the bytes before each, or not) and joined must inflate with zlib to
// the data exactly; arbitrary bytes given as a chunk must be refused untouched or be a stream
// whose joined form zlib inflates to what the bytes inflate to, and after a window's worth of
// stored bytes must be taken exactly when zlib takes them; and arbitrary bytes cut after
// some of what they inflate to must be refused or inflate, after those bytes, to the rest, the
// walk reading nothing outside them.
#include "archivers/deflate/deflate_engine.h"
#include "archivers/deflate/deflate_joining.h"
#include "tests/archivers/raw_deflate.h"
#include "tests/fuzz/fuzz_expect.h"

#include <zlib.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace {

using raw_deflate::Bytes;

// Arbitrary bytes may claim far more than they hold: a stream that inflates to more than this
// is not taken as a case.
constexpr size_t kMostInflated = 8u << 20;

// True when `stream` inflates, after the bytes `before`, to its end with no byte over; `out`
// gets what it inflates to after them, more than kMostInflated bytes where it claims more.
bool InflateAfter(const unsigned char* stream, size_t size, const Bytes& before, Bytes& out) {
    return raw_deflate::InflateRaw(stream, size, before.data(), before.size(), false, out,
                                   kMostInflated);
}

// True when `stream` inflates to its end with no byte over; `out` gets what it inflates to.
bool Inflate(const unsigned char* stream, size_t size, Bytes& out) {
    return InflateAfter(stream, size, Bytes(), out);
}

// `cut`: each chunk is deflated whole with up to 32 KiB before it and cut out of that stream
// here; otherwise the engine is given the bytes before each chunk, which it uses at the levels
// where that pays.
void JoinChunks(const unsigned char* data, size_t size, int level, size_t chunkSize, bool cut) {
    DeflateEngine engine(level);
    Bytes joined, whole;
    size_t offset = 0;
    for (size_t at = 0;;) {
        size_t piece = std::min(chunkSize, size - at);
        bool final = at + piece == size;
        size_t preceding = std::min(at, DeflateEngine::kPrecedingBytes);
        if (cut && preceding > 0 && piece > 0) {
            size_t packed =
                engine.Deflate(data + at - preceding, preceding + piece, true, whole, 0);
            joined.resize(offset + packed + kCutMargin);
            size_t written = CutStream(whole.data(), packed, preceding, data + at, final,
                                       joined.data() + offset);
            Expect(written != 0, "the engine's stream is cut");
            offset += written;
        } else {
            offset += engine.Deflate(data + at, piece, preceding, final, joined, offset);
        }
        at += piece;
        if (final)
            break;
    }
    Bytes inflated;
    Expect(Inflate(joined.data(), offset, inflated), "the joined chunks are one whole stream");
    Expect(inflated == Bytes(data, data + size), "the joined chunks inflate to the data");
}

// The bytes as a chunk, in memory of exactly their size plus the margin the joining may use,
// so that AddressSanitizer sees any read past them. With `windowBefore`, after a stored block
// of more than a window, so that the walk steps over their codes as it does past the first
// window of a stream, rather than reading them one by one; there it must take exactly what
// zlib takes.
void WalkArbitrary(const unsigned char* data, size_t size, bool windowBefore) {
    Bytes before;
    if (windowBefore) {
        constexpr size_t kStored = 33000;
        before = {0x00, kStored & 0xff, kStored >> 8, ~kStored & 0xff, (~kStored >> 8) & 0xff};
        before.resize(5 + kStored, 'w');
    }
    size_t whole = before.size() + size;
    std::unique_ptr<unsigned char[]> chunk(new unsigned char[whole + kJoinableMargin]);
    if (!before.empty())
        std::memcpy(chunk.get(), before.data(), before.size());
    if (size > 0)
        std::memcpy(chunk.get() + before.size(), data, size);
    Bytes stream(chunk.get(), chunk.get() + whole);
    std::memset(chunk.get() + whole, 0xa5, kJoinableMargin);
    size_t joinable = MakeJoinable(chunk.get(), whole);
    Bytes original;
    bool inflates = Inflate(stream.data(), whole, original);
    if (original.size() > kMostInflated)
        return;
    if (joinable == 0) {
        Expect(whole == 0 || std::memcmp(chunk.get(), stream.data(), whole) == 0,
               "a refused chunk is unchanged");
        Expect(!windowBefore || !inflates, "past a window, a whole stream is taken");
        return;
    }
    Expect(joinable >= whole && joinable <= whole + kJoinableMargin, "the margin is kept");
    Expect(inflates, "only a whole stream is accepted");
    // Joined to a final empty stored block, it must give the same bytes.
    Bytes joined(chunk.get(), chunk.get() + joinable);
    joined.resize(joinable + StoredBlocksSize(0));
    WriteStoredBlocks(nullptr, 0, true, joined.data() + joinable);
    Bytes inflated;
    Expect(Inflate(joined.data(), joined.size(), inflated), "the joinable chunk ends a stream");
    Expect(inflated == original, "the joinable chunk inflates to the same bytes");
}

// The bytes as a stream cut after `skip` bytes of what it inflates to, in memory of exactly
// their size; the cut is refused or inflates, after those bytes, to the rest.
void CutArbitrary(const unsigned char* data, size_t size, size_t skip, bool final) {
    Bytes original;
    bool whole = Inflate(data, size, original);
    if (original.size() > kMostInflated)
        return;
    std::unique_ptr<unsigned char[]> stream(new unsigned char[size]);
    if (size > 0)
        std::memcpy(stream.get(), data, size);
    // What the cut may read of the bytes after it: those the stream gives, or none.
    size_t rest = whole && original.size() > skip ? original.size() - skip : 0;
    std::unique_ptr<unsigned char[]> after(new unsigned char[rest]);
    if (rest > 0)
        std::memcpy(after.get(), original.data() + skip, rest);
    Bytes out(size + kCutMargin);
    size_t written = CutStream(stream.get(), size, skip, after.get(), final, out.data());
    if (written == 0)
        return;
    Expect(whole && original.size() >= skip, "only a whole stream as long as the cut is cut");
    Expect(written <= size + kCutMargin, "the margin is kept");
    out.resize(written);
    if (!final) {
        out.resize(written + StoredBlocksSize(0));
        WriteStoredBlocks(nullptr, 0, true, out.data() + written);
    }
    Bytes before(original.begin(), original.begin() + static_cast<std::ptrdiff_t>(skip)), inflated;
    Expect(InflateAfter(out.data(), out.size(), before, inflated), "the cut is one whole stream");
    Expect(inflated == Bytes(original.begin() + static_cast<std::ptrdiff_t>(skip), original.end()),
           "the cut inflates to the bytes after it");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2)
        return 0;
    if ((data[0] & 0xc0) == 0x80) {
        WalkArbitrary(data + 1, size - 1, data[0] & 0x20);
        return 0;
    }
    if ((data[0] & 0xc0) == 0xc0) {
        size_t skip = (size_t{data[1]} << 8 | data[0]) & 0x7fff; // up to 32 KiB of output
        CutArbitrary(data + 2, size - 2, skip, data[0] & 0x20);
        return 0;
    }
    int level = 1 + data[0] % 9;
    size_t chunkSize = 1 + data[1] * 37;
    JoinChunks(data + 2, size - 2, level, chunkSize, data[0] & 0x40);
    return 0;
}
