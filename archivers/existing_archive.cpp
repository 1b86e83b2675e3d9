// Reading an existing archive's central directory and copying its entries unchanged.
#include "archivers/existing_archive.h"

#include "archivers/archiver_texts.h"
#include "archivers/file_paths.h"
#include "archivers/name_encoding.h"

#include <zlib.h>

#include <algorithm>

using namespace zip;

namespace {

// Serves both as the directory read window and as the piece size for copying entries, so memory
// use doesn't grow with the archive.
constexpr size_t kWindowSize = 1 << 20;
// The end record stores its comment length in 16 bits, which limits how far from the end of the
// file the record can start.
constexpr size_t kMaxCommentSize = 0xffff;

// Tries the most explicit encoding first: the UTF-8 flag, then a Unicode path extra field, then
// code page 932. A flagged name that FromUtf8 refuses also falls through to the code page.
std::wstring DecodeName(const EntryRecord& record) {
    std::wstring name;
    if (record.flags & kFlagUtf8Name) {
        if (FromUtf8(record.name, name))
            return name;
    } else {
        std::string_view unicodePath;
        // The field holds a version byte, the CRC-32 of the stored name, then the UTF-8 name from
        // byte 5. A CRC that doesn't match means the stored name was changed after the field was
        // written, so the field is ignored.
        if (FindExtraField(record.extra, kExtraUnicodePath, unicodePath) &&
            unicodePath.size() >= 5 && unicodePath[0] == 1 &&
            GetU32(unicodePath.data() + 1) ==
                crc32(0, reinterpret_cast<const Bytef*>(record.name.data()),
                      static_cast<uInt>(record.name.size())) &&
            FromUtf8(unicodePath.substr(5), name))
            return name;
    }
    return FromCodePage932(record.name);
}

} // namespace

// All or nothing: a read that comes back short counts as a failure. The offset travels in the
// OVERLAPPED, so calls don't depend on where an earlier read left the file position. Offset
// 0x100000010, for example, splits into high part 1 and low part 0x10.
bool ExistingArchive::ReadAt(uint64_t offset, void* data, size_t size) {
    OVERLAPPED position{};
    position.Offset = static_cast<DWORD>(offset);
    position.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD read = 0;
    return ReadFile(file.Get(), data, static_cast<DWORD>(size), &read, &position) && read == size;
}

bool ExistingArchive::Bad(Failure& failure, const char* reason) {
    return failure.Set(kResultBadArchive, path, reason ? reason : kTextNotZipArchive);
}

bool ExistingArchive::Open(const std::wstring& archivePath, Failure& failure) {
    path = archivePath;
    // Until the handle is closed, others may read the archive but not write, rename or delete it.
    // It stays open after Open returns because CopyEntry reads from it.
    file = FileHandle(CreateFileW(ExtendedPath(path).c_str(), GENERIC_READ, FILE_SHARE_READ,
                                  nullptr, OPEN_EXISTING, FILE_FLAG_RANDOM_ACCESS, nullptr));
    if (!file.IsOpen())
        return failure.Set(kResultBadArchive, path, kTextCannotOpenArchive, GetLastError());
    LARGE_INTEGER size;
    if (!GetFileSizeEx(file.Get(), &size))
        return failure.Set(kResultBadArchive, path, kTextCannotOpenArchive, GetLastError());
    fileSize = static_cast<uint64_t>(size.QuadPart);

    uint64_t directoryOffset = 0, directorySize = 0, entryCount = 0;
    return ReadEnd(directoryOffset, directorySize, entryCount, failure) &&
           ReadDirectory(directoryOffset, directorySize, entryCount, failure);
}

