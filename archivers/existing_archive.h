// An archive already at the target path: its central directory, and raw copies of the entries
// that an update keeps.
#pragma once

#include "archivers/archive_output.h"
#include "archivers/archiver_result.h"
#include "archivers/handles.h"
#include "archivers/zip_records.h"

#include <cstdint>
#include <string>
#include <vector>

struct ArchivedEntry {
    zip::EntryRecord record;
    std::wstring key; // the decoded name with "/" separators, case-folded, for finding its file
    bool isDirectory = false;
    bool hasUnixTime = false;
    uint32_t unixTime = 0; // from the extended timestamp field, when there is one
};

class ExistingArchive {
public:
    // Reads the central directory. Fails with kResultBadArchive for anything that is not a
    // single-volume ZIP archive this reader can copy entries from.
    bool Open(const std::wstring& path, Failure& failure);
    std::vector<ArchivedEntry>& Entries() { return entries; }

    // Copies the entry's local header, data and data descriptor byte for byte to `output`, and
    // records in `copied` (the entry's record in the new archive) where they now start.
    bool CopyEntry(const ArchivedEntry& entry, zip::EntryRecord& copied, ArchiveOutput& output,
                   Failure& failure);
    void Close() { file.Close(); }

private:
    bool ReadAt(uint64_t offset, void* data, size_t size);
    bool Bad(Failure& failure, const char* reason = nullptr);
    bool ReadEnd(uint64_t& directoryOffset, uint64_t& directorySize, uint64_t& entryCount,
                 Failure& failure);
    bool ReadDirectory(uint64_t directoryOffset, uint64_t directorySize, uint64_t entryCount,
                       Failure& failure);

    FileHandle file;
    std::wstring path;
    uint64_t fileSize = 0;
    uint64_t directoryStart = 0; // entries must end before it
    std::vector<ArchivedEntry> entries;
    std::vector<char> copyBuffer;
};
