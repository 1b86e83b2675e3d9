// Writing new entries from the files on disk: local header, data, then the CRC and sizes.
#pragma once

#include "archivers/archive_output.h"
#include "archivers/archiver_result.h"
#include "archivers/zip_records.h"

#include <string>

#include <zlib.h>

#include <vector>

// Compresses files one after another, reusing its buffers and deflate state.
class EntryCompressor {
  public:
    explicit EntryCompressor(int level);
    ~EntryCompressor();
    EntryCompressor(const EntryCompressor&) = delete;
    EntryCompressor& operator=(const EntryCompressor&) = delete;

    // Streams the file at `fullPath` into `output` as the entry `record` describes (name,
    // method, times, attributes), in pieces of bounded size, and fills in its offset, CRC-32
    // and sizes.
    bool WriteFileEntry(const std::wstring& fullPath, uint64_t listedSize, ArchiveOutput& output,
                        zip::EntryRecord& record, Failure& failure);

  private:
    bool Deflate(unsigned char* data, size_t size, bool last, ArchiveOutput& output,
                 uint64_t& writtenBytes);

    int level;
    z_stream stream{};
    bool streamReady = false;
    std::vector<unsigned char> input;
    std::vector<unsigned char> packed;
};
// A folder's entry: a local header and no data.
bool WriteDirectoryEntry(ArchiveOutput& output, zip::EntryRecord& record, Failure& failure);
