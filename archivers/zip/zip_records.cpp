// Byte forms of the ZIP records, as laid down in the ZIP application note.
#include "archivers/zip/zip_records.h"

#include <zlib.h>

#include <iterator>

namespace zip {

void PutU16(std::string& out, uint16_t value) {
    out.push_back(static_cast<char>(value & 0xff));
    out.push_back(static_cast<char>(value >> 8));
}

// The low half goes first, as the low byte does in PutU16, so kLocalHeaderSignature, 0x04034b50,
// comes out as the bytes 50 4b 03 04.
void PutU32(std::string& out, uint32_t value) {
    PutU16(out, static_cast<uint16_t>(value & 0xffff));
    PutU16(out, static_cast<uint16_t>(value >> 16));
}

void PutU64(std::string& out, uint64_t value) {
    PutU32(out, static_cast<uint32_t>(value & 0xffffffff));
    PutU32(out, static_cast<uint32_t>(value >> 32));
}

// Reading byte by byte means `at` needs no alignment, and unsigned char keeps bytes from 0x80 up
// from being sign-extended into the high half. The caller must have checked that two bytes are
// there.
uint16_t GetU16(const void* at) {
    const auto* b = static_cast<const unsigned char*>(at);
    return static_cast<uint16_t>(b[0] | (b[1] << 8));
}

uint32_t GetU32(const void* at) {
    const auto* b = static_cast<const unsigned char*>(at);
    // The cast comes before the shift because a uint16_t is promoted to int, where 0x8000 << 16
    // would not fit.
    return GetU16(b) | (static_cast<uint32_t>(GetU16(b + 2)) << 16);
}

uint64_t GetU64(const void* at) {
    const auto* b = static_cast<const unsigned char*>(at);
    return GetU32(b) | (static_cast<uint64_t>(GetU32(b + 4)) << 32);
}

void AppendExtendedTimestamp(std::string& extra, uint32_t unixTime) {
    PutU16(extra, kExtraExtendedTimestamp);
    // A field's size leaves out its own tag and size: one flag byte and four bytes of time make 5.
    PutU16(extra, 5);
    extra.push_back(1); // modification time only
    PutU32(extra, unixTime);
}

namespace {

constexpr uint16_t kNtfsTimesTag = 0x0001;
constexpr size_t kNtfsTimesSize = 24;

} // namespace

void AppendNtfsTimes(std::string& extra, uint64_t modified, uint64_t accessed, uint64_t created) {
    PutU16(extra, kExtraNtfs);
    // Four reserved bytes, four for the attribute's tag and size, and 24 of times: 32 is stored,
    // and the field takes 36 bytes with its own header.
    PutU16(extra, static_cast<uint16_t>(4 + 4 + kNtfsTimesSize));
    PutU32(extra, 0); // reserved
    PutU16(extra, kNtfsTimesTag);
    PutU16(extra, static_cast<uint16_t>(kNtfsTimesSize));
    PutU64(extra, modified);
    PutU64(extra, accessed);
    PutU64(extra, created);
}

// `modified` is written only when the result is true.
bool FindNtfsModificationTime(std::string_view extra, uint64_t& modified) {
    std::string_view field;
    if (!FindExtraField(extra, kExtraNtfs, field) || field.size() < 4)
        return false;
    // After 4 reserved bytes, attributes of a tag and a size each; the times are tag 1.
    size_t at = 4;
    // `at` never passes field.size(): it starts at 4, which the check above allows, and each
    // attribute's size is checked against the rest before it is added. The unsigned subtraction
    // therefore cannot wrap.
    while (field.size() - at >= 4) {
        uint16_t tag = GetU16(field.data() + at);
        size_t size = GetU16(field.data() + at + 2);
        at += 4;
        if (size > field.size() - at)
            return false;
        if (tag == kNtfsTimesTag) {
            // All three times must fit although only the first is read; a longer attribute is
            // accepted.
            if (size < kNtfsTimesSize)
                return false;
            modified = GetU64(field.data() + at);
            return true;
        }
        at += size;
    }
    return false;
}

// `storedName` must be the very bytes written to the entry's name field, since a reader compares
// the CRC with that field. The 5 in the size is the version byte and the four bytes of CRC.
void AppendUnicodePath(std::string& extra, std::string_view storedName, std::string_view utf8Name) {
    PutU16(extra, kExtraUnicodePath);
    PutU16(extra, static_cast<uint16_t>(5 + utf8Name.size()));
    extra.push_back(1); // version
    // The CRC of the stored name lets a reader tell whether a later tool renamed the entry.
    PutU32(extra, static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(storedName.data()),
                                              static_cast<uInt>(storedName.size()))));
    extra.append(utf8Name);
}

