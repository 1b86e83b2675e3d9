// Checking the data of an entry taken over from an existing archive: the one file that reaches
// the inflater for it.
#pragma once

#include "archivers/zip/zip_records.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

// What the check of an entry's data found.
enum class EntryFault {
    None,
    Unchecked,  // a method this writer cannot decompress, or encrypted: kept as it is
    BadData,    // the compressed data is not a whole deflate stream
    BadCrc,     // the data's CRC-32 is not the one recorded
    BadSize,    // the data is longer or shorter than recorded, packed or unpacked
    ReadFailed, // the archive could not be read
};

// What the central record (and, agreeing with it, the local header and any data descriptor)
// says of the entry's data.
struct EntryDataRecord {
    uint16_t method = 0;
    uint16_t flags = 0;
    uint32_t crc = 0;
    uint64_t compressedSize = 0;
    uint64_t uncompressedSize = 0;
};

// The part of a central record that the check reads.
inline EntryDataRecord DataRecordOf(const zip::EntryRecord& record) {
    return {record.method, record.flags, record.crc, record.compressedSize,
            record.uncompressedSize};
}

// Reads `size` bytes of the entry's compressed data from `offset` (relative to its start).
using EntryDataReader = std::function<bool(uint64_t offset, void* data, size_t size)>;

// Decompresses entries one after another, streaming, with buffers of a fixed size: memory
// stays bounded for entries of any size, and a stream that unpacks to more than its recorded
// size is stopped as soon as it passes it. One per thread.
class EntryChecker {
public:
    EntryChecker();
    ~EntryChecker();
    EntryChecker(const EntryChecker&) = delete;
    EntryChecker& operator=(const EntryChecker&) = delete;

    EntryFault Check(const EntryDataRecord& record, const EntryDataReader& read);

private:
    EntryFault CheckStored(const EntryDataRecord& record, const EntryDataReader& read);
    EntryFault CheckDeflated(const EntryDataRecord& record, const EntryDataReader& read);

    struct Inflater;
    std::unique_ptr<Inflater> inflater;
    std::vector<unsigned char> input;
    std::vector<unsigned char> output;
};
