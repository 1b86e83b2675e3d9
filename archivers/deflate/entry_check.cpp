// Checking kept entries with zlib's inflate and the engine's CRC-32.
#include "archivers/deflate/entry_check.h"

#include "archivers/deflate/deflate_engine.h"
#include "archivers/zip/zip_records.h"

#include <zlib.h>

#include <algorithm>
#include <new>

namespace {

using zip::kFlagEncrypted;
using zip::kMethodDeflated;
using zip::kMethodStored;

constexpr size_t kPieceSize = 256 * 1024;

} // namespace

struct EntryChecker::Inflater {
    z_stream stream{};
    bool ready = false;
    ~Inflater() {
        if (ready)
            inflateEnd(&stream);
    }
};

EntryChecker::EntryChecker() : inflater(std::make_unique<Inflater>()) {}

EntryChecker::~EntryChecker() = default;

EntryFault EntryChecker::Check(const EntryDataRecord& record, const EntryDataReader& read) {
    if (record.flags & kFlagEncrypted)
        return EntryFault::Unchecked;
    if (record.method != kMethodStored && record.method != kMethodDeflated)
        return EntryFault::Unchecked;
    if (input.empty()) {
        input.resize(kPieceSize);
        output.resize(kPieceSize);
    }
    return record.method == kMethodStored ? CheckStored(record, read) : CheckDeflated(record, read);
}

EntryFault EntryChecker::CheckStored(const EntryDataRecord& record, const EntryDataReader& read) {
    if (record.compressedSize != record.uncompressedSize)
        return EntryFault::BadSize;
    uint32_t crc = 0;
    for (uint64_t done = 0; done < record.compressedSize;) {
        size_t piece =
            static_cast<size_t>(std::min<uint64_t>(input.size(), record.compressedSize - done));
        if (!read(done, input.data(), piece))
            return EntryFault::ReadFailed;
        crc = DataCrc32(crc, input.data(), piece);
        done += piece;
    }
    return crc == record.crc ? EntryFault::None : EntryFault::BadCrc;
}

EntryFault EntryChecker::CheckDeflated(const EntryDataRecord& record, const EntryDataReader& read) {
    z_stream& stream = inflater->stream;
    if (!inflater->ready) {
        if (inflateInit2(&stream, -MAX_WBITS) != Z_OK)
            throw std::bad_alloc();
        inflater->ready = true;
    } else {
        inflateReset(&stream);
    }
    uint32_t crc = 0;
    uint64_t consumed = 0; // compressed bytes handed to inflate
    uint64_t unpacked = 0;
    stream.avail_in = 0;
    while (true) {
        if (stream.avail_in == 0 && consumed < record.compressedSize) {
            size_t piece = static_cast<size_t>(
                std::min<uint64_t>(input.size(), record.compressedSize - consumed));
            if (!read(consumed, input.data(), piece))
                return EntryFault::ReadFailed;
            stream.next_in = input.data();
            stream.avail_in = static_cast<uInt>(piece);
            consumed += piece;
        }
        stream.next_out = output.data();
        stream.avail_out = static_cast<uInt>(output.size());
        int status = inflate(&stream, Z_NO_FLUSH);
        size_t produced = output.size() - stream.avail_out;
        // A stream that would unpack to more than recorded is stopped where it passes it, so
        // a few bytes that claim to unpack to terabytes cost no more than the recorded size.
        if (produced > record.uncompressedSize - unpacked)
            return EntryFault::BadSize;
        unpacked += produced;
        crc = DataCrc32(crc, output.data(), produced);
        if (status == Z_STREAM_END)
            break;
        if (status == Z_MEM_ERROR)
            throw std::bad_alloc();
        if (status != Z_OK && status != Z_BUF_ERROR)
            return EntryFault::BadData;
        // Every recorded byte given and nothing more to come: the stream stops short.
        if (stream.avail_in == 0 && consumed == record.compressedSize && produced == 0)
            return EntryFault::BadData;
    }
    // The stream must end exactly where the recorded compressed size does.
    if (stream.avail_in != 0 || consumed != record.compressedSize ||
        unpacked != record.uncompressedSize)
        return EntryFault::BadSize;
    return crc == record.crc ? EntryFault::None : EntryFault::BadCrc;
}
