// Why: every byte of an archive an update meets is untrusted. Reads bytes as the update does
// (every structure check, then the check of the data of every entry it would keep) and writes
// what it accepts again, into memory, as the update does, which must read back the same. For
// the fuzz targets that read archives.
#pragma once

#include "archivers/deflate/entry_check.h"
#include "archivers/zip/archive_output.h"
#include "archivers/zip/archive_source.h"
#include "archivers/zip/existing_archive.h"
#include "archivers/zip/zip_records.h"
#include "tests/fuzz/fuzz_expect.h"

#include <cstdio>
#include <numeric>
#include <string>
#include <string_view>
#include <vector>

struct UpdateRead {
    bool opened = false;
    const char* refusal = ""; // why it did not open, one of the archivers' texts
    std::vector<EntryFault> faults;
};

// Open, CheckKept of every entry and the check of each entry's data.
inline UpdateRead ReadAsUpdate(ExistingArchive& archive, ArchiveSource& source) {
    UpdateRead read;
    Failure failure;
    if (!archive.Open(source, L"fuzz.zip", failure)) {
        read.refusal = failure.reason;
        return read;
    }
    std::vector<size_t> kept(archive.Entries().size());
    std::iota(kept.begin(), kept.end(), size_t{0});
    if (!archive.CheckKept(kept, failure)) {
        read.refusal = failure.reason;
        return read;
    }
    read.opened = true;
    EntryChecker checker;
    for (const ArchivedEntry& entry : archive.Entries()) {
        // An entry whose flags readers refuse is left out unmeasured, and never read.
        if (entry.malformed) {
            read.faults.push_back(EntryFault::None);
            continue;
        }
        read.faults.push_back(checker.Check(
            DataRecordOf(entry.record), [&](uint64_t offset, void* bytes, size_t size) {
                return archive.ReadEntryData(entry, offset, bytes, size);
            }));
    }
    return read;
}

inline std::string KeptData(ExistingArchive& archive, const ArchivedEntry& entry) {
    std::string data(static_cast<size_t>(entry.record.compressedSize), '\0');
    Expect(archive.ReadEntryData(entry, 0, data.data(), data.size()), "kept data readable");
    return data;
}

// The entries copied (records given as read, and set to the copies'), then the directory and
// the end records.
inline std::string WrittenAgain(ExistingArchive& archive, const std::vector<ArchivedEntry>& entries,
                                std::vector<zip::EntryRecord>& records) {
    MemorySink sink;
    Failure failure;
    ArchiveOutput output(sink, L"fuzz.zip");
    for (size_t i = 0; i < entries.size(); ++i)
        Expect(archive.CopyEntry(entries[i], records[i], output, failure), "entry copied");
    uint64_t directoryOffset = output.Offset();
    std::string recordBytes;
    for (const zip::EntryRecord& record : records) {
        recordBytes = zip::CentralRecordBytes(record);
        Expect(output.Write(recordBytes), "record written");
    }
    uint64_t directorySize = output.Offset() - directoryOffset;
    Expect(output.Write(zip::EndRecordsBytes(records.size(), directoryOffset, directorySize,
                                             archive.Comment(), recordBytes)) &&
               output.Finish(),
           "end written");
    return sink.Bytes();
}

struct UpdateCheck {
    bool opened = false;   // the reader took the archive
    bool dataSound = true; // and the data of every entry it would keep passed its check
};

