// An archive already at the target path: its central directory, and raw copies of the entries
// that an update keeps.
#pragma once

#include "archivers/zip/archive_output.h"
#include "archivers/common/archiver_result.h"
#include "archivers/zip/archive_source.h"
#include "archivers/zip/zip_records.h"

#include <cstdint>
#include <string>
#include <vector>

// The name is held once, as its stored bytes in `record`; DecodedEntryName gives the name its
// writer meant. An update may hold a million of these in a 32-bit process.
struct ArchivedEntry {
    zip::EntryRecord record;
    bool isDirectory = false;
    bool hasUnixTime = false;
    uint32_t unixTime = 0; // from the extended timestamp field, when there is one
    uint64_t length = 0;   // local header, data and data descriptor; set by CheckKept
    // The local header's size, before dataOffset: where the entry starts in this archive
    // whatever its record says once its copy is written; set by CheckKept.
    uint32_t headerSize = 0;
    // Bytes of an alignment field (see zip::AppendAlignmentField) added to the local header of
    // the entry's copy, moving everything after it, where the first layout of a new archive
    // could be read in two ways; 0 for none. Set by the update.
    uint8_t headerPadding = 0;
    // Zero bytes written after the entry's copy, so that readers that take its data
    // descriptor for a wider one (see Measure) read past none of the next entry; set by
    // CheckKept and PlanPadding.
    uint32_t paddingAfter = 0;
    // The entry's data descriptor is dropped from its copy, the CRC and sizes written into its
    // local header instead (see Measure); set by CheckKept.
    bool dropsDescriptor = false;
    bool hasNtfsTime = false;
    uint64_t ntfsTime = 0;   // modification time in 100 ns ticks, from the NTFS time field
    uint64_t dataOffset = 0; // where the compressed data starts; set by CheckKept
    // Why readers refuse the entry's flags, null when they take them: the central record's
    // (set on reading) or a local header's that differ from them (set by CheckKept). Such an
    // entry is never copied.
    const char* malformed = nullptr;
};

// The entry's name as its writer meant it (UTF-8, the Unicode Path field, a Unix writer's
// UTF-8 or code page 932), with "/" separators.
std::wstring DecodedEntryName(const zip::EntryRecord& record);

// Everything read from the file is untrusted: every size, offset and count is checked against
// the file and the central directory before it is used.
class ExistingArchive {
public:
    // Reads every record of the central directory from `source`, which failures name by
    // `path` and which is read until the last entry is copied. Fails with kResultBadArchive
    // for anything that is not a single-volume ZIP archive this writer can update, or that
    // readers could take in more than one way.
    bool Open(ArchiveSource& source, const std::wstring& path, Failure& failure);
    // Reads an archive just written as Open reads one, with every check of its end records and
    // directory but keeping no entry, so that the next update is sure to read it; fails as
    // Open would, or with kTextEntryCountMismatch unless it holds `entryCount` entries.
    bool ReadBack(ArchiveSource& written, const std::wstring& path, uint64_t entryCount,
                  Failure& failure);
    std::vector<ArchivedEntry>& Entries() { return entries; }
    // The archive's comment, for the new archive to carry on.
    const std::string& Comment() const { return comment; }
    const std::wstring& Path() const { return path; }

    // Reads the local headers of the entries at `kept` (indices into Entries()) and fails
    // unless each agrees with its central record and lies wholly before the central directory,
    // and no two of them share a byte. An entry whose local flags differ from its record's is
    // marked malformed instead, and left out. Must succeed before any of them is copied.
    bool CheckKept(const std::vector<size_t>& kept, Failure& failure);
    // Given the records of the new archive's new entries (the kept ones it knows), drops the
    // zeros after kept entries' data descriptors where no reader needs them: in an archive
    // without a Unicode Path field.
    void PlanPadding(const std::vector<zip::EntryRecord>& written);
    // Copies the entry's local header, data and data descriptor byte for byte to `output`, and
    // records in `copied` (the entry's record in the new archive) where they now start. Of an
    // entry that drops its descriptor, the data alone is copied byte for byte, after its local
    // header written again with the CRC and sizes, and `copied` loses bit 3.
    bool CopyEntry(const ArchivedEntry& entry, zip::EntryRecord& copied, ArchiveOutput& output,
                   Failure& failure);
    // Reads `size` bytes of the entry's compressed data from `offset` within it, for the check
    // of its data; only inside the data CheckKept measured. Safe to call from several threads.
    bool ReadEntryData(const ArchivedEntry& entry, uint64_t offset, void* data, size_t size);

private:
    bool ReadAt(uint64_t offset, void* data, size_t size);
    bool Bad(Failure& failure, const char* reason = nullptr);
    bool ReadEnd(uint64_t& entryCount, bool& wideCount, Failure& failure);
    bool RefuseOtherEnds(const std::string& tail, uint64_t tailStart, size_t end, Failure& failure);
    bool StartsWithRecord();
    bool RefuseTrailingBytes(const std::string& tail, uint64_t tailStart, Failure& failure);
    bool ReadDirectory(uint64_t entryCount, bool wideCount, Failure& failure);
    bool ReadRecord(const char* fixed, std::string_view variable, ArchivedEntry& entry,
                    Failure& failure);
    bool Measure(ArchivedEntry& entry, Failure& failure);
    bool CopyBytes(uint64_t start, uint64_t length, ArchiveOutput& output, Failure& failure);

    ArchiveSource* source = nullptr;
    std::wstring path;
    uint64_t fileSize = 0;
    uint64_t directoryOffset = 0; // entries must end at or before it
    uint64_t directorySize = 0;
    std::string comment;
    std::vector<ArchivedEntry> entries;
    bool keepEntries = true;   // false when an archive is only read back
    uint64_t foundEntries = 0; // records the directory holds
    uint64_t firstEntry = 0;   // the lowest local header offset, or the directory's
    std::vector<char> copyBuffer;
    bool keptUnicodePaths = false; // a kept entry's local header has a Unicode Path field
};
