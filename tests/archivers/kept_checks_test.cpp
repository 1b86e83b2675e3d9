// What an update checks before it keeps an entry: the data's deflate stream, CRC-32 and sizes
// (streams written by hand from the deflate format), and the time fields it compares (the NTFS
// field's bytes from the ZIP format, and which times the Unix and MS-DOS forms hold exactly).
#include "archivers/deflate/entry_check.h"
#include "archivers/zip/zip_records.h"
// The time forms are Windows' FILETIME: those tables run in the Windows build only.
#ifdef _WIN32
#include "archivers/windows/file_times.h"
#endif

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

// The CRC-32 of the three letters abc, which both fixedAbc and storedAbc below unpack to. The rows
// that expect None depend on it, and one row flips its lowest bit to get a CRC that differs.
constexpr uint32_t kCrcOfAbc = 0x352441c2;
// A FILETIME counts 100-nanosecond ticks from the start of 1601; this is the tick count at the
// start of 1970, where Unix time begins.
constexpr uint64_t kUnixEpochTicks = 116444736000000000;
constexpr uint64_t kTicksPerSecond = 10000000;

// One entry's data beside what its record claims about it. There is no field for the compressed
// size, because the loop takes that from the length of data.
struct CheckCase {
    const char* what;
    uint16_t method;
    // Bit 0 marks an encrypted entry in the ZIP format. The row that sets it expects Unchecked, as
    // does the row with a method other than 0 and 8.
    uint16_t flags;
    Bytes data;
    uint32_t crc;
    uint64_t uncompressedSize;
    EntryFault expected;
};

TEST(EntryCheck, FindsEveryWayTheDataCanDisagreeWithItsRecord) {
    // The low three bits of 0x4b are 1, 1, 0: the final bit, then block type 1. Three 8-bit
    // literals and the 7-bit end code follow, so the stream takes 34 bits and fills five bytes.
    const Bytes fixedAbc = {0x4b, 0x4c, 0x4a, 0x06, 0x00}; // one fixed-Huffman block, final
    // 0x01 is a final block of type 0, then come the length 3 and its complement 0xfffc, both low
    // byte first, and the three letters as they are.
    const Bytes storedAbc = {0x01, 0x03, 0x00, 0xfc, 0xff, 'a', 'b', 'c'};
    const CheckCase cases[] = {
        {"stored", 0, 0, {'a', 'b', 'c'}, kCrcOfAbc, 3, EntryFault::None},
        {"stored, CRC differs", 0, 0, {'a', 'b', 'd'}, kCrcOfAbc, 3, EntryFault::BadCrc},
        {"stored, sizes differ", 0, 0, {'a', 'b', 'c'}, kCrcOfAbc, 4, EntryFault::BadSize},
        {"fixed Huffman block", 8, 0, fixedAbc, kCrcOfAbc, 3, EntryFault::None},
        {"stored block", 8, 0, storedAbc, kCrcOfAbc, 3, EntryFault::None},
        {"stored block, then an empty final one",
         8,
         0,
         {0x00, 0x03, 0x00, 0xfc, 0xff, 'a', 'b', 'c', 0x01, 0x00, 0x00, 0xff, 0xff},
         kCrcOfAbc,
         3,
         EntryFault::None},
        {"CRC differs", 8, 0, fixedAbc, kCrcOfAbc ^ 1, 3, EntryFault::BadCrc},
        {"unpacks to more than recorded", 8, 0, fixedAbc, kCrcOfAbc, 2, EntryFault::BadSize},
        {"unpacks to less than recorded", 8, 0, fixedAbc, kCrcOfAbc, 4, EntryFault::BadSize},
        {"a byte after the end of the stream",
         8,
         0,
         {0x4b, 0x4c, 0x4a, 0x06, 0x00, 0x00},
         kCrcOfAbc,
         3,
         EntryFault::BadSize},
        {"the stream cut short",
         8,
         0,
         {0x01, 0x03, 0x00, 0xfc, 0xff, 'a', 'b'},
         kCrcOfAbc,
         3,
         EntryFault::BadData},
        {"a non-final block and nothing after it",
         8,
         0,
         {0x00, 0x03, 0x00, 0xfc, 0xff, 'a', 'b', 'c'},
         kCrcOfAbc,
         3,
         EntryFault::BadData},
        {"stored block length and its complement disagree",
         8,
         0,
         {0x01, 0x03, 0x00, 0x00, 0x00, 'a', 'b', 'c'},
         kCrcOfAbc,
         3,
         EntryFault::BadData},
        {"reserved block type", 8, 0, {0x07, 0x00}, kCrcOfAbc, 3, EntryFault::BadData},
        {"no data at all", 8, 0, {}, 0, 0, EntryFault::BadData},
        {"another method", 12, 0, {'?'}, 0, 1, EntryFault::Unchecked},
        {"encrypted", 8, 1, {'?'}, 0, 1, EntryFault::Unchecked},
    };
    // A row that ends in BadData is followed by others on the same checker, so nothing left over
    // from one entry may sway the verdict on the next.
    EntryChecker checker; // one for all, as a worker thread uses it
    for (const CheckCase& c : cases) {
        EntryDataRecord record;
        record.method = c.method;
        record.flags = c.flags;
        record.crc = c.crc;
        // The size is that of the bytes really there, so a shortened stream has to be found out as
        // BadData from its contents, and not as a read past the end.
        record.compressedSize = c.data.size();
        record.uncompressedSize = c.uncompressedSize;
        // Stands in for the archive file: offset 0 is the first byte of the entry's own data, and
        // a false return means the read failed.
        EntryFault fault = checker.Check(record, [&](uint64_t offset, void* data, size_t size) {
            // The subtraction comes after the offset test, so it cannot wrap below zero, and no
            // sum of offset and size is formed that could overflow. With 5 bytes of data, offset 3
            // and size 3 are refused because 3 is more than 5 - 3.
            if (offset > c.data.size() || size > c.data.size() - offset)
                return false;
            std::memcpy(data, c.data.data() + offset, size);
            return true;
        });
        EXPECT_EQ(fault, c.expected) << c.what;
    }
}

