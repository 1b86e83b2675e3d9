// Why: every byte of an archive an update meets is untrusted. This reads arbitrary bytes as
// the update does (every structure check, then the check of the data of every entry it would
// keep) and writes what it accepts again, into memory, which must read back the same.
#include "archivers/deflate/entry_check.h"
#include "archivers/zip/archive_output.h"
#include "archivers/zip/archive_source.h"
#include "archivers/zip/existing_archive.h"
#include "archivers/zip/zip_records.h"
#include "tests/fuzz/fuzz_expect.h"

#include <cstdio>
#include <cstdlib>
#include <numeric>
#include <string>
#include <vector>

namespace {

struct Read {
    bool opened = false;
    const char* refusal = ""; // why it did not open, one of the archivers' texts
    std::vector<EntryFault> faults;
};

// Open, CheckKept of every entry and the check of each entry's data.
Read ReadAsUpdate(ExistingArchive& archive, ArchiveSource& source) {
    Read read;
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

std::string EntryData(ExistingArchive& archive, const ArchivedEntry& entry) {
    std::string data(static_cast<size_t>(entry.record.compressedSize), '\0');
    Expect(archive.ReadEntryData(entry, 0, data.data(), data.size()), "kept data readable");
    return data;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    MemorySource source(std::string_view(reinterpret_cast<const char*>(bytes), size));
    ExistingArchive archive;
    Read read = ReadAsUpdate(archive, source);
    if (!read.opened)
        return 0;
    for (EntryFault fault : read.faults) {
        // The bytes were all measured inside the archive: reading them cannot fail.
        Expect(fault != EntryFault::ReadFailed, "measured data reads");
        // An update keeps no entry whose data is not what its record says.
        if (fault != EntryFault::None && fault != EntryFault::Unchecked)
            return 0;
    }

    // Written again as an update writes kept entries: copied, then the directory and the end.
    // An entry whose flags readers refuse is never copied: an update compresses its file
    // again or fails, so the round trip writes the others.
    std::vector<size_t> kept;
    std::vector<EntryFault> keptFaults;
    std::vector<zip::EntryRecord> records;
    for (size_t i = 0; i < archive.Entries().size(); ++i) {
        if (archive.Entries()[i].malformed)
            continue;
        kept.push_back(i);
        keptFaults.push_back(read.faults[i]);
        records.push_back(archive.Entries()[i].record);
    }
    archive.PlanPadding(records);
    std::vector<ArchivedEntry> entries;
    for (size_t i : kept)
        entries.push_back(archive.Entries()[i]);
    MemorySink sink;
    Failure failure;
    {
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
    }

    MemorySource again(sink.Bytes());
    ExistingArchive back;
    Read reread = ReadAsUpdate(back, again);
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
        Expect(EntryData(back, backEntries[i]) == EntryData(archive, entries[i]),
               "the same kept bytes");
    }
    return 0;
}