bool ExistingArchive::ReadEnd(uint64_t& directoryOffset, uint64_t& directorySize,
                              uint64_t& entryCount, Failure& failure) {
    if (fileSize < kEndRecordSize)
        return Bad(failure);
    // Long enough for the end record, the longest comment and the Zip64 locator that sits directly
    // before the record, so one read covers them all. A smaller file is read whole.
    size_t tailSize = static_cast<size_t>(
        std::min<uint64_t>(fileSize, kEndRecordSize + kMaxCommentSize + kZip64LocatorSize));
    uint64_t tailStart = fileSize - tailSize;
    std::string tail(tailSize, '\0');
    if (!ReadAt(tailStart, tail.data(), tailSize))
        return failure.Set(kResultBadArchive, path, kTextCannotOpenArchive, GetLastError());

    // The last end record whose comment reaches exactly to the end of the file.
    size_t end = std::string::npos;
    // Starts at the last offset where a whole record fits and includes offset 0; decrementing
    // inside the test keeps the unsigned index from wrapping. With a 100-byte tail and a 10-byte
    // comment, the match is at 68, since 68 + 22 + 10 = 100.
    for (size_t at = tailSize - kEndRecordSize + 1; at-- > 0;) {
        if (GetU32(tail.data() + at) == kEndRecordSignature &&
            at + kEndRecordSize + GetU16(tail.data() + at + 20) == tailSize) {
            end = at;
            break;
        }
    }
    if (end == std::string::npos)
        return Bad(failure);
    const char* record = tail.data() + end;
    uint16_t disk = GetU16(record + 4), directoryDisk = GetU16(record + 6);
    entryCount = GetU16(record + 10);
    directorySize = GetU32(record + 12);
    directoryOffset = GetU32(record + 16);
    // Holds where the end records begin, not where the directory does. It is the upper limit for
    // the directory here and for copied entries in CopyEntry.
    directoryStart = tailStart + end;

    bool hasLocator = end >= kZip64LocatorSize &&
                      GetU32(tail.data() + end - kZip64LocatorSize) == kZip64LocatorSignature;
    if (hasLocator) {
        const char* locator = tail.data() + end - kZip64LocatorSize;
        uint64_t zip64EndOffset = GetU64(locator + 8);
        if (GetU32(locator + 4) != 0 || GetU32(locator + 16) != 1)
            return Bad(failure, kTextSpannedArchive);
        char zip64End[kZip64EndRecordSize];
        if (zip64EndOffset + kZip64EndRecordSize > directoryStart ||
            !ReadAt(zip64EndOffset, zip64End, sizeof zip64End) ||
            GetU32(zip64End) != kZip64EndRecordSignature)
            return Bad(failure);
        // Reduced to 0 or 1 because `disk` has 16 bits: a plain assignment would turn disk 0x10000
        // into 0 and let it pass as a single volume.
        disk = GetU32(zip64End + 16) == 0 ? 0 : 1;
        directoryDisk = GetU32(zip64End + 20) == 0 ? 0 : 1;
        entryCount = GetU64(zip64End + 32);
        directorySize = GetU64(zip64End + 40);
        directoryOffset = GetU64(zip64End + 48);
        // The Zip64 end record comes before the classic one, so the limit moves down to it.
        directoryStart = zip64EndOffset;
    } else if (entryCount == kZip64Marker16 || directorySize == kZip64Marker32 ||
               directoryOffset == kZip64Marker32) {
        // A marker says the real value is in a Zip64 record, and without a locator there is none
        // to read it from.
        return Bad(failure);
    }
    if (disk != 0 || directoryDisk != 0)
        return Bad(failure, kTextSpannedArchive);
    // The offset is compared first so that the subtraction can't wrap, and the sum of two values
    // from the file is never formed. With the limit at 1000 and an offset of 900, a size of 100
    // passes and 101 fails.
    if (directoryOffset > directoryStart || directorySize > directoryStart - directoryOffset)
        return Bad(failure);
    // Each record takes at least its fixed part, which bounds a count read from a damaged file.
    if (entryCount > directorySize / kCentralRecordSize)
        return Bad(failure);
    return true;
}

