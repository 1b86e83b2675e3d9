// Why: arbitrary bytes seldom get past the reader's first checks, so the checks deep in it go
// untried. This builds an archive from fuzzed fields (entries with their names, extra fields,
// sizes, data descriptors and Zip64 fields, the end records, comments, bytes around and
// between), then reads it and writes it again as an update does (update_round_trip.h). An
// archive built the way writers build them, with nothing around or between, must be taken;
// one with bytes only before or after it must be refused for those bytes.
#include "archivers/common/archiver_texts.h"
#include "archivers/zip/zip_records.h"
#include "tests/fuzz/update_round_trip.h"

#include <fuzzer/FuzzedDataProvider.h>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

using namespace zip;

namespace {

// What the built archive holds besides what writers write.
struct Oddities {
    bool changed = false; // a field changed, bytes between entries or records out of place
    bool before = false;  // bytes before the first entry
    bool after = false;   // bytes after the end record
};

uint32_t Crc(const std::string& data) {
    return static_cast<uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
}

std::string RawDeflate(const std::string& data, int level) {
    z_stream stream{};
    if (deflateInit2(&stream, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return {};
    std::string out(deflateBound(&stream, static_cast<uLong>(data.size())), '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    stream.avail_in = static_cast<uInt>(data.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

std::string Field(uint16_t tag, const std::string& data) {
    std::string field;
    PutU16(field, tag);
    PutU16(field, static_cast<uint16_t>(data.size()));
    return field + data;
}

// Names as writers store them: ASCII, code page 932 with or without a Unicode Path field,
// UTF-8 flagged, a folder; or any bytes.
struct Name {
    std::string stored;
    bool utf8 = false;
    std::string unicodePath; // UTF-8 for the field, empty for none
};

Name MakeName(FuzzedDataProvider& in, size_t index, Oddities& odd) {
    static const char* const kAscii[] = {"a.txt", "dir/", "dir/b.bin", "long name with spaces.doc",
                                         "UPPER.TXT"};
    // 日本語.txt in code page 932 and in UTF-8.
    static const char kJapanese932[] = "\x93\xfa\x96\x7b\x8c\xea.txt";
    static const char kJapaneseUtf8[] = "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e.txt";
    Name name;
    std::string suffix = "-" + std::to_string(index);
    switch (in.ConsumeIntegralInRange(0, 4)) {
    case 0: {
        std::string base = kAscii[in.ConsumeIntegralInRange<size_t>(0, 4)];
        name.stored =
            base.back() == '/' ? base.substr(0, base.size() - 1) + suffix + "/" : base + suffix;
        break;
    }
    case 1:
        name.stored = kJapanese932 + suffix;
        break;
    case 2:
        name.stored = kJapanese932 + suffix;
        name.unicodePath = kJapaneseUtf8 + suffix;
        break;
    case 3:
        name.stored = kJapaneseUtf8 + suffix;
        name.utf8 = true;
        break;
    default:
        name.stored = in.ConsumeRandomLengthString(40);
        odd.changed = true;
        break;
    }
    return name;
}

struct BuiltEntry {
    EntryRecord record;
    std::string local;         // local header, data and descriptor
    bool centralZip64 = false; // sizes marked in the central record, given in its Zip64 field
};

// One entry, its local part appended to `out`.
BuiltEntry MakeEntry(FuzzedDataProvider& in, size_t index, uint64_t offset, Oddities& odd,
                     std::string& payloads) {
    BuiltEntry built;
    EntryRecord& record = built.record;
    Name name = MakeName(in, index, odd);
    std::string content = in.ConsumeRandomLengthString(400);
    bool folder = !name.stored.empty() && name.stored.back() == '/';
    if (folder)
        content.clear();
    bool deflated = !content.empty() && in.ConsumeBool();
    std::string data = deflated ? RawDeflate(content, in.ConsumeIntegralInRange(1, 9)) : content;
    payloads += content + data;

    record.name = name.stored;
    record.method = deflated ? kMethodDeflated : kMethodStored;
    record.versionNeeded = deflated || folder ? kVersionDeflate : kVersionStored;
    record.versionMadeBy = in.ConsumeBool() ? kVersionMadeBy : 0x31e; // Unix, 3.0
    record.flags = name.utf8 ? kFlagUtf8Name : 0;
    record.flags |= static_cast<uint16_t>(in.ConsumeIntegralInRange(0, 3) << 1); // level bits
    record.dosTime = in.ConsumeIntegral<uint16_t>();
    record.dosDate = in.ConsumeIntegral<uint16_t>();
    record.crc = Crc(content);
    record.compressedSize = data.size();
    record.uncompressedSize = content.size();
    record.localHeaderOffset = offset;
    record.externalAttributes = in.ConsumeIntegral<uint32_t>();
    bool descriptor = in.ConsumeBool();
    if (descriptor)
        record.flags |= kFlagDataDescriptor;

    // Extra fields, the same or different in the two headers.
    std::string extra;
    if (in.ConsumeBool()) {
        std::string timestamp(1, '\1');
        PutU32(timestamp, in.ConsumeIntegral<uint32_t>());
        extra += Field(kExtraExtendedTimestamp, timestamp);
    }
    if (in.ConsumeBool()) {
        std::string ntfs;
        AppendNtfsTimes(ntfs, in.ConsumeIntegral<uint64_t>(), in.ConsumeIntegral<uint64_t>(),
                        in.ConsumeIntegral<uint64_t>());
        extra += ntfs;
    }
    if (!name.unicodePath.empty())
        AppendUnicodePath(extra, name.stored, name.unicodePath);
    if (in.ConsumeBool()) {
        std::string unknown = in.ConsumeRandomLengthString(20);
        payloads += unknown;
        extra += Field(in.ConsumeBool() ? 0xcafe : in.ConsumeIntegral<uint16_t>(), unknown);
        odd.changed = true; // any tag, the reader's own among them
    }
    record.extra = extra;
    // A writer that marks its sizes in the central record, small as they are, for Zip64.
    built.centralZip64 = in.ConsumeBool();
    std::string localExtra = extra;
    bool localZip64 = in.ConsumeBool();
    if (localZip64) {
        std::string sizes;
        PutU64(sizes, descriptor ? 0 : record.uncompressedSize);
        PutU64(sizes, descriptor ? 0 : record.compressedSize);
        localExtra += Field(kExtraZip64, sizes);
    }

    // The local header: CRC and sizes zero before a descriptor, or given anyway.
    std::string& local = built.local;
    bool zeroLocal = descriptor && in.ConsumeBool();
    PutU32(local, kLocalHeaderSignature);
    PutU16(local, localZip64 ? kVersionZip64 : record.versionNeeded);
    PutU16(local, record.flags);
    PutU16(local, record.method);
    PutU16(local, record.dosTime);
    PutU16(local, record.dosDate);
    PutU32(local, zeroLocal ? 0 : record.crc);
    PutU32(local, localZip64  ? kZip64Marker32
                  : zeroLocal ? 0
                              : static_cast<uint32_t>(record.compressedSize));
    PutU32(local, localZip64  ? kZip64Marker32
                  : zeroLocal ? 0
                              : static_cast<uint32_t>(record.uncompressedSize));
    PutU16(local, static_cast<uint16_t>(record.name.size()));
    PutU16(local, static_cast<uint16_t>(localExtra.size()));
    local += record.name + localExtra + data;
    if (descriptor) {
        if (in.ConsumeBool())
            PutU32(local, kDataDescriptorSignature);
        PutU32(local, record.crc);
        if (localZip64) {
            PutU64(local, record.compressedSize);
            PutU64(local, record.uncompressedSize);
        } else {
            PutU32(local, static_cast<uint32_t>(record.compressedSize));
            PutU32(local, static_cast<uint32_t>(record.uncompressedSize));
        }
    }
    return built;
}

// The central record as CentralRecordBytes writes it, or with both sizes marked and given in a
// Zip64 field put in by hand.
std::string CentralBytes(const BuiltEntry& entry) {
    if (!entry.centralZip64)
        return CentralRecordBytes(entry.record);
    const EntryRecord& record = entry.record;
    std::string zip64;
    PutU64(zip64, record.uncompressedSize);
    PutU64(zip64, record.compressedSize);
    EntryRecord marked = record;
    marked.extra = Field(kExtraZip64, zip64) + record.extra;
    std::string bytes = CentralRecordBytes(marked);
    // Both sizes marked: the field holds exactly those two values.
    std::string markers;
    PutU32(markers, kZip64Marker32);
    PutU32(markers, kZip64Marker32);
    bytes.replace(20, 8, markers);
    if ((GetU16(bytes.data() + 6) & 0xff) < kVersionZip64) {
        std::string version;
        PutU16(version, kVersionZip64);
        bytes.replace(6, 2, version);
    }
    return bytes;
}

// One byte of the archive changed, at a place and to a value from the input.
void ChangeOneByte(FuzzedDataProvider& in, std::string& bytes) {
    if (bytes.empty())
        return;
    size_t at = in.ConsumeIntegralInRange<size_t>(0, bytes.size() - 1);
    bytes[at] = static_cast<char>(in.ConsumeIntegral<uint8_t>());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider in(data, size);
    Oddities odd;
    std::string payloads; // every fuzzed byte, searched for signatures
    std::string prefix;
    if (in.ConsumeBool()) {
        prefix = in.ConsumeRandomLengthString(64);
        odd.before = !prefix.empty();
        payloads += prefix;
    }
    // Offsets counted from the file's start (as a self-extracting archive has them) or from
    // the archive's, as if the bytes before had been put in front of a whole archive.
    uint64_t base = in.ConsumeBool() ? prefix.size() : 0;

    std::string bytes = prefix;
    std::vector<BuiltEntry> entries;
    size_t count = in.ConsumeIntegralInRange(0, 6);
    for (size_t i = 0; i < count; ++i) {
        BuiltEntry entry = MakeEntry(in, i, bytes.size() - prefix.size() + base, odd, payloads);
        bytes += entry.local;
        entries.push_back(std::move(entry));
        if (in.ConsumeIntegralInRange(0, 15) == 0) {
            std::string between = in.ConsumeRandomLengthString(16);
            odd.changed |= !between.empty();
            payloads += between;
            bytes += between;
        }
    }
    // The directory in the entries' order, or with two records swapped, which readers take.
    if (entries.size() >= 2 && in.ConsumeBool()) {
        size_t a = in.ConsumeIntegralInRange<size_t>(0, entries.size() - 1);
        size_t b = in.ConsumeIntegralInRange<size_t>(0, entries.size() - 1);
        std::swap(entries[a], entries[b]);
    }
    uint64_t directoryOffset = bytes.size() - prefix.size() + base;
    std::string lastRecord;
    for (const BuiltEntry& entry : entries) {
        lastRecord = CentralBytes(entry);
        bytes += lastRecord;
    }
    uint64_t directorySize = bytes.size() - prefix.size() + base - directoryOffset;
    std::string comment = in.ConsumeBool() ? in.ConsumeRandomLengthString(80) : "";
    payloads += comment;
    std::string end =
        EndRecordsBytes(entries.size(), directoryOffset, directorySize, comment, lastRecord);
    if (in.ConsumeBool() && end.size() == kEndRecordSize + comment.size()) {
        // The Zip64 end records of a writer that always writes them, the classic fields
        // marked.
        uint64_t zip64End = directoryOffset + directorySize;
        std::string records;
        PutU32(records, kZip64EndRecordSignature);
        PutU64(records, kZip64EndRecordSize - 12);
        PutU16(records, kVersionMadeBy);
        PutU16(records, kVersionZip64);
        PutU32(records, 0);
        PutU32(records, 0);
        PutU64(records, entries.size());
        PutU64(records, entries.size());
        PutU64(records, directorySize);
        PutU64(records, directoryOffset);
        PutU32(records, kZip64LocatorSignature);
        PutU32(records, 0);
        PutU64(records, zip64End);
        PutU32(records, 1);
        std::string classic;
        PutU32(classic, kEndRecordSignature);
        PutU32(classic, 0);
        PutU16(classic, kZip64Marker16);
        PutU16(classic, kZip64Marker16);
        PutU32(classic, kZip64Marker32);
        PutU32(classic, kZip64Marker32);
        PutU16(classic, static_cast<uint16_t>(comment.size()));
        end = records + classic + comment;
    }
    bytes += end;
    if (in.ConsumeBool()) {
        std::string suffix = in.ConsumeRandomLengthString(64);
        odd.after = !suffix.empty();
        payloads += suffix;
        bytes += suffix;
    }
    if (in.ConsumeIntegralInRange(0, 7) == 0) {
        ChangeOneByte(in, bytes);
        odd.changed = true;
    }

    // To look at a finding with other readers: the archive built from the input, written out.
    if (const char* dump = std::getenv("FOLDCRATE_FUZZ_DUMP")) {
        if (FILE* file = std::fopen(dump, "wb")) {
            std::fwrite(bytes.data(), 1, bytes.size(), file);
            std::fclose(file);
        }
    }
    const char* refusal = "";
    UpdateCheck check = CheckUpdateRoundTrip(bytes, &refusal);
    // Fuzzed bytes holding a signature could make any structure of their own; and bytes before
    // an archive whose offsets count from the archive's start need an entry to show where the
    // archive starts.
    bool signatures = payloads.find("PK") != std::string::npos;
    if (odd.changed || signatures || (odd.before && base == 0 && entries.empty()))
        return 0;
    if (!odd.before && !odd.after) {
        if (!check.opened)
            std::fprintf(stderr, "refused: %s\n", refusal);
        Expect(check.opened, "an archive as writers write it is taken");
        Expect(check.dataSound, "and its data passes its check");
        return 0;
    }
    Expect(!check.opened, "bytes around an archive refuse it");
    const char* expected = odd.before && odd.after ? kTextBytesAroundArchive
                           : odd.before            ? kTextBytesBeforeArchive
                                                   : kTextBytesAfterArchive;
    if (refusal != expected)
        std::fprintf(stderr, "refused: %s\n", refusal);
    Expect(refusal == expected, "refused for the bytes around it");
    return 0;
}
