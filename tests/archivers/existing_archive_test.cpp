// Reading an existing archive from its bytes, as an update does, and writing its kept entries
// again: archives laid down here record by record from the ZIP format, read from memory.
#include "archivers/common/archiver_texts.h"
#include "archivers/zip/archive_output.h"
#include "archivers/zip/archive_source.h"
#include "archivers/zip/existing_archive.h"
#include "archivers/zip/zip_records.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <numeric>
#include <string>
#include <vector>

namespace {

using zip::EntryRecord;

// The CRC-32 of the three bytes "abc". It has to change together with the sizes in StoredAbc and
// the default data of Archive.
constexpr uint32_t kCrcOfAbc = 0x352441c2;

// Describes "abc" stored as it is, which is why both sizes are 3. The offset is left for the code
// that lays the record down.
EntryRecord StoredAbc(const std::string& name) {
    EntryRecord record;
    record.name = name;
    record.crc = kCrcOfAbc;
    record.compressedSize = 3;
    record.uncompressedSize = 3;
    return record;
}

// Each entry's local header and data, then the directory and the end records.
std::string Archive(std::vector<EntryRecord> records, const std::string& data = "abc",
                    const std::string& comment = "") {
    std::string bytes;
    for (EntryRecord& record : records) {
        // Taken before the header is appended, so it is the position where the header will start.
        // The loop goes by reference because the central records below are made from the same
        // records and need this offset.
        record.localHeaderOffset = bytes.size();
        bytes += zip::LocalHeaderBytes(record, false) + data;
    }
    // The directory starts where the entries end. After the next loop, the growth of the string
    // since this point is the directory's size.
    uint64_t directoryOffset = bytes.size();
    for (const EntryRecord& record : records)
        bytes += zip::CentralRecordBytes(record);
    return bytes + zip::EndRecordsBytes(records.size(), directoryOffset,
                                        bytes.size() - directoryOffset, comment);
}

// Goes through both stages an archive has to pass: opening it, then checking the entries to be
// kept, here all of them by the indexes 0 to n-1. Either stage leaves its reason in the same
// failure.
bool OpenAndCheck(ExistingArchive& archive, ArchiveSource& source, Failure& failure) {
    if (!archive.Open(source, L"test.zip", failure))
        return false;
    std::vector<size_t> kept(archive.Entries().size());
    std::iota(kept.begin(), kept.end(), size_t{0});
    return archive.CheckKept(kept, failure);
}

TEST(ExistingArchive, RefusesWhatItCannotReadOneWay) {
    std::string good = Archive({StoredAbc("a.txt")});
    struct Case {
        const char* what;
        std::string bytes;
        const char* reason; // null: accepted
    };
    const Case cases[] = {
        {"one stored entry", good, nullptr},
        {"two entries", Archive({StoredAbc("a.txt"), StoredAbc("b.txt")}), nullptr},
        {"no end record", good.substr(0, good.size() - 1), kTextNotZipArchive},
        {"too short for an end record", "PK\5\6", kTextNotZipArchive},
        {"empty", "", kTextNotZipArchive},
        {"a name with ..", Archive({StoredAbc("../a.txt")}), kTextUnsafeEntryName},
        {"an absolute name", Archive({StoredAbc("/a.txt")}), kTextUnsafeEntryName},
        {"an end record in the comment", Archive({StoredAbc("a")}, "abc", "PK\5\6"),
         kTextAmbiguousArchive},
        {"bytes before, offsets from the archive's start", "MZ stub " + good,
         kTextBytesBeforeArchive},
        {"bytes after", good + "junk", kTextBytesAfterArchive},
        {"bytes before, offsets from the archive's start, and after", "MZ stub " + good + "junk",
         kTextBytesAroundArchive},
        {"a comment, then bytes after it, all after bytes before",
         "MZ stub " + Archive({StoredAbc("a.txt")}, "abc", "a comment") + "\nnonsense",
         kTextBytesAroundArchive},
        {"a local header that names another file",
         [&] {
             std::string bytes = good;
             bytes[zip::kLocalHeaderSize] = 'b';
             return bytes;
         }(),
         kTextLocalHeaderMismatch},
    };
    for (const Case& c : cases) {
        MemorySource source(c.bytes);
        ExistingArchive archive;
        Failure failure;
        bool read = OpenAndCheck(archive, source, failure);
        EXPECT_EQ(read, c.reason == nullptr) << c.what;
        if (c.reason) {
            EXPECT_EQ(failure.result, kResultBadArchive) << c.what;
            EXPECT_STREQ(failure.reason, c.reason) << c.what;
        }
    }
}

// Follows the path of an update that changes nothing: open, plan the padding, copy each entry,
// write the directory and end records, and open the result again.
TEST(ExistingArchive, KeptEntriesWrittenAgainReadTheSame) {
    std::string bytes = Archive({StoredAbc("a.txt"), StoredAbc("dir/b.txt")}, "abc", "kept");
    MemorySource source(bytes);
    ExistingArchive archive;
    Failure failure;
    ASSERT_TRUE(OpenAndCheck(archive, source, failure));
    std::vector<EntryRecord> records;
    for (const ArchivedEntry& entry : archive.Entries())
        records.push_back(entry.record);
    // Runs over all the records before the first entry is copied, since CopyEntry is handed the
    // planned records.
    archive.PlanPadding(records);

    MemorySink sink;
    ArchiveOutput output(sink, L"test.zip");
    for (size_t i = 0; i < records.size(); ++i)
        ASSERT_TRUE(archive.CopyEntry(archive.Entries()[i], records[i], output, failure));
    // Has to be read after the last entry and before the first central record; the directory's
    // size is measured from it.
    uint64_t directoryOffset = output.Offset();
    for (const EntryRecord& record : records)
        ASSERT_TRUE(output.Write(zip::CentralRecordBytes(record)));
    ASSERT_TRUE(output.Write(zip::EndRecordsBytes(
        records.size(), directoryOffset, output.Offset() - directoryOffset, archive.Comment())));
    // The output holds small pieces back in a buffer, so the sink is complete only after this.
    ASSERT_TRUE(output.Finish());
    // Nothing between the entries here, so the copy is the archive byte for byte.
    EXPECT_EQ(sink.Bytes(), bytes);

    MemorySource again(sink.Bytes());
    ExistingArchive back;
    ASSERT_TRUE(OpenAndCheck(back, again, failure));
    // An ASSERT, because the lines below index the second entry. They use the second and not the
    // first so that a wrong offset would show.
    ASSERT_EQ(back.Entries().size(), 2u);
    EXPECT_EQ(DecodedEntryName(back.Entries()[1].record), L"dir/b.txt");
    EXPECT_EQ(back.Comment(), "kept");
    char data[3];
    ASSERT_TRUE(back.ReadEntryData(back.Entries()[1], 0, data, sizeof data));
    EXPECT_EQ(std::string(data, 3), "abc");
}

// Entries written to a stream: CRC and sizes in a data descriptor after the data, the local
// header's left zero. Their copies give them in the local header, without bit 3, and drop the
// descriptor, so that readers that go by local headers alone find each next header straight
// after the data; the data is the same byte for byte. An encrypted entry keeps its form.
TEST(ExistingArchive, KeptEntriesDropTheirDataDescriptors) {
    struct Case {
        const char* what;
        uint16_t flags;
        std::string localExtra;
        std::string descriptor;
        bool dropped;
    };
    std::string signature, narrow, wide, zip64Zeros;
    zip::PutU32(signature, zip::kDataDescriptorSignature);
    zip::PutU32(narrow, kCrcOfAbc);
    zip::PutU32(narrow, 3);
    zip::PutU32(narrow, 3);
    zip::PutU32(wide, kCrcOfAbc);
    zip::PutU64(wide, 3);
    zip::PutU64(wide, 3);
    zip::PutU16(zip64Zeros, zip::kExtraZip64);
    zip::PutU16(zip64Zeros, 16);
    zip64Zeros += std::string(16, '\0');
    const Case cases[] = {
        {"a descriptor with its signature", 0x8, "", signature + narrow, true},
        {"a descriptor without a signature", 0x8, "", narrow, true},
        {"a wide descriptor after a local Zip64 field of zeros", 0x8, zip64Zeros, signature + wide,
         true},
        {"an encrypted entry", 0x9, "", signature + narrow, false},
    };
    for (const Case& c : cases) {
        EntryRecord record = StoredAbc("s.txt");
        record.flags = c.flags;
        EntryRecord local = record;
        local.crc = 0;
        local.compressedSize = local.uncompressedSize = 0;
        local.extra = c.localExtra;
        std::string bytes = zip::LocalHeaderBytes(local, false) + "abc" + c.descriptor;
        uint64_t directoryOffset = bytes.size();
        bytes += zip::CentralRecordBytes(record);
        bytes += zip::EndRecordsBytes(1, directoryOffset, bytes.size() - directoryOffset);

        MemorySource source(bytes);
        ExistingArchive archive;
        Failure failure;
        ASSERT_TRUE(OpenAndCheck(archive, source, failure)) << c.what;
        EntryRecord copied = archive.Entries()[0].record;
        archive.PlanPadding({});
        MemorySink sink;
        ArchiveOutput output(sink, L"test.zip");
        ASSERT_TRUE(archive.CopyEntry(archive.Entries()[0], copied, output, failure)) << c.what;
        ASSERT_TRUE(output.Finish());
        if (!c.dropped) {
            EXPECT_EQ(sink.Bytes(), bytes.substr(0, directoryOffset)) << c.what;
            EXPECT_EQ(copied.flags, c.flags) << c.what;
            continue;
        }
        EntryRecord expected = record;
        expected.flags = 0;
        EXPECT_EQ(sink.Bytes(), zip::LocalHeaderBytes(expected, false) + "abc") << c.what;
        EXPECT_EQ(copied.flags, 0) << c.what;
    }
}

// A kept record's comment or extra field may end in what a reader takes for the Zip64 locator,
// 20 bytes before the end record (a fuzzed archive did): written again, the real Zip64 records
// stand between, and the archive reads back one way.
TEST(ExistingArchive, ADirectoryEndingLikeALocatorGetsItsZip64Records) {
    EntryRecord record = StoredAbc("a.txt");
    // Together 20 bytes, the length of a locator. The comment is the last field of a central
    // record, so these bytes end up right before the end record. The lengths are given because a
    // string built from the literal alone would stop at its first zero byte.
    record.comment = std::string("PK\6\7", 4) + std::string("\1\0\0\0\0\0\0\0\0\0\0\0\2\0\0\0", 16);
    std::string bytes = zip::LocalHeaderBytes(record, false) + "abc";
    uint64_t directoryOffset = bytes.size();
    std::string central = zip::CentralRecordBytes(record);
    bytes += central;

    // Without the directory's bytes as the last argument, EndRecordsBytes cannot see how the
    // directory ends, and the archive made this way is refused.
    std::string unmarked = bytes + zip::EndRecordsBytes(1, directoryOffset, central.size());
    MemorySource misread(unmarked);
    ExistingArchive refused;
    Failure failure;
    EXPECT_FALSE(OpenAndCheck(refused, misread, failure));

    // The same entry and directory, but now the directory's bytes are passed along; the empty
    // braces stand for no archive comment.
    std::string written =
        bytes + zip::EndRecordsBytes(1, directoryOffset, central.size(), {}, central);
    MemorySource source(written);
    ExistingArchive back;
    ASSERT_TRUE(OpenAndCheck(back, source, failure)) << failure.reason;
    ASSERT_EQ(back.Entries().size(), 1u);
    EXPECT_EQ(back.Entries()[0].record.comment, record.comment);
}

// The entries at `kept` copied as an update copies them, then the directory and the end.
std::string CopiedArchive(ExistingArchive& archive, const std::vector<size_t>& kept) {
    std::vector<EntryRecord> records;
    for (size_t index : kept)
        records.push_back(archive.Entries()[index].record);
    archive.PlanPadding(records);
    MemorySink sink;
    ArchiveOutput output(sink, L"test.zip");
    Failure failure;
    for (size_t i = 0; i < kept.size(); ++i)
        EXPECT_TRUE(archive.CopyEntry(archive.Entries()[kept[i]], records[i], output, failure));
    uint64_t directoryOffset = output.Offset();
    std::string recordBytes;
    for (const EntryRecord& record : records) {
        recordBytes = zip::CentralRecordBytes(record);
        EXPECT_TRUE(output.Write(recordBytes));
    }
    EXPECT_TRUE(output.Write(zip::EndRecordsBytes(records.size(), directoryOffset,
                                                  output.Offset() - directoryOffset,
                                                  archive.Comment(), recordBytes)));
    EXPECT_TRUE(output.Finish());
    return sink.Bytes();
}

// An entry's data may hold what looks like a Zip64 locator and an end record, which the reader
// takes for data where they lie. Moved (an entry before it left out), the locator can point
// just before that end record, which then ends a Zip64 directory of its own: read back, the
// new archive is refused, and written with the entry's local header a few bytes longer it
// reads one way again, its data byte for byte. (Found by the reader's fuzz target in 32 bits.)
TEST(ExistingArchive, AWrittenArchiveIsReadBackAndMovedWhereItReadsTwoWays) {
    constexpr size_t kFakeAt = 100; // in the entry's data
    const std::string name = "y.bin";
    // Left first in the new archive, the fake end record lies at 30 + 5 + 100 + 20 = 155, and
    // the locator points 76 bytes before it: where its Zip64 end record would be.
    const uint64_t fakeEnd = zip::kLocalHeaderSize + name.size() + kFakeAt + zip::kZip64LocatorSize;
    std::string data(kFakeAt, 'd');
    zip::PutU32(data, zip::kZip64LocatorSignature);
    zip::PutU32(data, 0);
    zip::PutU64(data, fakeEnd - zip::kZip64LocatorSize - zip::kZip64EndRecordSize);
    zip::PutU32(data, 1);
    zip::PutU32(data, zip::kEndRecordSignature);
    data += std::string(16, '\0');
    zip::PutU16(data, 0xffff); // a comment reaching past the end of the file
    data += std::string(40, 'e');

    EntryRecord x = StoredAbc("x.txt");
    EntryRecord y;
    y.name = name;
    y.crc = static_cast<uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
    y.compressedSize = y.uncompressedSize = data.size();
    y.localHeaderOffset = zip::kLocalHeaderSize + x.name.size() + 3;
    std::string bytes =
        zip::LocalHeaderBytes(x, false) + "abc" + zip::LocalHeaderBytes(y, false) + data;
    uint64_t directoryOffset = bytes.size();
    bytes += zip::CentralRecordBytes(x) + zip::CentralRecordBytes(y);
    bytes += zip::EndRecordsBytes(2, directoryOffset, bytes.size() - directoryOffset);

    MemorySource source(bytes);
    ExistingArchive archive;
    Failure failure;
    ASSERT_TRUE(OpenAndCheck(archive, source, failure)) << failure.reason;

    std::string moved = CopiedArchive(archive, {1});
    MemorySource movedSource(moved);
    ExistingArchive readBack;
    EXPECT_FALSE(readBack.ReadBack(movedSource, L"test.zip", 1, failure));
    EXPECT_STREQ(failure.reason, kTextAmbiguousArchive);

    archive.Entries()[1].headerPadding = 2;
    std::string padded = CopiedArchive(archive, {1});
    MemorySource paddedSource(padded);
    ExistingArchive paddedBack;
    ASSERT_TRUE(paddedBack.ReadBack(paddedSource, L"test.zip", 1, failure)) << failure.reason;
    EXPECT_FALSE(paddedBack.ReadBack(paddedSource, L"test.zip", 2, failure));
    ExistingArchive reopened;
    ASSERT_TRUE(OpenAndCheck(reopened, paddedSource, failure)) << failure.reason;
    std::string kept(data.size(), '\0');
    ASSERT_TRUE(reopened.ReadEntryData(reopened.Entries()[0], 0, kept.data(), kept.size()));
    EXPECT_EQ(kept, data);
}

TEST(ArchiveOutput, PatchesAndRewindsInTheBufferAndInTheSink) {
    MemorySink sink;
    ArchiveOutput output(sink, L"test.zip");
    ASSERT_TRUE(output.Write(std::string("header")));
    // The six bytes are still in the buffer here, so this patch is made there.
    ASSERT_TRUE(output.Patch(0, "H", 1));
    // A piece this large goes to the sink at once; the patch after it reaches into the sink.
    std::string large(256 * 1024, 'x');
    ASSERT_TRUE(output.Write(large));
    ASSERT_TRUE(output.Patch(1, "E", 1));
    ASSERT_TRUE(output.Write(std::string("tail")));
    // Keeps 6 + 262144 + 2 = 262152 bytes, which leaves "ta" of "tail".
    ASSERT_TRUE(output.Rewind(6 + large.size() + 2));
    // Rewinding cannot go forward: one byte past the end is refused, and the contents checked
    // below are unaffected.
    ASSERT_FALSE(output.Rewind(output.Offset() + 1));
    ASSERT_TRUE(output.Finish());
    EXPECT_EQ(sink.Bytes(), "HEader" + large + "ta");
    // An output already finished can still be cut back, here into bytes the sink has received; the
    // second Finish brings the sink to the new length.
    ASSERT_TRUE(output.Rewind(3));
    ASSERT_TRUE(output.Finish());
    EXPECT_EQ(sink.Bytes(), "HEa");
}

} // namespace
