// Why: an entry's name is decoded from its bytes, its UTF-8 flag, its maker's system and the
// Unicode Path field, all untrusted, and the decoded name chooses the file it is compared
// with. Arbitrary names and extra fields in an archive of one entry must decode without a
// crash and never to a name that leaves the folder; and every name the writer encodes must
// decode to itself.
#include "archivers/zip/archive_source.h"
#include "archivers/zip/code_pages.h"
#include "archivers/zip/existing_archive.h"
#include "archivers/zip/name_encoding.h"
#include "archivers/zip/zip_records.h"
#include "tests/fuzz/fuzz_expect.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// An archive of one empty stored entry with this record's name, flags and extra fields.
std::string OneEntryArchive(zip::EntryRecord record) {
    std::string archive = zip::LocalHeaderBytes(record, false);
    uint64_t directoryOffset = archive.size();
    std::string central = zip::CentralRecordBytes(record);
    archive += central;
    archive += zip::EndRecordsBytes(1, directoryOffset, central.size());
    return archive;
}

bool Decode(const zip::EntryRecord& record, std::wstring& name) {
    std::string bytes = OneEntryArchive(record);
    MemorySource source(bytes);
    ExistingArchive archive;
    Failure failure;
    if (!archive.Open(source, L"fuzz.zip", failure))
        return false;
    Expect(archive.Entries().size() == 1, "one entry");
    name = DecodedEntryName(archive.Entries()[0].record);
    return true;
}

bool LeavesFolder(const std::wstring& name) {
    if (name.empty())
        return false;
    if (name[0] == L'/' || name.find(L'\0') != std::wstring::npos ||
        (name.size() >= 2 && name[1] == L':'))
        return true;
    size_t start = 0;
    while (start <= name.size()) {
        size_t end = name.find(L'/', start);
        if (end == std::wstring::npos)
            end = name.size();
        if (name.compare(start, end - start, L"..") == 0)
            return true;
        start = end + 1;
    }
    return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4)
        return 0;
    std::string bytes(reinterpret_cast<const char*>(data + 4), size - 4);
    size_t split = bytes.find('\xff');
    zip::EntryRecord record;
    record.flags = (data[0] & 1) ? zip::kFlagUtf8Name : 0;
    record.versionMadeBy = static_cast<uint16_t>(data[1] << 8 | 20);
    record.name = bytes.substr(0, std::min<size_t>(split, 0xffff));
    record.extra = split == std::string::npos ? std::string() : bytes.substr(split + 1, 0xffff);
    // With the second byte's low bit, the extra area also gets a Unicode Path field of the
    // bytes after the name, with the name's own CRC, so that the field is often taken.
    if (data[2] & 1)
        zip::AppendUnicodePath(record.extra, record.name, record.extra.substr(0, 200));

    std::wstring name;
    if (Decode(record, name))
        Expect(!LeavesFolder(name), "no accepted name leaves the folder");

    // What the writer stores for a name decodes to that name.
    std::wstring wide = FromCodePage932(record.name);
    if (wide.empty() || LeavesFolder(wide) || wide.find(L'\\') != std::wstring::npos)
        return 0;
    EncodedName encoded = EncodeEntryName(wide);
    zip::EntryRecord written;
    written.name = encoded.stored;
    if (encoded.utf8)
        written.flags |= zip::kFlagUtf8Name;
    if (!encoded.utf8Name.empty())
        zip::AppendUnicodePath(written.extra, encoded.stored, encoded.utf8Name);
    std::wstring back;
    if (Decode(written, back))
        Expect(back == wide, "an encoded name decodes to itself");
    return 0;
}
