// Reading an existing archive's central directory and copying its entries unchanged. The file
// may be damaged or crafted: every size, offset and count is checked by subtraction against
// bounds already known to lie inside it.
#include "archivers/zip/existing_archive.h"

#include "archivers/common/archiver_texts.h"
#include "archivers/zip/name_encoding.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>

using namespace zip;

namespace {

constexpr size_t kWindowSize = 1 << 20;
constexpr size_t kMaxCommentSize = 0xffff;
// The classic end record holds the count modulo 65,536; writers that skip Zip64 leave it so.
constexpr uint64_t kClassicCountModulus = 0x10000;
// Read with the fixed part of a local header, so that most need a single read.
constexpr size_t kLocalExtraGuess = 512;
// What a data descriptor gains in its wide (Zip64) form.
constexpr uint32_t kDescriptorWidening = 8;

bool HasHighBytes(std::string_view bytes) {
    return std::any_of(bytes.begin(), bytes.end(),
                       [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
}

// The name as its writer meant it. Without bit 11 or a Unicode Path field, the bytes are in
// the writer's code page: Windows writers use the ANSI one (932 for the archives this tool
// meets), while writers on Unix and macOS store the system's UTF-8 as it is, and readers
// take valid UTF-8 from them so.
std::wstring DecodeName(const EntryRecord& record) {
    std::wstring name;
    if (record.flags & kFlagUtf8Name) {
        if (FromUtf8(record.name, name))
            return name;
    } else {
        std::string_view unicodePath;
        if (FindExtraField(record.extra, kExtraUnicodePath, unicodePath) &&
            unicodePath.size() >= 5 && unicodePath[0] == 1 &&
            GetU32(unicodePath.data() + 1) ==
                crc32(0, reinterpret_cast<const Bytef*>(record.name.data()),
                      static_cast<uInt>(record.name.size())) &&
            FromUtf8(unicodePath.substr(5), name))
            return name;
        unsigned system = record.versionMadeBy >> 8;
        if ((system == kSystemUnix || system == kSystemMacOs) && HasHighBytes(record.name) &&
            FromUtf8(record.name, name))
            return name;
    }
    return FromCodePage932(record.name);
}

bool HasUnicodePath(std::string_view extra) {
    std::string_view field;
    return FindExtraField(extra, kExtraUnicodePath, field);
}

template <typename Char> bool IsSeparator(Char c) {
    return c == Char('/') || c == Char('\\');
}

// True for a name that an extracting tool could take outside the folder it extracts into: an
// absolute path, a server, a drive, a ".." component, or a NUL that ends the name early for
// some readers. A component of dots and spaces only is ".." to the Windows path clean-up when
// it holds two dots or more ("...", ".. ").
template <typename Char> bool IsUnsafeName(std::basic_string_view<Char> name) {
    if (name.find(Char(0)) != name.npos)
        return true;
    if (!name.empty() && IsSeparator(name[0]))
        return true;
    if (name.size() >= 2 && name[1] == Char(':'))
        return true;
    size_t dots = 0;
    bool onlyDots = true;
    for (size_t at = 0; at <= name.size(); ++at) {
        if (at == name.size() || IsSeparator(name[at])) {
            if (onlyDots && dots >= 2)
                return true;
            dots = 0;
            onlyDots = true;
        } else if (name[at] == Char('.')) {
            ++dots;
        } else if (name[at] != Char(' ')) {
            onlyDots = false;
        }
    }
    return false;
}

// Every form a reader might see the name in: its bytes (as a reader that ignores the code page
// does), its decoded form, and the Unicode Path field whatever its CRC says.
bool HasUnsafeName(const EntryRecord& record, const std::wstring& decoded) {
    if (IsUnsafeName(std::string_view(record.name)) || IsUnsafeName(std::wstring_view(decoded)))
        return true;
    std::string_view unicodePath;
    return FindExtraField(record.extra, kExtraUnicodePath, unicodePath) &&
           unicodePath.size() >= 5 && IsUnsafeName(unicodePath.substr(5));
}

// Takes the next 8-byte value of a Zip64 field for a classic field that holds the marker; the
// field holds, in order, just the values whose classic field overflowed.
bool TakeWide(std::string_view zip64, bool hasZip64, size_t& at, uint64_t& value) {
    if (value != kZip64Marker32)
        return true;
    if (!hasZip64 || zip64.size() - std::min(zip64.size(), at) < 8)
        return false;
    value = GetU64(zip64.data() + at);
    at += 8;
    return true;
}

} // namespace

std::wstring DecodedEntryName(const EntryRecord& record) {
    std::wstring name = DecodeName(record);
    std::replace(name.begin(), name.end(), L'\\', L'/');
    return name;
}

bool ExistingArchive::ReadAt(uint64_t offset, void* data, size_t size) {
    return source->ReadAt(offset, data, size);
}

bool ExistingArchive::Bad(Failure& failure, const char* reason) {
    return failure.Set(kResultBadArchive, path, reason ? reason : kTextNotZipArchive);
}

bool ExistingArchive::Open(ArchiveSource& archiveSource, const std::wstring& archivePath,
                           Failure& failure) {
    source = &archiveSource;
    path = archivePath;
    fileSize = source->Size();

    uint64_t entryCount = 0;
    bool wideCount = false;
    if (!ReadEnd(entryCount, wideCount, failure) ||
        !ReadDirectory(entryCount, wideCount, failure)) {
        // An archive whose central directory is encrypted says so in its local headers' flags,
        // whose other values it masks: that is why the directory could not be read.
        char first[kLocalHeaderSize];
        if (failure.result == kResultBadArchive && fileSize >= sizeof first &&
            ReadAt(0, first, sizeof first) && GetU32(first) == kLocalHeaderSignature &&
            (GetU16(first + 6) & kFlagEncryptedDirectory))
            failure.reason = kTextEncryptedDirectory;
        return false;
    }
    // Bytes before the first entry (a self-extracting stub, say) would not pass into the new
    // archive, which holds only the entries.
    if (firstEntry != 0)
        return Bad(failure, kTextBytesBeforeArchive);
    return true;
}

bool ExistingArchive::ReadBack(ArchiveSource& written, const std::wstring& writtenPath,
                               uint64_t entryCount, Failure& failure) {
    keepEntries = false;
    if (!Open(written, writtenPath, failure))
        return false;
    if (foundEntries != entryCount)
        return Bad(failure, kTextEntryCountMismatch);
    return true;
}

// Refuses the archive when its tail holds another end record that a reader scanning from the
// end could take for the archive's, besides the one at `end` (whose comment reaches exactly to
// the end of the file, and holds no end record signature): one whose own comment reaches
// exactly to the end of the file, holding the record at `end` in it, or one that ends a
// directory of its own, lying just after it (or, in the Zip64 form, its locator pointing just
// before).
bool ExistingArchive::RefuseOtherEnds(const std::string& tail, uint64_t tailStart, size_t end,
                                      Failure& failure) {
    for (size_t at = end; at-- > 0;) {
        if (GetU32(tail.data() + at) != kEndRecordSignature)
            continue;
        const char* other = tail.data() + at; // wholly inside the tail: at + 22 <= end + 21
        uint64_t otherStart = tailStart + at;
        bool reachesEnd = GetU16(other + 20) == tail.size() - kEndRecordSize - at;
        uint64_t size = GetU32(other + 12), offset = GetU32(other + 16);
        bool endsDirectory =
            size != kZip64Marker32 && offset != kZip64Marker32 && offset + size == otherStart;
        bool endsZip64 = at >= kZip64LocatorSize &&
                         GetU32(other - kZip64LocatorSize) == kZip64LocatorSignature &&
                         otherStart >= kZip64LocatorSize + kZip64EndRecordSize &&
                         GetU64(other - kZip64LocatorSize + 8) ==
                             otherStart - kZip64LocatorSize - kZip64EndRecordSize;
        if (reachesEnd || endsDirectory || endsZip64)
            return Bad(failure, kTextAmbiguousArchive);
    }
    return true;
}

// Whether the file starts as an archive does: with its first entry's local header, or, when it
// has none, its end records.
bool ExistingArchive::StartsWithRecord() {
    char signature[4];
    if (fileSize < sizeof signature || !ReadAt(0, signature, sizeof signature))
        return false;
    uint32_t first = GetU32(signature);
    return first == kLocalHeaderSignature || first == kEndRecordSignature ||
           first == kZip64EndRecordSignature;
}

// No end record's comment reaches exactly to the end of the file. When the last end record
// whose comment fits ends a directory, the archive is whole and followed by other bytes; the
// new archive would not carry them on, nor those before it when the file does not start with
// the archive. So too when the directory lies just before the end record but its offset
// counts from where the archive starts, after bytes put before an archive written without
// them, as readers that look for the directory there take it.
bool ExistingArchive::RefuseTrailingBytes(const std::string& tail, uint64_t tailStart,
                                          Failure& failure) {
    for (size_t at = tail.size() - kEndRecordSize + 1; at-- > 0;) {
        const char* record = tail.data() + at;
        if (GetU32(record) != kEndRecordSignature ||
            GetU16(record + 20) > tail.size() - kEndRecordSize - at)
            continue;
        uint64_t recordStart = tailStart + at;
        uint64_t size = GetU32(record + 12), offset = GetU32(record + 16);
        bool marked = size == kZip64Marker32 || offset == kZip64Marker32;
        bool endsDirectory = !marked && offset + size == recordStart;
        bool zip64 =
            at >= kZip64LocatorSize && GetU32(record - kZip64LocatorSize) == kZip64LocatorSignature;
        if (endsDirectory || zip64)
            return Bad(failure,
                       StartsWithRecord() ? kTextBytesAfterArchive : kTextBytesAroundArchive);
        char signature[4];
        bool movedDirectory = !marked && size >= sizeof signature && size <= recordStart &&
                              offset < recordStart - size &&
                              ReadAt(recordStart - size, signature, sizeof signature) &&
                              GetU32(signature) == kCentralRecordSignature;
        return Bad(failure, movedDirectory ? kTextBytesAroundArchive : kTextNotZipArchive);
    }
    return Bad(failure);
}

bool ExistingArchive::ReadEnd(uint64_t& entryCount, bool& wideCount, Failure& failure) {
    if (fileSize < kEndRecordSize)
        return Bad(failure);
    size_t tailSize = static_cast<size_t>(
        std::min<uint64_t>(fileSize, kEndRecordSize + kMaxCommentSize + kZip64LocatorSize));
    uint64_t tailStart = fileSize - tailSize;
    std::string tail(tailSize, '\0');
    if (!ReadAt(tailStart, tail.data(), tailSize))
        return failure.Set(kResultBadArchive, path, kTextCannotOpenArchive, source->Error());

    // The last end record whose comment reaches exactly to the end of the file.
    size_t end = std::string::npos;
    for (size_t at = tailSize - kEndRecordSize + 1; at-- > 0;) {
        if (GetU32(tail.data() + at) == kEndRecordSignature &&
            GetU16(tail.data() + at + 20) == tailSize - kEndRecordSize - at) {
            end = at;
            break;
        }
    }
    if (end == std::string::npos)
        return RefuseTrailingBytes(tail, tailStart, failure);
    // Readers that take the last signature, whatever its comment length says, would read one
    // inside the comment.
    if (tail.find(std::string_view("PK\5\6", 4), end + 1) != std::string::npos)
        return Bad(failure, kTextAmbiguousArchive);
    if (!RefuseOtherEnds(tail, tailStart, end, failure))
        return false;
    const char* record = tail.data() + end;
    uint16_t disk = GetU16(record + 4), directoryDisk = GetU16(record + 6);
    if (GetU16(record + 8) != GetU16(record + 10))
        return Bad(failure, kTextSpannedArchive);
    entryCount = GetU16(record + 10);
    directorySize = GetU32(record + 12);
    directoryOffset = GetU32(record + 16);
    comment = tail.substr(end + kEndRecordSize);
    wideCount = false;
    uint64_t endRecordsStart = tailStart + end; // the directory ends at or before it

    bool hasLocator = end >= kZip64LocatorSize &&
                      GetU32(tail.data() + end - kZip64LocatorSize) == kZip64LocatorSignature;
    if (hasLocator) {
        const char* locator = tail.data() + end - kZip64LocatorSize;
        uint64_t locatorStart = endRecordsStart - kZip64LocatorSize;
        uint64_t zip64EndOffset = GetU64(locator + 8);
        if (GetU32(locator + 4) != 0 || GetU32(locator + 16) != 1)
            return Bad(failure, kTextSpannedArchive);
        char zip64End[kZip64EndRecordSize];
        if (zip64EndOffset > locatorStart || locatorStart - zip64EndOffset < kZip64EndRecordSize ||
            !ReadAt(zip64EndOffset, zip64End, sizeof zip64End) ||
            GetU32(zip64End) != kZip64EndRecordSignature) {
            // The Zip64 end record just before the locator, where readers that count offsets
            // from the archive's own start look: bytes were put before an archive written
            // without them.
            char signature[4];
            if (locatorStart >= kZip64EndRecordSize &&
                zip64EndOffset < locatorStart - kZip64EndRecordSize &&
                ReadAt(locatorStart - kZip64EndRecordSize, signature, sizeof signature) &&
                GetU32(signature) == kZip64EndRecordSignature)
                return Bad(failure, kTextBytesBeforeArchive);
            return Bad(failure);
        }
        // The form of the record that an encrypted directory comes with: more than the fixed
        // fields, and the version that introduced it.
        if ((GetU16(zip64End + 14) & 0xff) >= kVersionEncryptedDirectory &&
            GetU64(zip64End + 4) > kZip64EndRecordSize - 12)
            return Bad(failure, kTextEncryptedDirectory);
        // Some readers look for the Zip64 end record just before the locator rather than where
        // the locator says, and skip nothing between: both must be the one place.
        if (locatorStart - zip64EndOffset != kZip64EndRecordSize ||
            GetU64(zip64End + 4) != kZip64EndRecordSize - 12)
            return Bad(failure, kTextAmbiguousArchive);
        disk = GetU32(zip64End + 16) == 0 ? 0 : 1;
        directoryDisk = GetU32(zip64End + 20) == 0 ? 0 : 1;
        uint64_t wideCountOnDisk = GetU64(zip64End + 24);
        uint64_t wideEntryCount = GetU64(zip64End + 32);
        uint64_t wideSize = GetU64(zip64End + 40);
        uint64_t wideOffset = GetU64(zip64End + 48);
        if (wideCountOnDisk != wideEntryCount)
            return Bad(failure, kTextSpannedArchive);
        // A classic field holds its marker or the same value: readers that never look at the
        // Zip64 record must find the same directory.
        if ((entryCount != kZip64Marker16 && entryCount != wideEntryCount) ||
            (directorySize != kZip64Marker32 && directorySize != wideSize) ||
            (directoryOffset != kZip64Marker32 && directoryOffset != wideOffset))
            return Bad(failure, kTextAmbiguousArchive);
        entryCount = wideEntryCount;
        directorySize = wideSize;
        directoryOffset = wideOffset;
        wideCount = true;
        endRecordsStart = zip64EndOffset;
    } else if (entryCount == kZip64Marker16 || directorySize == kZip64Marker32 ||
               directoryOffset == kZip64Marker32) {
        return Bad(failure);
    }
    if (disk != 0 || directoryDisk != 0)
        return Bad(failure, kTextSpannedArchive);
    if (directoryOffset > endRecordsStart || directorySize > endRecordsStart - directoryOffset)
        return Bad(failure);
    // Bytes between the directory and the end records could be another directory, and some
    // readers take them for data before the archive, moving every offset.
    if (directorySize != endRecordsStart - directoryOffset) {
        // A directory just before the end records, where readers that count offsets from the
        // archive's own start look: bytes were put before an archive written without them.
        char signature[4];
        if (directorySize >= sizeof signature &&
            ReadAt(endRecordsStart - directorySize, signature, sizeof signature) &&
            GetU32(signature) == kCentralRecordSignature)
            return Bad(failure, kTextBytesBeforeArchive);
        return Bad(failure, kTextAmbiguousArchive);
    }
    // Each record takes at least its fixed part, which bounds a count read from a damaged file.
    if (entryCount > directorySize / kCentralRecordSize)
        return Bad(failure, kTextEntryCountMismatch);
    return true;
}

bool ExistingArchive::ReadDirectory(uint64_t entryCount, bool wideCount, Failure& failure) {
    std::vector<char> window;
    uint64_t windowStart = directoryOffset;
    uint64_t position = directoryOffset;
    uint64_t directoryEnd = directoryOffset + directorySize;
    // Makes `size` bytes at `position` available in the window; null when they pass the end of
    // the directory or cannot be read.
    auto need = [&](size_t size) -> const char* {
        if (size > directoryEnd - position)
            return nullptr;
        if (position < windowStart || position - windowStart > window.size() ||
            size > window.size() - (position - windowStart)) {
            size_t length = static_cast<size_t>(
                std::min<uint64_t>(std::max(kWindowSize, size), directoryEnd - position));
            window.resize(length);
            windowStart = position;
            if (!ReadAt(position, window.data(), length))
                return nullptr;
        }
        return window.data() + (position - windowStart);
    };

    // Every record the directory holds is read, whatever the count says; the count is checked
    // against them afterwards, and nothing is reserved from it.
    entries.clear();
    foundEntries = 0;
    firstEntry = directoryOffset;
    while (position < directoryEnd) {
        const char* at = need(kCentralRecordSize);
        if (!at || GetU32(at) != kCentralRecordSignature)
            return Bad(failure);
        char fixed[kCentralRecordSize];
        std::memcpy(fixed, at, sizeof fixed);
        position += kCentralRecordSize;
        size_t variableSize = size_t{GetU16(fixed + 28)} + GetU16(fixed + 30) + GetU16(fixed + 32);
        const char* variable = need(variableSize);
        if (!variable)
            return Bad(failure);
        ArchivedEntry entry;
        if (!ReadRecord(fixed, std::string_view(variable, variableSize), entry, failure))
            return false;
        position += variableSize;
        ++foundEntries;
        firstEntry = std::min(firstEntry, entry.record.localHeaderOffset);
        if (keepEntries)
            entries.push_back(std::move(entry));
    }
    entries.shrink_to_fit(); // held through the whole update
    uint64_t found = foundEntries;
    bool agrees = wideCount
                      ? found == entryCount
                      : found >= entryCount && (found - entryCount) % kClassicCountModulus == 0;
    if (!agrees)
        return Bad(failure, kTextEntryCountMismatch);
    return true;
}

bool ExistingArchive::ReadRecord(const char* fixed, std::string_view variable, ArchivedEntry& entry,
                                 Failure& failure) {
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
    size_t nameSize = GetU16(fixed + 28), extraSize = GetU16(fixed + 30);
    uint32_t diskStart = GetU16(fixed + 34);
    record.internalAttributes = GetU16(fixed + 36);
    record.externalAttributes = GetU32(fixed + 38);
    record.localHeaderOffset = GetU32(fixed + 42);
    record.name.assign(variable.substr(0, nameSize));
    std::string_view extra = variable.substr(nameSize, extraSize);
    record.comment.assign(variable.substr(nameSize + extraSize));

    if (record.flags & kFlagEncryptedDirectory)
        return Bad(failure, kTextEncryptedDirectory);
    if ((record.versionNeeded & 0xff) > kMaxVersionNeeded)
        return Bad(failure, kTextUnknownVersion);
    if ((record.flags & kFlagPatchedData) ||
        ((record.flags & kFlagStrongEncryption) && !(record.flags & kFlagEncrypted)))
        entry.malformed = kTextMalformedEntryFlags;
    if (!IsWellFormedExtra(extra))
        return Bad(failure, kTextMalformedExtraField);
    std::string_view zip64;
    bool hasZip64 = FindExtraField(extra, kExtraZip64, zip64);
    size_t at = 0;
    if (!TakeWide(zip64, hasZip64, at, record.uncompressedSize) ||
        !TakeWide(zip64, hasZip64, at, record.compressedSize) ||
        !TakeWide(zip64, hasZip64, at, record.localHeaderOffset))
        return Bad(failure);
    uint64_t wideDisk = diskStart;
    if (diskStart == kZip64Marker16 && hasZip64 && zip64.size() - at >= 4) {
        wideDisk = GetU32(zip64.data() + at);
        at += 4;
    }
    // Exactly the values the markers call for: readers differ on what more would mean.
    if (hasZip64 && zip64.size() != at)
        return Bad(failure, kTextMalformedExtraField);
    if (wideDisk != 0)
        return Bad(failure, kTextSpannedArchive);
    if (record.localHeaderOffset > directoryOffset ||
        directoryOffset - record.localHeaderOffset < kLocalHeaderSize)
        return Bad(failure);
    record.extra = WithoutExtraField(extra, kExtraZip64);

    std::wstring utf8Name;
    if ((record.flags & kFlagUtf8Name) && !FromUtf8(record.name, utf8Name))
        return Bad(failure, kTextInvalidUtf8Name);
    std::wstring name = DecodeName(record);
    if (HasUnsafeName(record, name))
        return Bad(failure, kTextUnsafeEntryName);
    std::replace(name.begin(), name.end(), L'\\', L'/');
    entry.isDirectory = !name.empty() && name.back() == L'/';
    std::string_view timestamp;
    if (FindExtraField(record.extra, kExtraExtendedTimestamp, timestamp) && timestamp.size() >= 5 &&
        (timestamp[0] & 1)) {
        entry.hasUnixTime = true;
        entry.unixTime = GetU32(timestamp.data() + 1);
    }
    uint64_t ntfsTime;
    if (FindNtfsModificationTime(record.extra, ntfsTime)) {
        entry.hasNtfsTime = true;
        entry.ntfsTime = ntfsTime;
    }
    return true;
}

// Finds where the entry's bytes end, from its local header, which must tell the same story as
// its central record: readers that stream the archive go by the local header alone.
bool ExistingArchive::Measure(ArchivedEntry& entry, Failure& failure) {
    const EntryRecord& record = entry.record;
    uint64_t start = record.localHeaderOffset;
    uint64_t room = directoryOffset - start; // at least a fixed header, as ReadRecord checked
    std::string header(static_cast<size_t>(std::min<uint64_t>(
                           room, kLocalHeaderSize + record.name.size() + kLocalExtraGuess)),
                       '\0');
    if (!ReadAt(start, header.data(), header.size()))
        return Bad(failure);
    if (GetU32(header.data()) != kLocalHeaderSignature)
        return Bad(failure, kTextLocalHeaderMismatch);
    if ((GetU16(header.data() + 4) & 0xff) > kMaxVersionNeeded)
        return Bad(failure, kTextUnknownVersion);
    uint16_t flags = GetU16(header.data() + 6);
    // Readers that go by the local header take its flags; only the data descriptor's may
    // differ, the header's CRC and sizes then checked against the record below.
    if ((flags ^ record.flags) & ~kFlagDataDescriptor) {
        entry.malformed = kTextLocalHeaderMismatch;
        return true;
    }
    uint16_t method = GetU16(header.data() + 8);
    uint32_t crc = GetU32(header.data() + 14);
    uint64_t compressedSize = GetU32(header.data() + 18);
    uint64_t uncompressedSize = GetU32(header.data() + 22);
    size_t nameSize = GetU16(header.data() + 26), extraSize = GetU16(header.data() + 28);
    size_t headerSize = kLocalHeaderSize + nameSize + extraSize;
    if (headerSize > room)
        return Bad(failure);
    if (header.size() < headerSize) {
        size_t had = header.size();
        header.resize(headerSize);
        if (!ReadAt(start + had, header.data() + had, headerSize - had))
            return Bad(failure);
    }
    std::string_view local(header.data(), headerSize);
    if (local.substr(kLocalHeaderSize, nameSize) != record.name || method != record.method)
        return Bad(failure, kTextLocalHeaderMismatch);
    // The local header is copied as it is, so its extra area must be one every reader takes
    // the same way, as the central record's is.
    if (!IsWellFormedExtra(local.substr(kLocalHeaderSize + nameSize)))
        return Bad(failure, kTextMalformedExtraField);
    // The name as a reader going by the local header decodes it must be the central record's
    // too.
    std::string_view localUnicodePath, unicodePath;
    bool localHasUnicodePath = FindExtraField(local.substr(kLocalHeaderSize + nameSize),
                                              kExtraUnicodePath, localUnicodePath);
    if (localHasUnicodePath && (!FindExtraField(record.extra, kExtraUnicodePath, unicodePath) ||
                                localUnicodePath != unicodePath))
        return Bad(failure, kTextLocalHeaderMismatch);
    std::string_view zip64;
    bool hasZip64 = FindExtraField(local.substr(kLocalHeaderSize + nameSize), kExtraZip64, zip64);
    bool hasDescriptor = (flags & kFlagDataDescriptor) != 0;
    if (!hasDescriptor) {
        // A local Zip64 field holds both sizes, whichever of them overflowed.
        bool bothSizes = hasZip64 && zip64.size() >= 16;
        if (bothSizes && uncompressedSize == kZip64Marker32)
            uncompressedSize = GetU64(zip64.data());
        if (bothSizes && compressedSize == kZip64Marker32)
            compressedSize = GetU64(zip64.data() + 8);
        if (compressedSize == kZip64Marker32 || uncompressedSize == kZip64Marker32 ||
            crc != record.crc || compressedSize != record.compressedSize ||
            uncompressedSize != record.uncompressedSize)
            return Bad(failure, kTextLocalHeaderMismatch);
    } else {
        // With a data descriptor the header's values may be left zero (or the Zip64 marker),
        // but a reader that goes by the header must find none that differ from the record.
        auto agrees = [](uint64_t local, uint64_t central) {
            return local == 0 || local == kZip64Marker32 || local == central;
        };
        if ((crc != 0 && crc != record.crc) || !agrees(compressedSize, record.compressedSize) ||
            !agrees(uncompressedSize, record.uncompressedSize))
            return Bad(failure, kTextLocalHeaderMismatch);
    }
    if (record.compressedSize > room - headerSize)
        return Bad(failure);
    uint64_t length = headerSize + record.compressedSize;
    entry.dataOffset = start + headerSize;
    entry.headerSize = static_cast<uint32_t>(headerSize);

    if (hasDescriptor) {
        // The descriptor's signature is optional, and its sizes are 8 bytes wide after a Zip64
        // local header (by most writers): the form whose values agree with the central record
        // is the one written.
        char descriptor[24] = {};
        size_t available =
            static_cast<size_t>(std::min<uint64_t>(sizeof descriptor, room - length));
        if (!ReadAt(start + length, descriptor, available))
            return Bad(failure);
        const bool forms[4][2] = {
            {true, hasZip64}, {true, !hasZip64}, {false, hasZip64}, {false, !hasZip64}};
        size_t taken = 0;
        bool wideTaken = false;
        for (const auto& form : forms) {
            bool signature = form[0], wide = form[1];
            size_t at = signature ? 4 : 0;
            size_t size = at + (wide ? 20 : 12);
            if (size > available || (signature && GetU32(descriptor) != kDataDescriptorSignature))
                continue;
            uint64_t packed = wide ? GetU64(descriptor + at + 4) : GetU32(descriptor + at + 4);
            uint64_t unpacked = wide ? GetU64(descriptor + at + 12) : GetU32(descriptor + at + 8);
            if (GetU32(descriptor + at) == record.crc && packed == record.compressedSize &&
                unpacked == record.uncompressedSize) {
                taken = size;
                wideTaken = wide;
                break;
            }
        }
        if (taken == 0)
            return Bad(failure, kTextLocalHeaderMismatch);
        length += taken;
        // Readers that go through the entries in order, by their local headers (Java's
        // ZipInputStream, bsdtar from a pipe), must find the next local header right after the
        // descriptor, while UnZip 6.0 reads the descriptor of an entry with bit 3 in the width
        // the last extra area it read suggests (see below) and takes the bytes it read past it
        // for the next entry's overlapping start. The copy of the entry holds its data byte for
        // byte under a local header that gives the CRC and sizes itself, with no descriptor,
        // which every reader takes the same way. An encrypted entry keeps its bit 3: the check
        // byte of its encryption header is the time's with the bit, the CRC's without.
        size_t extraKept = extraSize - (hasZip64 ? 4 + zip64.size() : 0);
        bool wideSizes =
            record.compressedSize >= kZip64Marker32 || record.uncompressedSize >= kZip64Marker32;
        entry.dropsDescriptor =
            !(flags & kFlagEncrypted) && extraKept + (wideSizes ? 20 : 0) <= 0xffff;
        // Some readers (Info-ZIP's UnZip 6.0) take a descriptor for the wide form whenever the
        // last extra area they read held a Unicode Path field, even another entry's, and then
        // read 8 bytes on, into the next entry, which they take for overlapping data. Zeros
        // after the entry give them those 8 bytes; only an entry whose own local extra area
        // cannot clear that state (empty, or holding the field itself) needs them, and only
        // in an archive that holds the field (see PlanPadding).
        if (!entry.dropsDescriptor && !wideTaken && (extraSize == 0 || localHasUnicodePath))
            entry.paddingAfter = kDescriptorWidening;
    }
    if (localHasUnicodePath)
        keptUnicodePaths = true;
    entry.length = length;
    return true;
}

bool ExistingArchive::CheckKept(const std::vector<size_t>& kept, Failure& failure) {
    std::vector<const ArchivedEntry*> extents;
    extents.reserve(kept.size());
    for (size_t index : kept) {
        if (!Measure(entries[index], failure))
            return false;
        if (!entries[index].malformed)
            extents.push_back(&entries[index]);
    }
    // Two records naming the same bytes, or one entry's bytes inside another's, would copy
    // one file's data under two names or a header that is not one.
    std::sort(extents.begin(), extents.end(), [](const ArchivedEntry* a, const ArchivedEntry* b) {
        return a->record.localHeaderOffset < b->record.localHeaderOffset;
    });
    for (size_t i = 1; i < extents.size(); ++i) {
        const ArchivedEntry& before = *extents[i - 1];
        if (extents[i]->record.localHeaderOffset - before.record.localHeaderOffset < before.length)
            return Bad(failure, kTextEntriesOverlap);
    }
    return true;
}

void ExistingArchive::PlanPadding(const std::vector<EntryRecord>& written) {
    auto hasField = [](const EntryRecord& record) {
        return !(record.flags & kFlagUtf8Name) && HasUnicodePath(record.extra);
    };
    // Kept entries are those CheckKept measured.
    bool unicodePaths =
        keptUnicodePaths || std::any_of(written.begin(), written.end(), hasField) ||
        std::any_of(entries.begin(), entries.end(), [&](const ArchivedEntry& entry) {
            return entry.length != 0 && hasField(entry.record);
        });
    if (unicodePaths)
        return;
    for (ArchivedEntry& entry : entries)
        entry.paddingAfter = 0;
}

bool ExistingArchive::CopyEntry(const ArchivedEntry& entry, EntryRecord& copied,
                                ArchiveOutput& output, Failure& failure) {
    // CheckKept measured every entry that is copied; one it did not is never copied blind.
    if (entry.length == 0)
        return Bad(failure);
    uint64_t start = entry.dataOffset - entry.headerSize;
    copied.localHeaderOffset = output.Offset();
    if (entry.dropsDescriptor || entry.headerPadding != 0) {
        // The header is read again, and must still be the one Measure read.
        std::string header(entry.headerSize, '\0');
        if (!ReadAt(start, header.data(), header.size()))
            return failure.Set(kResultBadArchive, path, kTextCannotOpenArchive, source->Error());
        std::string rewritten = header;
        if (GetU32(header.data()) != kLocalHeaderSignature ||
            kLocalHeaderSize + GetU16(header.data() + 26) + GetU16(header.data() + 28) !=
                header.size() ||
            !IsWellFormedExtra(header.substr(kLocalHeaderSize + GetU16(header.data() + 26))) ||
            (entry.dropsDescriptor &&
             !LocalHeaderWithoutDescriptor(header, entry.record, rewritten)) ||
            (entry.headerPadding != 0 && !AppendAlignmentField(rewritten, entry.headerPadding)))
            return Bad(failure, kTextLocalHeaderMismatch);
        if (!output.Write(rewritten))
            return WriteFailed(output, failure);
        if (entry.dropsDescriptor) {
            copied.flags &= ~kFlagDataDescriptor;
            return CopyBytes(entry.dataOffset, entry.record.compressedSize, output, failure);
        }
        if (!CopyBytes(entry.dataOffset, start + entry.length - entry.dataOffset, output, failure))
            return false;
    } else if (!CopyBytes(start, entry.length, output, failure)) {
        return false;
    }
    const char zeros[kDescriptorWidening] = {};
    if (!output.Write(zeros, entry.paddingAfter))
        return WriteFailed(output, failure);
    return true;
}

bool ExistingArchive::CopyBytes(uint64_t start, uint64_t length, ArchiveOutput& output,
                                Failure& failure) {
    copyBuffer.resize(kWindowSize);
    for (uint64_t done = 0; done < length;) {
        size_t chunk = static_cast<size_t>(std::min<uint64_t>(copyBuffer.size(), length - done));
        if (!ReadAt(start + done, copyBuffer.data(), chunk))
            return failure.Set(kResultBadArchive, path, kTextCannotOpenArchive, source->Error());
        if (!output.Write(copyBuffer.data(), chunk))
            return WriteFailed(output, failure);
        done += chunk;
    }
    return true;
}

bool ExistingArchive::ReadEntryData(const ArchivedEntry& entry, uint64_t offset, void* data,
                                    size_t size) {
    uint64_t compressedSize = entry.record.compressedSize;
    if (entry.length == 0 || offset > compressedSize || size > compressedSize - offset)
        return false;
    return ReadAt(entry.dataOffset + offset, data, size);
}