TEST(EntryCheck, ReportsAnArchiveThatCannotBeRead) {
    EntryChecker checker;
    EntryDataRecord record;
    record.method = 8;
    record.compressedSize = 5;
    record.uncompressedSize = 3;
    // The reader refuses every request. That has to come back as ReadFailed and not BadData, since
    // an unreadable archive says nothing about the entry's data.
    EXPECT_EQ(checker.Check(record, [](uint64_t, void*, size_t) { return false; }),
              EntryFault::ReadFailed);
}

#ifdef _WIN32
// Copies by range, so zero bytes stay in the string; built from a plain character pointer it would
// end at the first one.
std::string FromBytes(const Bytes& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

TEST(TimeFields, NtfsFieldAsTheFormatLaysItDown) {
    std::string extra;
    // The eight bytes of the first time all differ, so a swapped or shifted byte shows in the
    // comparison. The other two times are small and distinct, which shows their order.
    zip::AppendNtfsTimes(extra, 0x0102030405060708, 0x11, 0x22);
    // Tag 0x000a and size 0x20, then 4 reserved bytes, attribute tag 1 with size 0x18, and three
    // 8-byte times, all low byte first. The size counts what follows it: 4 + 2 + 2 + 24 = 32, and
    // the whole field is 36 bytes.
    EXPECT_EQ(extra,
              FromBytes({0x0a, 0x00, 0x20, 0x00, 0,    0,    0,    0,    0x01, 0x00, 0x18, 0x00,
                         0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01, 0x11, 0,    0,    0,
                         0,    0,    0,    0,    0x22, 0,    0,    0,    0,    0,    0,    0}));
    uint64_t modified = 0;
    EXPECT_TRUE(zip::FindNtfsModificationTime(extra, modified));
    EXPECT_EQ(modified, 0x0102030405060708u);

    const Bytes reserved = {0, 0, 0, 0};
    // Three times of 8 bytes, the 0x18 bytes that attribute 1 declares. The row declaring 0x19
    // asks for one byte more than is left in the field.
    const Bytes times(24, 0x01);
    auto join = [](std::initializer_list<Bytes> parts) {
        Bytes joined;
        for (const Bytes& part : parts)
            joined.insert(joined.end(), part.begin(), part.end());
        return joined;
    };
    const struct {
        const char* what;
        Bytes field; // the NTFS field's data, after its tag and size
        bool found;
    } cases[] = {
        {"another attribute first",
         join({reserved, {0x02, 0x00, 0x01, 0x00, 0xee}, {0x01, 0x00, 0x18, 0x00}, times}), true},
        {"an attribute running past the field", join({reserved, {0x01, 0x00, 0x19, 0x00}, times}),
         false},
        {"times too short", join({reserved, {0x01, 0x00, 0x08, 0x00}, Bytes(8, 1)}), false},
        {"only the reserved bytes", reserved, false},
        {"shorter than the reserved bytes", {0, 0}, false},
    };
    for (const auto& c : cases) {
        // The outer tag and size are right in every row, so what decides the result is the layout
        // inside the field.
        std::string block;
        zip::PutU16(block, zip::kExtraNtfs);
        zip::PutU16(block, static_cast<uint16_t>(c.field.size()));
        block += FromBytes(c.field);
        EXPECT_EQ(zip::FindNtfsModificationTime(block, modified), c.found) << c.what;
    }
    // An extra area with no fields at all is simply not found, and is no error of its own.
    EXPECT_FALSE(zip::FindNtfsModificationTime(std::string(), modified));
}

// Seconds are signed so that times before 1970 can be made: the sum is done in signed arithmetic
// and turned unsigned only once it is a positive count from 1601.
FILETIME FromUnixTicks(int64_t seconds, uint64_t extraTicks = 0) {
    uint64_t ticks = static_cast<uint64_t>(static_cast<int64_t>(kUnixEpochTicks) +
                                           seconds * static_cast<int64_t>(kTicksPerSecond)) +
                     extraTicks;
    return FILETIME{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
}

// The Unix form has to fit whole seconds from 1970 on into 32 bits; the MS-DOS form holds 1980 to
// 2107 in steps of two seconds. A time outside the range or between the steps must be reported as
// not exact, not rounded.
TEST(TimeFields, ExactOnlyWhereTheFormHoldsTheTime) {
    constexpr int64_t k2020 = 1600000000; // an even second
    constexpr int64_t k1975 = 157766400;
    constexpr int64_t k1960 = -315619200;
    // More than 4294967295, the largest value of 32 unsigned bits, and also past the last MS-DOS
    // year.
    constexpr int64_t k2110 = 4418409600;
    struct {
        const char* what;
        FILETIME time;
        bool unixExact;
        bool dosExact;
    } cases[] = {
        {"an even second of 2020", FromUnixTicks(k2020), true, true},
        {"an odd second", FromUnixTicks(k2020 + 1), true, false},
        {"a tenth of a second past", FromUnixTicks(k2020, kTicksPerSecond / 10), false, false},
        {"one tick past", FromUnixTicks(k2020, 1), false, false},
        {"1975", FromUnixTicks(k1975), true, false},
        {"1960", FromUnixTicks(k1960), false, false},
        {"2110", FromUnixTicks(k2110), false, false},
    };
    for (const auto& c : cases) {
        uint32_t seconds = 0;
        uint16_t date = 0, time = 0;
        EXPECT_EQ(ExactUnixTime(c.time, seconds), c.unixExact) << c.what;
        EXPECT_EQ(ExactDosDateTime(c.time, date, time), c.dosExact) << c.what;
    }
    uint32_t seconds = 0;
    // The table looks at the verdicts alone; this checks that the seconds handed back are the
    // right ones too.
    ASSERT_TRUE(ExactUnixTime(FromUnixTicks(k2020), seconds));
    EXPECT_EQ(seconds, static_cast<uint32_t>(k2020));
}

#endif // _WIN32

} // namespace
