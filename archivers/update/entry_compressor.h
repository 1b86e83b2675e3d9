// Writing new entries from the files on disk: local header, data, then the CRC and sizes.
#pragma once

#include "archivers/zip/archive_output.h"
#include "archivers/common/archiver_result.h"
#include "archivers/deflate/deflate_engine.h"
#include "archivers/zip/zip_records.h"

#include <string>
#include <vector>

// A file listed below this size gets classic 32-bit fields in its local header; deflate never
// grows data by anywhere near the margin, so only a file that grows while it is read can pass.
constexpr uint64_t kZip64LocalThreshold = 0xf0000000;

// Fills in a file entry's CRC and sizes, in `record` and in its local header already written.
bool FinishFileEntry(const std::wstring& fullPath, ArchiveOutput& output, zip::EntryRecord& record,
                     bool zip64Sizes, uint32_t crc, uint64_t readBytes, uint64_t writtenBytes,
                     Failure& failure);

// Compresses files one after another on the calling thread, reusing its buffers and deflate
// engine.
class EntryCompressor {
public:
    explicit EntryCompressor(int level);
    ~EntryCompressor();
    EntryCompressor(const EntryCompressor&) = delete;
    EntryCompressor& operator=(const EntryCompressor&) = delete;

    // Streams the file at `fullPath` into `output` as the entry `record` describes (name,
    // method, times, attributes), in pieces of bounded size, and fills in its offset, CRC-32
    // and sizes. A file that changes while it is read is written again from its start, up to
    // `reads` times in all, and then fails (kTextSourceChanged): the entry always holds the
    // file as it was at one moment.
    bool WriteFileEntry(const std::wstring& fullPath, uint64_t listedSize, ArchiveOutput& output,
                        zip::EntryRecord& record, Failure& failure, int reads = 2);

private:
    bool WriteFileEntryOnce(const std::wstring& fullPath, uint64_t listedSize,
                            ArchiveOutput& output, zip::EntryRecord& record, bool& changed,
                            Failure& failure);
    bool Deflate(unsigned char* data, size_t size, size_t preceding, bool last,
                 ArchiveOutput& output, uint64_t& writtenBytes);

    int level;
    DeflateEngine engine;
    std::vector<unsigned char> input;
    std::vector<unsigned char> packed;
};
