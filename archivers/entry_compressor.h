// Writing new entries from the files on disk: local header, data, then the CRC and sizes.
#pragma once

#include "archivers/archive_output.h"
#include "archivers/archiver_result.h"
#include "archivers/zip_records.h"

#include <string>

// Streams the file at `fullPath` into `output` as the entry `record` describes (name, method,
// times, attributes), in pieces of bounded size, and fills in its offset, CRC-32 and sizes.
bool WriteFileEntry(const std::wstring& fullPath, uint64_t listedSize, int level,
                    ArchiveOutput& output, zip::EntryRecord& record, Failure& failure);
// A folder's entry: a local header and no data.
bool WriteDirectoryEntry(ArchiveOutput& output, zip::EntryRecord& record, Failure& failure);