// The walk ends at the first match, so damage behind it goes unnoticed here; IsWellFormedExtra
// checks the whole block. `data` is a view into the bytes of `extra`, valid only while they live,
// and is left alone when the result is false.
bool FindExtraField(std::string_view extra, uint16_t tag, std::string_view& data) {
    size_t at = 0;
    while (at + 4 <= extra.size()) {
        uint16_t fieldTag = GetU16(extra.data() + at);
        size_t fieldSize = GetU16(extra.data() + at + 2);
        if (at + 4 + fieldSize > extra.size())
            return false;
        if (fieldTag == tag) {
            data = extra.substr(at + 4, fieldSize);
            return true;
        }
        at += 4 + fieldSize;
    }
    return false;
}

bool IsWellFormedExtra(std::string_view extra) {
    // A reader that stops at a field running past the end, or takes the last of two, would see
    // another entry than one that does not.
    const uint16_t readTags[] = {kExtraZip64, kExtraUnicodePath, kExtraExtendedTimestamp,
                                 kExtraNtfs};
    bool seen[std::size(readTags)] = {};
    size_t at = 0;
    // An empty block passes. One to three bytes left over at the end are refused here, whereas
    // FindExtraField ignores them and WithoutExtraField keeps them.
    while (at < extra.size()) {
        if (extra.size() - at < 4)
            return false;
        uint16_t tag = GetU16(extra.data() + at);
        size_t size = GetU16(extra.data() + at + 2);
        if (size > extra.size() - at - 4)
            return false;
        // Only the tags in readTags are held to one appearance; other tags may repeat.
        for (size_t i = 0; i < std::size(readTags); ++i) {
            if (tag != readTags[i])
                continue;
            if (seen[i])
                return false;
            seen[i] = true;
        }
        at += 4 + size;
    }
    return true;
}

// Drops every field with the tag, not just the first. With tag 1, the bytes 01 00 02 00 aa bb 0a
// 00 give 0a 00: the first field ends at 6, is skipped, and the two bytes left are too few for
// another header. A field that claims to run past the end stops the walk with `at` still on it, so
// it is kept whole with the rest.
std::string WithoutExtraField(std::string_view extra, uint16_t tag) {
    std::string kept;
    size_t at = 0;
    while (at + 4 <= extra.size()) {
        size_t fieldSize = GetU16(extra.data() + at + 2);
        size_t end = at + 4 + fieldSize;
        if (end > extra.size())
            break;
        if (GetU16(extra.data() + at) != tag)
            kept.append(extra.substr(at, end - at));
        at = end;
    }
    // Trailing bytes too short to be a field (some writers pad) are kept as they were.
    kept.append(extra.substr(at));
    return kept;
}

namespace {

// Zip64 raises the version but never lowers it: 20 becomes 45, while 63 stays 63.
uint16_t VersionNeeded(const EntryRecord& record, bool zip64) {
    return zip64 && record.versionNeeded < kVersionZip64 ? kVersionZip64 : record.versionNeeded;
}

// A value equal to the marker is treated as overflowing too, because a reader could not tell it
// from the marker. NeedsZip64 and CentralRecordBytes compare with >= for the same reason, and the
// three must agree, or a marker would stand without its Zip64 value.
uint32_t Field32(uint64_t value) {
    return value >= kZip64Marker32 ? kZip64Marker32 : static_cast<uint32_t>(value);
}

} // namespace