// Reads `bytes` as an update; what it accepts it writes again as an update writes kept entries,
// read back before anything is replaced (with the first entry's local header longer where the
// first layout reads two ways), and the archive written must read back with the same entries,
// data and checks. `refusal` gets why the reader did not take the bytes.
inline UpdateCheck CheckUpdateRoundTrip(std::string_view bytes, const char** refusal = nullptr) {
    UpdateCheck result;
    MemorySource source(bytes);
    ExistingArchive archive;
    UpdateRead read = ReadAsUpdate(archive, source);
    if (refusal)
        *refusal = read.refusal;
    if (!read.opened)
        return result;
    result.opened = true;
    for (EntryFault fault : read.faults) {
        // The bytes were all measured inside the archive: reading them cannot fail.
        Expect(fault != EntryFault::ReadFailed, "measured data reads");
        // An update keeps no entry whose data is not what its record says.
        if (fault != EntryFault::None && fault != EntryFault::Unchecked) {
            result.dataSound = false;
            return result;
        }
    }

    // An entry whose flags readers refuse is never copied: an update compresses its file again
    // or fails, so the round trip writes the others.
    std::vector<EntryFault> keptFaults;
    std::vector<zip::EntryRecord> asRead;
    std::vector<ArchivedEntry> entries;
    for (size_t i = 0; i < archive.Entries().size(); ++i) {
        if (archive.Entries()[i].malformed)
            continue;
        keptFaults.push_back(read.faults[i]);
        asRead.push_back(archive.Entries()[i].record);
    }
    archive.PlanPadding(asRead);
    for (const ArchivedEntry& entry : archive.Entries())
        if (!entry.malformed)
            entries.push_back(entry);

    std::string written;
    std::vector<zip::EntryRecord> records;
    bool readBack = false;
    for (uint8_t padding : {0, 2, 4}) {
        if (padding != 0 && entries.empty())
            break;
        if (padding != 0)
            entries[0].headerPadding = padding;
        records = asRead;
        written = WrittenAgain(archive, entries, records);
        MemorySource writtenSource(written);
        ExistingArchive check;
        Failure failure;
        if (check.ReadBack(writtenSource, L"fuzz.zip", records.size(), failure)) {
            readBack = true;
            break;
        }
        // Only a layout that reads two ways is written again; the update fails, the old
        // archive left as it was, when none of them reads one way.
        if (failure.reason != kTextAmbiguousArchive)
            std::fprintf(stderr, "refused on reading back: %s\n", failure.reason);
        Expect(failure.reason == kTextAmbiguousArchive, "the written archive reads back");
    }
    if (!readBack)
        return result;

    MemorySource again(written);
    ExistingArchive back;
    UpdateRead reread = ReadAsUpdate(back, again);
    if (!reread.opened)
        std::fprintf(stderr, "refused: %s\n", reread.refusal);
    Expect(reread.opened, "the archive written again reads back");
    Expect(reread.faults == keptFaults, "the same checks of data");
    Expect(back.Comment() == archive.Comment(), "the same comment");
    std::vector<ArchivedEntry>& backEntries = back.Entries();
    Expect(backEntries.size() == entries.size(), "the same entries");
    for (size_t i = 0; i < entries.size(); ++i) {
        const zip::EntryRecord& was = entries[i].record;
        const zip::EntryRecord& is = backEntries[i].record;
        // A copy that dropped its data descriptor has lost bit 3, and only that.
        uint16_t wasFlags = entries[i].dropsDescriptor
                                ? static_cast<uint16_t>(was.flags & ~zip::kFlagDataDescriptor)
                                : was.flags;
        Expect(records[i].flags == wasFlags, "bit 3 gone with the descriptor alone");
        Expect(!backEntries[i].dropsDescriptor, "no descriptor written again");
        Expect(is.name == was.name && DecodedEntryName(is) == DecodedEntryName(was),
               "the same name");
        Expect(is.crc == was.crc && is.compressedSize == was.compressedSize &&
                   is.uncompressedSize == was.uncompressedSize && is.method == was.method &&
                   is.flags == wasFlags,
               "the same CRC, sizes, method and flags");
        Expect(is.extra == was.extra && is.comment == was.comment, "the same extra and comment");
        Expect(KeptData(back, backEntries[i]) == KeptData(archive, entries[i]),
               "the same kept bytes");
    }
    return result;
}
