// Joining raw deflate streams that were compressed one after another into one stream, so that
// the chunks of a large file deflated on several threads make one entry; and stored blocks,
// which join as they are.
#pragma once

#include <cstddef>

// The most bytes MakeJoinable adds after a stream.
constexpr size_t kJoinableMargin = 5;

// Turns the complete raw deflate stream in data[0, size) into one that another raw deflate
// stream can follow: its final block is marked not final, and an empty stored block, itself not
// final, follows it up to a byte boundary, as a sync flush ends a stream. The caller leaves
// kJoinableMargin bytes of room after `size`. Returns the new size, or 0 when `data` is not
// exactly one complete deflate stream; `data` is then left as it was.
size_t MakeJoinable(unsigned char* data, size_t size);

// The most bytes CutStream writes beyond the stream it cuts: the header of the block cut
// through, sent again, a block of the bytes of a match cut through, the open end, and the room
// its writes need.
constexpr size_t kCutMargin = 1024;

// Writes at `out` a stream that, following the first `skip` bytes (at most 32 KiB) that the
// complete raw deflate stream in stream[0, size) inflates to, inflates to the rest of them:
// the blocks before the cut are left out, a block the cut falls in goes on from there, under
// its own header again, and the bytes of a match cut through come first in a block of their
// own. So a piece deflated together with the bytes before it refers back to them, and joins
// after them. `after` holds the bytes after the cut (at least the two that a match cut through
// may leave). Without `final`, the stream is left open as MakeJoinable leaves it. `out` has
// room for `size` + kCutMargin bytes. Returns the bytes written, or 0 when `stream` is not
// exactly one complete deflate stream that inflates to more than `skip` bytes.
size_t CutStream(const unsigned char* stream, size_t size, size_t skip, const unsigned char* after,
                 bool final, unsigned char* out);

// The bytes of WriteStoredBlocks for `size` bytes of data.
size_t StoredBlocksSize(size_t size);

// Writes `size` bytes of data as stored blocks at `out`, ended on a byte boundary; the last block
// is final when `final` is set. An empty piece is one empty block.
void WriteStoredBlocks(const unsigned char* data, size_t size, bool final, unsigned char* out);
