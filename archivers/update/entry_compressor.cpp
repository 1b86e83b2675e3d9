// Compressing one file at a time, piece by piece as it is read.
#include "archivers/update/entry_compressor.h"

#include "archivers/common/archiver_texts.h"
#include "archivers/windows/handles.h"
#include "archivers/windows/source_file.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>

using namespace zip;

namespace {

// Each piece is deflated on its own, as the chunks of the pipeline are, after the bytes before
// it where the level refers back to them.
constexpr size_t kPieceSize = 1024 * 1024;
constexpr size_t kPrecedingRoom = DeflateEngine::kPrecedingBytes;
// How often a file being read is asked whether it changed, a multiple of the piece size.
constexpr uint64_t kMomentCheckBytes = 16 * 1024 * 1024;

} // namespace

EntryCompressor::EntryCompressor(int level) : level(level), engine(level) {}

EntryCompressor::~EntryCompressor() = default;

// Every piece read is a deflate stream of its own, left open for the next; the empty piece at
// the end of the file ends the entry's stream with a final block.
bool EntryCompressor::Deflate(unsigned char* data, size_t size, size_t preceding, bool last,
                              ArchiveOutput& output, uint64_t& writtenBytes) {
    size_t produced = engine.Deflate(data, size, preceding, last, packed, 0);
    if (!output.Write(packed.data(), produced))
        return false;
    writtenBytes += produced;
    return true;
}

bool EntryCompressor::WriteFileEntry(const std::wstring& fullPath, uint64_t listedSize,
                                     ArchiveOutput& output, EntryRecord& record, Failure& failure,
                                     int reads) {
    uint64_t start = output.Offset();
    for (int read = 0; read < reads; ++read) {
        bool changed = false;
        if (!WriteFileEntryOnce(fullPath, listedSize, output, record, changed, failure))
            return false;
        if (!changed)
            return true;
        if (!output.Rewind(start))
            return WriteFailed(output, failure);
    }
    return failure.Set(kResultSourceUnreadable, fullPath, kTextSourceChanged);
}

bool EntryCompressor::WriteFileEntryOnce(const std::wstring& fullPath, uint64_t listedSize,
                                         ArchiveOutput& output, EntryRecord& record, bool& changed,
                                         Failure& failure) {
    FileHandle source;
    if (!OpenSourceFile(fullPath, source, failure))
        return false;
    FileMoment opened, ended;
    if (!ReadFileMoment(source.Get(), fullPath, opened, failure))
        return false;

    bool zip64Sizes = listedSize >= kZip64LocalThreshold;
    record.localHeaderOffset = output.Offset();
    if (!output.Write(LocalHeaderBytes(record, zip64Sizes)))
        return WriteFailed(output, failure);

    bool deflated = record.method == kMethodDeflated;
    if (input.empty())
        input.resize(kPrecedingRoom + kPieceSize);
    // Each piece is read after room for the bytes before it, which the last piece leaves there.
    unsigned char* piece = input.data() + kPrecedingRoom;
    bool withPreceding = deflated && DeflateEngine::UsesPrecedingBytes(level);
    size_t preceding = 0;

    uint32_t crc = 0;
    uint64_t readBytes = 0, writtenBytes = 0;
    for (bool last = false; !last;) {
        DWORD got = 0;
        if (!ReadFile(source.Get(), piece, static_cast<DWORD>(kPieceSize), &got, nullptr))
            return failure.Set(kResultSourceUnreadable, fullPath, kTextCannotReadSource,
                               GetLastError());
        last = got == 0;
        crc = DataCrc32(crc, piece, got);
        readBytes += got;
        // Stopped as soon as the entry cannot hold it, not when the disk is full.
        if (!zip64Sizes && readBytes >= kZip64Marker32)
            return failure.Set(kResultSourceUnreadable, fullPath, kTextSourceGrew);
        bool written = deflated ? Deflate(piece, got, preceding, last, output, writtenBytes)
                                : output.Write(piece, got);
        if (!written)
            return WriteFailed(output, failure);
        if (withPreceding && got > 0) {
            preceding = std::min<size_t>(kPrecedingRoom, preceding + got);
            std::memmove(piece - preceding, piece + got - preceding, preceding);
        }
        if (!deflated)
            writtenBytes += got;
        // A file seen changing is not read to its end: what was written of it goes anyway.
        if (readBytes % kMomentCheckBytes == 0 && !last) {
            if (!ReadFileMoment(source.Get(), fullPath, ended, failure))
                return false;
            if (ended != opened) {
                changed = true;
                return true;
            }
        }
    }
    if (!ReadFileMoment(source.Get(), fullPath, ended, failure))
        return false;
    changed = ended != opened || readBytes < opened.size;
    return FinishFileEntry(fullPath, output, record, zip64Sizes, crc, readBytes, writtenBytes,
                           failure);
}

bool FinishFileEntry(const std::wstring& fullPath, ArchiveOutput& output, EntryRecord& record,
                     bool zip64Sizes, uint32_t crc, uint64_t readBytes, uint64_t writtenBytes,
                     Failure& failure) {
    if (!zip64Sizes && (readBytes >= kZip64Marker32 || writtenBytes >= kZip64Marker32))
        return failure.Set(kResultSourceUnreadable, fullPath, kTextSourceGrew);
    record.crc = crc;
    record.uncompressedSize = readBytes;
    record.compressedSize = writtenBytes;

    std::string fields;
    PutU32(fields, crc);
    PutU32(fields, zip64Sizes ? kZip64Marker32 : static_cast<uint32_t>(writtenBytes));
    PutU32(fields, zip64Sizes ? kZip64Marker32 : static_cast<uint32_t>(readBytes));
    if (!output.Patch(record.localHeaderOffset + kLocalCrcOffset, fields.data(), fields.size()))
        return WriteFailed(output, failure);
    if (zip64Sizes) {
        std::string wide;
        PutU64(wide, readBytes);
        PutU64(wide, writtenBytes);
        if (!output.Patch(record.localHeaderOffset + LocalZip64SizesOffset(record), wide.data(),
                          wide.size()))
            return WriteFailed(output, failure);
    }
    return true;
}
