// The records of the ZIP container: field layout, extra fields and their byte forms.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace zip {

constexpr uint32_t kLocalHeaderSignature = 0x04034b50;
constexpr uint32_t kDataDescriptorSignature = 0x08074b50;
constexpr uint32_t kCentralRecordSignature = 0x02014b50;
constexpr uint32_t kEndRecordSignature = 0x06054b50;
constexpr uint32_t kZip64EndRecordSignature = 0x06064b50;
constexpr uint32_t kZip64LocatorSignature = 0x07064b50;

constexpr size_t kLocalHeaderSize = 30;
constexpr size_t kCentralRecordSize = 46;
constexpr size_t kEndRecordSize = 22;
constexpr size_t kZip64EndRecordSize = 56;
constexpr size_t kZip64LocatorSize = 20;
// Where the CRC-32 and the two 32-bit sizes sit in a local header.
constexpr size_t kLocalCrcOffset = 14;

constexpr uint16_t kMethodStored = 0;
constexpr uint16_t kMethodDeflated = 8;

constexpr uint16_t kFlagEncrypted = 0x0001;
constexpr uint16_t kFlagDataDescriptor = 0x0008;
constexpr uint16_t kFlagPatchedData = 0x0020;
constexpr uint16_t kFlagStrongEncryption = 0x0040; // only beside kFlagEncrypted
constexpr uint16_t kFlagUtf8Name = 0x0800;
constexpr uint16_t kFlagEncryptedDirectory = 0x2000; // local values masked, directory encrypted

constexpr uint16_t kExtraZip64 = 0x0001;
constexpr uint16_t kExtraNtfs = 0x000a;
constexpr uint16_t kExtraExtendedTimestamp = 0x5455;
constexpr uint16_t kExtraUnicodePath = 0x7075;
constexpr uint16_t kExtraAlignment = 0xd935;

// A 32-bit size or offset field, or a 16-bit count, holding this says "see the Zip64 record".
constexpr uint32_t kZip64Marker32 = 0xffffffff;
constexpr uint16_t kZip64Marker16 = 0xffff;

// Version 2.0 (deflate, folders) and 4.5 (Zip64), made on MS-DOS/Windows (host 0).
constexpr uint16_t kVersionStored = 10;
constexpr uint16_t kVersionDeflate = 20;
constexpr uint16_t kVersionZip64 = 45;
constexpr uint16_t kVersionMadeBy = kVersionZip64;
// The highest version (6.3) the application note this writer follows defines; a record that
// needs a later one may hold what this writer does not know to keep.
constexpr uint8_t kMaxVersionNeeded = 63;
// The version (6.2) that an encrypted central directory needs; its Zip64 end record then holds
// more than the fixed fields.
constexpr uint8_t kVersionEncryptedDirectory = 62;
// Systems of "version made by" (its high byte) whose writers store names in UTF-8 unmarked.
constexpr unsigned kSystemUnix = 3;
constexpr unsigned kSystemMacOs = 19;

// One entry as the central directory describes it; sizes and offset in full, the Zip64 field
// left out of `extra` (it is derived from the values whenever a record is written).
struct EntryRecord {
    uint16_t versionMadeBy = kVersionMadeBy;
    uint16_t versionNeeded = kVersionStored;
    uint16_t flags = 0;
    uint16_t method = kMethodStored;
    uint16_t dosTime = 0;
    uint16_t dosDate = 0;
    uint32_t crc = 0;
    uint64_t compressedSize = 0;
    uint64_t uncompressedSize = 0;
    uint64_t localHeaderOffset = 0;
    uint16_t internalAttributes = 0;
    uint32_t externalAttributes = 0;
    std::string name; // the name's bytes as stored
    std::string extra;
    std::string comment;
};

// Little-endian fields.
void PutU16(std::string& out, uint16_t value);
void PutU32(std::string& out, uint32_t value);
void PutU64(std::string& out, uint64_t value);
uint16_t GetU16(const void* at);
uint32_t GetU32(const void* at);
uint64_t GetU64(const void* at);

// Extra fields.
void AppendExtendedTimestamp(std::string& extra, uint32_t unixTime);
// The NTFS field: modification, access and creation times in 100 ns ticks since 1601 (UTC).
void AppendNtfsTimes(std::string& extra, uint64_t modified, uint64_t accessed, uint64_t created);
// The modification time of the NTFS field; false when there is none or it is malformed.
bool FindNtfsModificationTime(std::string_view extra, uint64_t& modified);
void AppendUnicodePath(std::string& extra, std::string_view storedName, std::string_view utf8Name);
// The data of the first field with this tag; false when there is none or the block is malformed.
bool FindExtraField(std::string_view extra, uint16_t tag, std::string_view& data);
std::string WithoutExtraField(std::string_view extra, uint16_t tag);
// True when the extra area is whole fields to its last byte, with none of the fields this
// writer reads (Zip64, Unicode Path, the two time fields) twice.
bool IsWellFormedExtra(std::string_view extra);

// A local header whose sizes are placeholders unless already known; with zip64Sizes it carries a
// Zip64 field holding both sizes, at LocalZip64SizesOffset from the header's start.
std::string LocalHeaderBytes(const EntryRecord& record, bool zip64Sizes);
size_t LocalZip64SizesOffset(const EntryRecord& record);
// A whole, well-formed local header of an entry written with a data descriptor, written again
// for the entry's data alone: bit 3 cleared, `record`'s CRC and sizes in place, and a Zip64
// field holding both sizes (in place of any it had) only where they need one. False when the
// extra area would then pass 65,535 bytes.
bool LocalHeaderWithoutDescriptor(std::string_view header, const EntryRecord& record,
                                  std::string& out);
// Adds to the whole local header `header` an alignment field of `size` bytes (at least 2: an
// alignment of 1, which asks for none, then zeros), the form of field Android's zipalign pads
// local headers with and other readers pass over. False when the extra area would then pass
// 65,535 bytes.
bool AppendAlignmentField(std::string& header, size_t size);
// The central directory record, with a Zip64 field only for the values that need one.
std::string CentralRecordBytes(const EntryRecord& record);
bool NeedsZip64(const EntryRecord& record);
// The end of the central directory, preceded by the Zip64 end record and locator only when the
// count, the size or the offset passes the classic limits or `directoryEnd` (the last bytes of
// the central directory) would be read as a locator, and followed by the archive's comment (at
// most 65,535 bytes).
std::string EndRecordsBytes(uint64_t entryCount, uint64_t directoryOffset, uint64_t directorySize,
                            std::string_view comment = {}, std::string_view directoryEnd = {});

} // namespace zip
