// The update: list the tree, read the existing archive, decide per entry, write, replace.
#include "archivers/update/archive_update.h"

#include "archivers/zip/archive_output.h"
#include "archivers/common/archiver_texts.h"
#include "archivers/update/call_progress.h"
#include "archivers/update/compression_pipeline.h"
#include "archivers/zip/existing_archive.h"
#include "archivers/windows/file_times.h"
#include "archivers/update/kept_entries.h"
#include "archivers/zip/name_encoding.h"
#include "archivers/windows/archive_file.h"
#include "archivers/windows/file_paths.h"
#include "archivers/windows/source_tree.h"
#include "archivers/windows/temporary_archive.h"
#include "archivers/zip/zip_records.h"

#include <algorithm>
#include <functional>
#include <utility>

using namespace zip;

namespace {

// Windows attribute bits that the MS-DOS external attributes hold.
constexpr DWORD kDosAttributes = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN |
                                 FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_DIRECTORY |
                                 FILE_ATTRIBUTE_ARCHIVE;

struct ArchivePaths {
    std::wstring full;   // where the archive goes
    std::wstring folder; // where its temporary file goes
};

bool IsRelative(const std::wstring& path) {
    bool rooted = !path.empty() && (path[0] == L'\\' || path[0] == L'/');
    bool hasDrive = path.size() >= 2 && path[1] == L':';
    return !rooted && !hasDrive;
}

// Resolved against the working directory read at the start, not the process's current one,
// which another thread of the caller may change while the archive is written.
bool ResolveArchivePath(const std::wstring& workingDirectory, const std::wstring& given,
                        ArchivePaths& paths, Failure& failure) {
    std::wstring joined = IsRelative(given) ? JoinPath(workingDirectory, given) : given;
    DWORD needed = GetFullPathNameW(joined.c_str(), 0, nullptr, nullptr);
    std::wstring full(needed, L'\0');
    DWORD length = needed ? GetFullPathNameW(joined.c_str(), needed, full.data(), nullptr) : 0;
    if (length == 0 || length >= needed)
        return failure.Set(kResultBadCommandLine, given, kTextNoArchiveName, GetLastError());
    full.resize(length);
    // The long form, so that a short 8.3 spelling still matches the name found in the walk.
    // Short names always hold a tilde; asking for a name that does not exist yet costs a scan
    // of the whole folder on some file systems, so other paths are taken as they are.
    DWORD longNeeded =
        full.find(L'~') == std::wstring::npos ? 0 : GetLongPathNameW(full.c_str(), nullptr, 0);
    if (longNeeded) {
        std::wstring longForm(longNeeded, L'\0');
        DWORD longLength = GetLongPathNameW(full.c_str(), longForm.data(), longNeeded);
        if (longLength && longLength < longNeeded) {
            longForm.resize(longLength);
            full = longForm;
        }
    }
    size_t separator = full.find_last_of(L"\\/");
    if (separator == std::wstring::npos || separator + 1 == full.size())
        return failure.Set(kResultBadCommandLine, given, kTextNoArchiveName);
    paths.full = full;
    paths.folder = full.substr(0, separator + 1);
    return true;
}

std::wstring EntryName(const SourceEntry& source) {
    std::wstring name = source.relativePath;
    std::replace(name.begin(), name.end(), L'\\', L'/');
    if (source.isDirectory)
        name.push_back(L'/');
    return name;
}

EntryRecord NewRecord(const SourceEntry& source, int level) {
    EntryRecord record;
    EncodedName name = EncodeEntryName(EntryName(source));
    record.name = name.stored;
    if (name.utf8)
        record.flags |= kFlagUtf8Name;
    DosDateTime(source.lastWrite, record.dosDate, record.dosTime);
    uint32_t unixTime;
    if (UnixTime(source.lastWrite, unixTime))
        AppendExtendedTimestamp(record.extra, unixTime);
    // The exact times, which an update compares; the other two forms are rounded or clamped.
    AppendNtfsTimes(record.extra, FileTimeTicks(source.lastWrite), FileTimeTicks(source.lastAccess),
                    FileTimeTicks(source.creation));
    if (!name.utf8Name.empty())
        AppendUnicodePath(record.extra, name.stored, name.utf8Name);
    record.externalAttributes = source.attributes & kDosAttributes;

    bool stored = source.isDirectory || source.size == 0 || level == 0;
    record.method = stored ? kMethodStored : kMethodDeflated;
    record.versionNeeded = stored && !source.isDirectory ? kVersionStored : kVersionDeflate;
    if (!stored) {
        // Bits 1 and 2 tell readers how hard the deflater tried.
        if (level == 1)
            record.flags |= 0x6;
        else if (level == 2)
            record.flags |= 0x4;
        else if (level >= 8)
            record.flags |= 0x2;
    }
    return record;
}

// An entry is the file unchanged only when it holds the file's time exactly: a time clamped to
// 1980-2107 or rounded to the second would hide a change that keeps the size. The NTFS field
// holds 100 ns; without it, a file whose time the entry's fields cannot hold exactly is taken
// as changed and compressed again.
bool Differs(const ArchivedEntry& archived, const SourceEntry& source) {
    if (archived.record.uncompressedSize != source.size)
        return true;
    if (archived.hasNtfsTime)
        return archived.ntfsTime != FileTimeTicks(source.lastWrite);
    uint32_t unixTime;
    if (archived.hasUnixTime)
        return !ExactUnixTime(source.lastWrite, unixTime) || archived.unixTime != unixTime;
    uint16_t dosDate, dosTime;
    return !ExactDosDateTime(source.lastWrite, dosDate, dosTime) ||
           archived.record.dosDate != dosDate || archived.record.dosTime != dosTime;
}

// One entry of the new archive, in order: copied from the old archive or written from disk.
constexpr size_t kNoFile = static_cast<size_t>(-1);

struct PlannedEntry {
    bool fromDisk;
    size_t index; // into the sources or into the archived entries
    // Of an entry kept for an unchanged file, that file (which replaces the entry should its
    // old data fail its check); kNoFile for an entry that no file replaces.
    size_t file = kNoFile;
};

std::vector<PlannedEntry> PlanEntries(const std::vector<ArchivedEntry>& archived,
                                      const std::vector<SourceEntry>& sources, UpdateRule rule,
                                      UpdateSummary& summary) {
    // The file of each archived entry, kNoFile for none. The files are found by the hash of
    // their case-folded names, in a sorted table of 8 bytes a file, and a hash that matches
    // is confirmed by the names themselves: no name is held a second time.
    std::vector<size_t> fileOf(archived.size(), kNoFile);
    {
        std::hash<std::wstring> hash;
        std::vector<std::pair<size_t, size_t>> onDisk(sources.size()); // hash, source
        for (size_t i = 0; i < sources.size(); ++i)
            onDisk[i] = {hash(CaseFoldedKey(EntryName(sources[i]))), i};
        std::sort(onDisk.begin(), onDisk.end());
        for (size_t i = 0; i < archived.size(); ++i) {
            std::wstring key = CaseFoldedKey(DecodedEntryName(archived[i].record));
            size_t keyHash = hash(key);
            auto found =
                std::lower_bound(onDisk.begin(), onDisk.end(), std::make_pair(keyHash, size_t{0}));
            for (; found != onDisk.end() && found->first == keyHash; ++found) {
                if (CaseFoldedKey(EntryName(sources[found->second])) == key) {
                    fileOf[i] = found->second;
                    break;
                }
            }
        }
    }
    // Entries whose names differ only in case all stand for the one file Windows has of that
    // name: the file takes the place of the first and the others go, so that no stale twin is
    // left for a reader to extract over it.
    std::vector<size_t> matches(sources.size());
    std::vector<bool> encrypted(sources.size()); // one of the entries the file replaces is
    for (size_t i = 0; i < archived.size(); ++i) {
        size_t file = fileOf[i];
        if (file == kNoFile)
            continue;
        ++matches[file];
        if (archived[i].record.flags & kFlagEncrypted)
            encrypted[file] = true;
    }
    std::vector<bool> placed(sources.size());
    std::vector<PlannedEntry> plan;
    plan.reserve(std::max(archived.size(), sources.size()));
    // Existing entries keep their places; entries for files no longer on disk stay as they are.
    for (size_t i = 0; i < archived.size(); ++i) {
        if (fileOf[i] == kNoFile) {
            plan.push_back({false, i});
            ++summary.kept;
            continue;
        }
        size_t source = fileOf[i];
        if (placed[source])
            continue;
        placed[source] = true;
        const ArchivedEntry& entry = archived[i];
        bool unchanged = rule != UpdateRule::ReplacePresent && matches[source] == 1 &&
                         !Differs(entry, sources[source]);
        // The entry of an unchanged file is kept only where its data is checked before it is
        // copied, or where it must not be touched: an encrypted entry, which no password is at
        // hand to check and which the file's bytes would leave unprotected. Data of another
        // method goes unchecked, and flags that readers refuse make the entry unreadable: the
        // file takes their place.
        bool checkable =
            entry.record.method == kMethodStored || entry.record.method == kMethodDeflated;
        bool keep = !entry.malformed && ((entry.record.flags & kFlagEncrypted) || checkable);
        if (unchanged && keep) {
            plan.push_back({false, i, source});
            ++summary.kept;
            continue;
        }
        plan.push_back({true, source});
        ++summary.replaced;
        if (unchanged && entry.malformed)
            summary.recompressed.push_back(EntryName(sources[source]));
        if (encrypted[source])
            summary.unencrypted.push_back(EntryName(sources[source]));
    }
    for (size_t i = 0; i < sources.size(); ++i) {
        if (!placed[i]) {
            plan.push_back({true, i});
            ++summary.added;
        }
    }
    summary.entries = static_cast<unsigned>(plan.size());
    plan.shrink_to_fit();
    return plan;
}

const char* FaultText(EntryFault fault) {
    switch (fault) {
    case EntryFault::BadData:
        return kTextEntryDataDamaged;
    case EntryFault::BadCrc:
        return kTextEntryCrcMismatch;
    case EntryFault::BadSize:
        return kTextEntrySizeMismatch;
    default:
        return kTextCannotReadArchive;
    }
}

// Every entry the new archive takes over must be sound, structure and data, before anything
// is written: one whose file is on disk unchanged is compressed again from it instead, and
// one that no file replaces fails the call, the archive left as it was.
bool CheckKeptEntries(ExistingArchive& existing, const std::vector<SourceEntry>& sources,
                      std::vector<PlannedEntry>& plan, UpdateSummary& summary, Failure& failure) {
    std::vector<size_t> kept, places;
    auto listKept = [&] {
        kept.clear();
        places.clear();
        for (size_t i = 0; i < plan.size(); ++i) {
            if (!plan[i].fromDisk) {
                kept.push_back(plan[i].index);
                places.push_back(i);
            }
        }
    };
    // An entry whose flags readers refuse: the plan has given those of files on disk to their
    // files already; here the local headers' flags are compared with the records' as well.
    listKept();
    for (size_t index : kept) {
        const ArchivedEntry& entry = existing.Entries()[index];
        if (entry.malformed)
            return failure.Set(kResultBadArchive, existing.Path(), entry.malformed);
    }
    if (!existing.CheckKept(kept, failure))
        return false;
    bool replacedAny = false;
    for (size_t i = 0; i < kept.size(); ++i) {
        PlannedEntry& planned = plan[places[i]];
        const ArchivedEntry& entry = existing.Entries()[planned.index];
        if (!entry.malformed)
            continue;
        if (planned.file == kNoFile)
            return failure.Set(kResultBadArchive, existing.Path(), entry.malformed);
        summary.recompressed.push_back(EntryName(sources[planned.file]));
        if (entry.record.flags & kFlagEncrypted)
            summary.unencrypted.push_back(EntryName(sources[planned.file]));
        planned = {true, planned.file};
        --summary.kept;
        ++summary.replaced;
        replacedAny = true;
    }
    if (replacedAny)
        listKept();
    std::vector<EntryFault> faults;
    if (!CheckKeptData(existing, kept, faults, failure))
        return false;
    for (size_t i = 0; i < kept.size(); ++i) {
        EntryFault fault = faults[i];
        if (fault == EntryFault::None || fault == EntryFault::Unchecked)
            continue;
        PlannedEntry& planned = plan[places[i]];
        const ArchivedEntry& entry = existing.Entries()[planned.index];
        if (planned.file == kNoFile || fault == EntryFault::ReadFailed)
            return failure.Set(kResultBadArchive,
                               existing.Path() + L": " + DecodedEntryName(entry.record),
                               FaultText(fault));
        summary.recompressed.push_back(EntryName(sources[planned.file]));
        planned = {true, planned.file};
        --summary.kept;
        ++summary.replaced;
    }
    return true;
}

// Writes the planned entries, the directory and the end records to `output`, and waits until
// its sink keeps them.
bool WriteEntries(const std::wstring& workingDirectory, const ArchiveRequest& request,
                  const std::vector<SourceEntry>& sources, const std::vector<PlannedEntry>& plan,
                  bool exists, ExistingArchive& existing, ArchiveOutput& output, Failure& failure) {
    std::vector<ArchivedEntry>& archived = existing.Entries();
    // The records of new entries first, so that the pipeline can fill them in place as entries
    // are written. A kept entry's record is its archived one, whose offset its copy moves to
    // where it now starts: no entry's record is held twice.
    std::vector<EntryRecord> records;
    records.reserve(std::count_if(plan.begin(), plan.end(),
                                  [](const PlannedEntry& planned) { return planned.fromDisk; }));
    for (const PlannedEntry& planned : plan)
        if (planned.fromDisk)
            records.push_back(NewRecord(sources[planned.index], request.level));
    if (exists)
        existing.PlanPadding(records);
    // A queued copy holds two pointers, few enough to live within it however many are queued.
    struct CopyContext {
        ExistingArchive& existing;
        ArchiveOutput& output;
    } context{existing, output};
    {
        CompressionPipeline pipeline(request.level, output);
        size_t newRecord = 0;
        for (size_t i = 0; i < plan.size(); ++i) {
            const PlannedEntry& planned = plan[i];
            bool queued;
            if (!planned.fromDisk) {
                queued = pipeline.AddCopy(
                    [copy = &context, entry = &archived[planned.index]](Failure& copyFailure) {
                        return copy->existing.CopyEntry(*entry, entry->record, copy->output,
                                                        copyFailure);
                    },
                    failure);
            } else if (sources[planned.index].isDirectory) {
                queued = pipeline.AddDirectory(records[newRecord++], failure);
            } else {
                const SourceEntry& source = sources[planned.index];
                queued = pipeline.AddFile(JoinPath(workingDirectory, source.relativePath),
                                          source.size, records[newRecord++], failure);
            }
            if (!queued)
                return false;
        }
        if (!pipeline.Finish(failure))
            return false;
    }
    uint64_t directoryOffset = output.Offset();
    size_t newRecord = 0;
    std::string recordBytes; // the last one's are the end of the directory
    for (const PlannedEntry& planned : plan) {
        const EntryRecord& record =
            planned.fromDisk ? records[newRecord++] : archived[planned.index].record;
        recordBytes = CentralRecordBytes(record);
        if (!output.Write(recordBytes))
            return WriteFailed(output, failure);
    }
    uint64_t directorySize = output.Offset() - directoryOffset;
    std::string_view comment = exists ? std::string_view(existing.Comment()) : std::string_view();
    if (!output.Write(
            EndRecordsBytes(plan.size(), directoryOffset, directorySize, comment, recordBytes)) ||
        !output.Finish())
        return WriteFailed(output, failure);

    return true;
}

// One attempt of the update. `appeared` tells that the archive, absent when the call began,
// was there when the new one was to be put in place, and that nothing was replaced.
bool WriteArchive(const std::wstring& workingDirectory, const ArchiveRequest& request,
                  const ArchivePaths& paths, UpdateSummary& summary, Failure& failure,
                  bool& appeared) {
    ArchiveFile archiveFile;
    ExistingArchive existing;
    // Under Wine, looking up a name that does not exist reads the whole folder; the folder's
    // one listing per process answers for the usual case of a new archive, and only a name
    // it holds is looked up.
    bool exists = false;
    if (!ListedAbsent(paths.full)) {
        DWORD attributes = GetFileAttributesW(ExtendedPath(paths.full).c_str());
        exists = attributes != INVALID_FILE_ATTRIBUTES;
        DWORD error = exists ? 0 : GetLastError();
        if (!exists && error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND)
            return failure.Set(kResultBadArchive, paths.full, kTextCannotOpenArchive, error);
        if (exists && (attributes & FILE_ATTRIBUTE_DIRECTORY))
            return (attributes & FILE_ATTRIBUTE_REPARSE_POINT)
                       ? failure.Set(kResultWriteFailed, paths.full, kTextArchiveIsLink)
                       : failure.Set(kResultBadArchive, paths.full, kTextArchiveIsFolder);
        if (exists && (!archiveFile.Open(paths.full, failure) ||
                       !existing.Open(archiveFile, paths.full, failure)))
            return false;
    }

    std::vector<SourceEntry> sources;
    if (!ListSourceTree(workingDirectory, request, paths.full, sources, failure))
        return false;
    std::vector<ArchivedEntry> noEntries;
    std::vector<ArchivedEntry>& archived = exists ? existing.Entries() : noEntries;
    std::vector<PlannedEntry> plan = PlanEntries(archived, sources, request.updateRule, summary);
    if (exists && !CheckKeptEntries(existing, sources, plan, summary, failure))
        return false;

    TemporaryArchive file;
    if (!file.Create(paths.full, !exists))
        return failure.Set(kResultWriteFailed, paths.folder, kTextCannotCreateTemporary,
                           file.Error());
    ArchiveOutput output(file, paths.full);
    uint64_t listedBytes = 0;
    for (const PlannedEntry& planned : plan)
        if (planned.fromDisk)
            listedBytes += sources[planned.index].size;
    ExpectProgressBytes(listedBytes);
    size_t firstKept = kNoFile;
    for (const PlannedEntry& planned : plan) {
        if (!planned.fromDisk) {
            firstKept = planned.index;
            break;
        }
    }
    // Nothing written may be refused by the next update: the new archive is read back as an
    // update reads one before it replaces anything. A layout that reads two ways (an entry's
    // data holding what looks like end records that the new offsets make fit) is written
    // again with the first kept entry's local header a few bytes longer, moving every entry
    // after it; failing that, the old archive stays.
    constexpr uint8_t kLayoutPadding[] = {0, 2, 4};
    for (uint8_t padding : kLayoutPadding) {
        if (padding != 0) {
            if (firstKept == kNoFile)
                break;
            // Copies read their entries from where CheckKept found them, whatever the first
            // layout wrote into their records, and give up bit 3 again.
            for (const PlannedEntry& planned : plan) {
                ArchivedEntry& entry = archived[planned.index];
                if (!planned.fromDisk && entry.dropsDescriptor)
                    entry.record.flags |= kFlagDataDescriptor;
            }
            archived[firstKept].headerPadding = padding;
            if (!output.Rewind(0))
                return WriteFailed(output, failure);
        }
        if (!WriteEntries(workingDirectory, request, sources, plan, exists, existing, output,
                          failure))
            return false;
        WrittenArchive written(file, output.Offset());
        ExistingArchive check;
        Failure refusal;
        if (check.ReadBack(written, paths.full, plan.size(), refusal)) {
            archiveFile.Close();
            if (!file.Commit()) {
                appeared = file.Appeared();
                return failure.Set(kResultWriteFailed, paths.full, kTextCannotReplaceArchive,
                                   file.Error());
            }
            return true;
        }
        if (refusal.reason == kTextCannotOpenArchive)
            return failure.Set(kResultWriteFailed, paths.full, kTextCannotWriteArchive,
                               refusal.platformError);
        if (refusal.reason != kTextAmbiguousArchive)
            return failure.Set(kResultWriteFailed, paths.full, kTextWrittenArchiveUnreadable);
    }
    return failure.Set(kResultWriteFailed, paths.full, kTextWrittenArchiveUnreadable);
}

} // namespace

bool UpdateArchive(const std::wstring& workingDirectory, const ArchiveRequest& request,
                   UpdateSummary& summary, Failure& failure) {
    ArchivePaths paths;
    if (!ResolveArchivePath(workingDirectory, request.archivePath, paths, failure))
        return false;
    bool appeared = false;
    if (WriteArchive(workingDirectory, request, paths, summary, failure, appeared))
        return true;
    if (!appeared)
        return false;
    // Another process wrote the archive after this one was begun: the call is made again as
    // an update of that archive, which is now known to be there.
    summary = UpdateSummary{};
    failure = Failure{};
    appeared = false;
    return WriteArchive(workingDirectory, request, paths, summary, failure, appeared);
}