// With `zip64Sizes` both sizes go into the Zip64 field however small they are, so the header's
// length does not depend on them and they can be overwritten in place. The 20 added to the extra
// length is the field's 4-byte header and two 8-byte sizes.
std::string LocalHeaderBytes(const EntryRecord& record, bool zip64Sizes) {
    std::string out;
    PutU32(out, kLocalHeaderSignature);
    PutU16(out, VersionNeeded(record, zip64Sizes));
    PutU16(out, record.flags);
    PutU16(out, record.method);
    PutU16(out, record.dosTime);
    PutU16(out, record.dosDate);
    PutU32(out, record.crc);
    PutU32(out, zip64Sizes ? kZip64Marker32 : Field32(record.compressedSize));
    PutU32(out, zip64Sizes ? kZip64Marker32 : Field32(record.uncompressedSize));
    PutU16(out, static_cast<uint16_t>(record.name.size()));
    PutU16(out, static_cast<uint16_t>(record.extra.size() + (zip64Sizes ? 20 : 0)));
    out.append(record.name);
    out.append(record.extra);
    if (zip64Sizes) {
        PutU16(out, kExtraZip64);
        PutU16(out, 16);
        // The order is the reverse of the 32-bit fields above: here the uncompressed size comes
        // first.
        PutU64(out, record.uncompressedSize);
        PutU64(out, record.compressedSize);
    }
    return out;
}

// Relies on LocalHeaderBytes putting the Zip64 field after `record.extra`; the last 4 skips its
// tag and size. A 5-byte name and 9 bytes of extra give 30 + 5 + 9 + 4 = 48, with the compressed
// size 8 bytes further on.
size_t LocalZip64SizesOffset(const EntryRecord& record) {
    return kLocalHeaderSize + record.name.size() + record.extra.size() + 4;
}

bool LocalHeaderWithoutDescriptor(std::string_view header, const EntryRecord& record,
                                  std::string& out) {
    size_t nameSize = GetU16(header.data() + 26);
    std::string extra = WithoutExtraField(header.substr(kLocalHeaderSize + nameSize), kExtraZip64);
    bool zip64 =
        record.compressedSize >= kZip64Marker32 || record.uncompressedSize >= kZip64Marker32;
    if (zip64) {
        PutU16(extra, kExtraZip64);
        PutU16(extra, 16);
        PutU64(extra, record.uncompressedSize);
        PutU64(extra, record.compressedSize);
    }
    if (extra.size() > 0xffff)
        return false;
    uint16_t versionNeeded = GetU16(header.data() + 4);
    if (zip64 && (versionNeeded & 0xff) < kVersionZip64)
        versionNeeded = static_cast<uint16_t>((versionNeeded & 0xff00) | kVersionZip64);
    out.assign(header.substr(0, 4));
    PutU16(out, versionNeeded);
    PutU16(out, static_cast<uint16_t>(GetU16(header.data() + 6) & ~kFlagDataDescriptor));
    out.append(header.substr(8, kLocalCrcOffset - 8)); // method, time and date
    PutU32(out, record.crc);
    PutU32(out, zip64 ? kZip64Marker32 : static_cast<uint32_t>(record.compressedSize));
    PutU32(out, zip64 ? kZip64Marker32 : static_cast<uint32_t>(record.uncompressedSize));
    PutU16(out, static_cast<uint16_t>(nameSize));
    PutU16(out, static_cast<uint16_t>(extra.size()));
    out.append(header.substr(kLocalHeaderSize, nameSize));
    out.append(extra);
    return true;
}

bool AppendAlignmentField(std::string& header, size_t size) {
    size_t extraSize = GetU16(header.data() + 28);
    if (size < 2 || size > 0xffff - 4 - extraSize)
        return false;
    std::string field;
    PutU16(field, kExtraAlignment);
    PutU16(field, static_cast<uint16_t>(size));
    PutU16(field, 1);
    field.append(size - 2, '\0');
    header.append(field);
    std::string length;
    PutU16(length, static_cast<uint16_t>(extraSize + field.size()));
    header.replace(28, 2, length);
    return true;
}

bool NeedsZip64(const EntryRecord& record) {
    return record.uncompressedSize >= kZip64Marker32 || record.compressedSize >= kZip64Marker32 ||
           record.localHeaderOffset >= kZip64Marker32;
}

