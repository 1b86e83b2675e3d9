// Telling data that deflate cannot shrink (already compressed or encrypted) before spending the
// time to try.
#pragma once

#include <cstddef>

// True when `data` has almost no 4-byte strings repeated within deflate's 32 KiB window and its
// bytes are spread so evenly that a Huffman code of single bytes would gain almost nothing:
// deflate could then save well under 1% of it. Inputs shorter than 16 KiB are never judged;
// they cost little to try.
bool LooksIncompressible(const unsigned char* data, size_t size);
