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

// The bytes of WriteStoredBlocks for `size` bytes of data.
size_t StoredBlocksSize(size_t size);

// Writes `size` bytes of data as stored blocks at `out`, ended on a byte boundary; the last block
// is final when `final` is set. An empty piece is one empty block.
void WriteStoredBlocks(const unsigned char* data, size_t size, bool final, unsigned char* out);