bool ExistingArchive::ReadDirectory(uint64_t directoryOffset, uint64_t directorySize,
                                    uint64_t entryCount, Failure& failure) {
    std::vector<char> window;
    uint64_t windowStart = directoryOffset;
    uint64_t position = directoryOffset;
    uint64_t directoryEnd = directoryOffset + directorySize;
    // Makes `size` bytes at `position` available in the window.
    auto need = [&](size_t size) -> const char* {
        if (position + size > directoryEnd)
            return nullptr;
        if (position < windowStart || position + size > windowStart + window.size()) {
            // Refilling from `position`, not from the old window's end, keeps a record that
            // straddles the boundary in one piece.
            size_t length = static_cast<size_t>(
                std::min<uint64_t>(std::max(kWindowSize, size), directoryEnd - position));
            window.resize(length);
            windowStart = position;
            if (!ReadAt(position, window.data(), length))
                return nullptr;
        }
        return window.data() + (position - windowStart);
    };

    entries.clear();
    // ReadEnd has limited the count by the directory's size, so a damaged count can't cause a huge
    // reservation.
    entries.reserve(static_cast<size_t>(entryCount));
    for (uint64_t i = 0; i < entryCount; ++i) {
        const char* fixed = need(kCentralRecordSize);
        if (!fixed || GetU32(fixed) != kCentralRecordSignature)
            return Bad(failure);
        ArchivedEntry entry;
        EntryRecord& record = entry.record;
        record.versionMadeBy = GetU16(fixed + 4);
        record.versionNeeded = GetU16(fixed + 6);
        record.flags = GetU16(fixed + 8);
        record.method = GetU16(fixed + 10);
        record.dosTime = GetU16(fixed + 12);
        record.dosDate = GetU16(fixed + 14);
        record.crc = GetU32(fixed + 16);
        record.compressedSize = GetU32(fixed + 20);
        record.uncompressedSize = GetU32(fixed + 24);
        size_t nameSize = GetU16(fixed + 28), extraSize = GetU16(fixed + 30),
               commentSize = GetU16(fixed + 32);
        uint32_t diskStart = GetU16(fixed + 34);
        record.internalAttributes = GetU16(fixed + 36);
        record.externalAttributes = GetU32(fixed + 38);
        record.localHeaderOffset = GetU32(fixed + 42);
        position += kCentralRecordSize;

        const char* variable = need(nameSize + extraSize + commentSize);
        if (!variable)
            return Bad(failure);
        record.name.assign(variable, nameSize);
        std::string extra(variable + nameSize, extraSize);
        record.comment.assign(variable + nameSize + extraSize, commentSize);
        position += nameSize + extraSize + commentSize;

        // The Zip64 field holds, in this order, just the values whose classic field overflowed.
        std::string_view zip64;
        bool hasZip64 = FindExtraField(extra, kExtraZip64, zip64);
        size_t at = 0;
        // Values that hold no marker take nothing from the field. If only the uncompressed size
        // and the offset overflowed, they are at bytes 0 and 8, so the order of the calls below
        // must stay as it is.
        auto takeWide = [&](uint64_t& value, uint64_t marker) {
            if (value != marker)
                return true;
            if (!hasZip64 || at + 8 > zip64.size())
                return false;
            value = GetU64(zip64.data() + at);
            at += 8;
            return true;
        };
        uint64_t wideDisk = diskStart;
        if (!takeWide(record.uncompressedSize, kZip64Marker32) ||
            !takeWide(record.compressedSize, kZip64Marker32) ||
            !takeWide(record.localHeaderOffset, kZip64Marker32))
            return Bad(failure);
        // The 4-byte disk number follows whichever wide values were present. If it is missing, the
        // marker stays in `wideDisk`, and the entry is refused as spanned.
        if (diskStart == kZip64Marker16 && hasZip64 && at + 4 <= zip64.size())
            wideDisk = GetU32(zip64.data() + at);
        if (wideDisk != 0)
            return Bad(failure, kTextSpannedArchive);
        if (record.localHeaderOffset + kLocalHeaderSize > directoryOffset)
            return Bad(failure);
        // The wide values now live in the record, and the old field could hold an offset that is
        // wrong once the entry is copied.
        record.extra = WithoutExtraField(extra, kExtraZip64);

        std::wstring name = DecodeName(record);
        // Done after decoding because the second byte of some code page 932 characters equals a
        // backslash. Only the lookup name changes; the record keeps its stored bytes.
        std::replace(name.begin(), name.end(), L'\\', L'/');
        entry.isDirectory = !name.empty() && name.back() == L'/';
        entry.key = CaseFoldedKey(name);
        std::string_view timestamp;
        // Bit 0 of the first byte says that a modification time follows in the next four bytes.
        if (FindExtraField(record.extra, kExtraExtendedTimestamp, timestamp) &&
            timestamp.size() >= 5 && (timestamp[0] & 1)) {
            entry.hasUnixTime = true;
            entry.unixTime = GetU32(timestamp.data() + 1);
        }
        entries.push_back(std::move(entry));
    }
    return true;
}