std::string CentralRecordBytes(const EntryRecord& record) {
    // Only the values that overflow go into the Zip64 field, in the order the note fixes.
    std::string zip64;
    if (record.uncompressedSize >= kZip64Marker32)
        PutU64(zip64, record.uncompressedSize);
    if (record.compressedSize >= kZip64Marker32)
        PutU64(zip64, record.compressedSize);
    if (record.localHeaderOffset >= kZip64Marker32)
        PutU64(zip64, record.localHeaderOffset);

    std::string out;
    PutU32(out, kCentralRecordSignature);
    PutU16(out, record.versionMadeBy);
    // The Zip64 values are gathered before the header because this version and the extra length
    // below depend on them. If only the offset overflows, they take 8 bytes and add 12 to the
    // extra length.
    PutU16(out, VersionNeeded(record, !zip64.empty()));
    PutU16(out, record.flags);
    PutU16(out, record.method);
    PutU16(out, record.dosTime);
    PutU16(out, record.dosDate);
    PutU32(out, record.crc);
    PutU32(out, Field32(record.compressedSize));
    PutU32(out, Field32(record.uncompressedSize));
    PutU16(out, static_cast<uint16_t>(record.name.size()));
    PutU16(out,
           static_cast<uint16_t>(record.extra.size() + (zip64.empty() ? 0 : 4 + zip64.size())));
    PutU16(out, static_cast<uint16_t>(record.comment.size()));
    PutU16(out, 0); // disk number
    PutU16(out, record.internalAttributes);
    PutU32(out, record.externalAttributes);
    PutU32(out, Field32(record.localHeaderOffset));
    out.append(record.name);
    if (!zip64.empty()) {
        PutU16(out, kExtraZip64);
        PutU16(out, static_cast<uint16_t>(zip64.size()));
        out.append(zip64);
    }
    out.append(record.extra);
    out.append(record.comment);
    return out;
}

// The result must be written directly after the central directory. `directoryEnd` needs at least
// the directory's last 20 bytes for the locator check; when it is shorter, or left empty, the
// check is skipped.
std::string EndRecordsBytes(uint64_t entryCount, uint64_t directoryOffset, uint64_t directorySize,
                            std::string_view comment, std::string_view directoryEnd) {
    std::string out;
    // A reader looks for the locator in the 20 bytes before the end record. A kept record's
    // extra field or comment may hold its signature just there: the real Zip64 records then
    // stand between, and the archive reads one way only.
    bool endLooksLikeLocator = directoryEnd.size() >= kZip64LocatorSize &&
                               GetU32(directoryEnd.data() + directoryEnd.size() -
                                      kZip64LocatorSize) == kZip64LocatorSignature;
    bool zip64 = entryCount >= kZip64Marker16 || directoryOffset >= kZip64Marker32 ||
                 directorySize >= kZip64Marker32 || endLooksLikeLocator;
    if (zip64) {
        uint64_t zip64EndOffset = directoryOffset + directorySize;
        PutU32(out, kZip64EndRecordSignature);
        // The record's size leaves out its signature and this 8-byte field itself: 56 - 12 = 44.
        PutU64(out, kZip64EndRecordSize - 12);
        PutU16(out, kVersionMadeBy);
        PutU16(out, kVersionZip64);
        PutU32(out, 0); // this disk
        PutU32(out, 0); // disk of the central directory
        PutU64(out, entryCount);
        PutU64(out, entryCount);
        PutU64(out, directorySize);
        PutU64(out, directoryOffset);

        PutU32(out, kZip64LocatorSignature);
        PutU32(out, 0);
        PutU64(out, zip64EndOffset);
        PutU32(out, 1); // disks in all
    }
    // Each classic field is clamped by its own value, not by `zip64`. When the Zip64 records are
    // there only because of a locator lookalike, the count, size and offset here still hold the
    // real numbers.
    uint16_t count16 =
        entryCount >= kZip64Marker16 ? kZip64Marker16 : static_cast<uint16_t>(entryCount);
    PutU32(out, kEndRecordSignature);
    PutU16(out, 0);
    PutU16(out, 0);
    PutU16(out, count16);
    PutU16(out, count16);
    PutU32(out, Field32(directorySize));
    PutU32(out, Field32(directoryOffset));
    PutU16(out, static_cast<uint16_t>(comment.size()));
    out.append(comment);
    return out;
}

} // namespace zip
