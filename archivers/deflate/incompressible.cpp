// A quick look at data before it is deflated: repeated strings first, since ordinary data shows
// them within its first few hundred bytes, then the spread of byte values.
#include "archivers/deflate/incompressible.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>

namespace {

constexpr size_t kMinimumSize = 16 * 1024;
constexpr size_t kWindow = 32 * 1024;
constexpr int kHashBits = 15;
// Repeats may cover at most 1/512 of the data, and the bytes must carry at least this many bits
// each: together deflate could gain well under 1%.
constexpr size_t kRepeatShare = 512;
constexpr double kMinimumBitsPerByte = 7.97;

uint32_t Load32(const unsigned char* p) {
    uint32_t value;
    std::memcpy(&value, p, sizeof value);
    return value;
}

// Whether 4-byte strings that also occur within the window before them cover more than `limit`
// bytes. Each hash bucket keeps only the latest position, which finds the repeats of ordinary
// data at once and a long repeated block in random data many times over. Whether a bucket's
// position lies within the window is as good as random in data without repeats: the three
// tests are made together, so that only a repeat, which is rare there, takes a branch.
bool HasRepeats(const unsigned char* data, size_t size, size_t limit) {
    std::unique_ptr<uint32_t[]> latest(new uint32_t[size_t{1} << kHashBits]()); // position + 1
    size_t repeated = 0;
    for (size_t position = 0; position + 4 <= size;) {
        uint32_t value = Load32(data + position);
        uint32_t& bucket = latest[(value * 2654435761u) >> (32 - kHashBits)];
        size_t candidate = bucket;
        bucket = static_cast<uint32_t>(position + 1);
        // An empty bucket reads the data's first bytes, harmlessly.
        size_t earlier = candidate - (candidate != 0);
        bool repeat = (candidate != 0) & (position + 1 - candidate <= kWindow) &
                      (Load32(data + earlier) == value);
        if (repeat) {
            repeated += 4;
            if (repeated > limit)
                return true;
            position += 4;
        } else {
            ++position;
        }
    }
    return false;
}

double BitsPerByte(const unsigned char* data, size_t size) {
    size_t counts[256] = {};
    for (size_t i = 0; i < size; ++i)
        ++counts[data[i]];
    double sum = 0;
    for (size_t count : counts)
        if (count != 0)
            sum += static_cast<double>(count) * std::log2(static_cast<double>(count));
    return std::log2(static_cast<double>(size)) - sum / static_cast<double>(size);
}

} // namespace

bool LooksIncompressible(const unsigned char* data, size_t size) {
    if (size < kMinimumSize)
        return false;
    return !HasRepeats(data, size, size / kRepeatShare) &&
           BitsPerByte(data, size) >= kMinimumBitsPerByte;
}