// Works out the entry's whole length before writing anything, so an entry rejected by these checks
// leaves no partial copy in the output.
bool ExistingArchive::CopyEntry(const ArchivedEntry& entry, EntryRecord& copied,
                                ArchiveOutput& output, Failure& failure) {
    const EntryRecord& record = entry.record;
    uint64_t start = record.localHeaderOffset;
    char header[kLocalHeaderSize];
    if (!ReadAt(start, header, sizeof header) || GetU32(header) != kLocalHeaderSignature)
        return Bad(failure);
    uint16_t flags = GetU16(header + 6);
    // Taken from the local header because its name and extra field may differ in length from the
    // central record's. The compressed size comes from the central record, since a local header
    // with a data descriptor may hold zero.
    size_t nameSize = GetU16(header + 26), extraSize = GetU16(header + 28);
    std::string variable(nameSize + extraSize, '\0');
    if (!ReadAt(start + kLocalHeaderSize, variable.data(), variable.size()))
        return Bad(failure);
    uint64_t length = kLocalHeaderSize + variable.size() + record.compressedSize;
    if (flags & kFlagDataDescriptor) {
        // The descriptor's sizes are 8 bytes wide when the local header carries a Zip64 field;
        // its signature is optional.
        std::string_view unused;
        bool wide =
            FindExtraField(std::string_view(variable).substr(nameSize), kExtraZip64, unused);
        char signature[4];
        if (!ReadAt(start + length, signature, sizeof signature))
            return Bad(failure);
        // Counts the CRC, the signature if there is one, and two sizes: 12 or 16 bytes in the
        // narrow form, 20 or 24 in the wide one.
        length += (GetU32(signature) == kDataDescriptorSignature ? 8 : 4) + (wide ? 16 : 8);
    }
    if (start + length > directoryStart)
        return Bad(failure);

    // Must be read before the first write, while the output still stands at the entry's start.
    copied.localHeaderOffset = output.Offset();
    copyBuffer.resize(kWindowSize);
    // An entry of 2.5 MiB goes over as pieces of 1, 1 and 0.5 MiB. A failed read is reported
    // against this archive, a failed write against the new one.
    for (uint64_t done = 0; done < length;) {
        size_t chunk = static_cast<size_t>(std::min<uint64_t>(copyBuffer.size(), length - done));
        if (!ReadAt(start + done, copyBuffer.data(), chunk))
            return failure.Set(kResultBadArchive, path, kTextCannotOpenArchive, GetLastError());
        if (!output.Write(copyBuffer.data(), chunk))
            return failure.Set(kResultWriteFailed, output.ArchivePath(), kTextCannotWriteArchive,
                               output.Error());
        done += chunk;
    }
    return true;
}
