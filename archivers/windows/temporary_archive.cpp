// Writing the archive to a temporary file beside it, and putting it in place.
#include "archivers/windows/temporary_archive.h"

#include "archivers/windows/file_paths.h"
#include "archivers/zip/code_pages.h"

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <exception>
#include <mutex>
#include <map>
#include <set>

namespace {

// How much is written between flushes behind. Without them a Linux host (Wine) writes nothing
// of a new file to disk until the final flush, which then waits for all of it.
constexpr uint64_t kFlushBehindBytes = 32ull << 20;
// A temporary file is hidden from the user while it is written; a file of the earlier name
// form (see IsTemporaryName) without these attributes is the user's.
constexpr DWORD kTemporaryAttributes = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_TEMPORARY;

bool WriteAll(HANDLE file, const char* data, size_t size) {
    while (size > 0) {
        DWORD chunk = static_cast<DWORD>(size > (1u << 30) ? (1u << 30) : size);
        DWORD written = 0;
        if (!WriteFile(file, data, chunk, &written, nullptr))
            return false;
        if (written == 0) {
            SetLastError(ERROR_DISK_FULL);
            return false;
        }
        data += written;
        size -= written;
    }
    return true;
}

bool Seek(HANDLE file, uint64_t offset) {
    LARGE_INTEGER position;
    position.QuadPart = static_cast<LONGLONG>(offset);
    return SetFilePointerEx(file, position, nullptr, FILE_BEGIN) != 0;
}

bool IsHexDigit(wchar_t c) {
    return (c >= L'0' && c <= L'9') || (c >= L'a' && c <= L'f') || (c >= L'A' && c <= L'F');
}

// The temporary file of an archive is named after it: "<archive name>.~fcz<nonce><check>.tmp",
// nonce and check eight lower-case hex digits each, the check the CRC-32 of the UTF-16 name up
// to it. The next call for that archive knows the file for its own by the name alone, whatever
// moment a kill came at: before the file's attributes were recorded, or after they were set
// back to plain for the rename.
constexpr wchar_t kTemporaryMark[] = L".~fcz";
constexpr wchar_t kTemporaryExtension[] = L".tmp";
constexpr size_t kHexDigits = 8;
constexpr size_t kTemporarySuffixSize = 5 + 2 * kHexDigits + 4;
// The longest name a file system takes, in UTF-16 units (NTFS) or UTF-8 bytes (Linux's, where
// Wine keeps its files); a name past either is shortened and carries its CRC-32 instead.
constexpr size_t kMaxNameSize = 255;

uint32_t NameCrc(std::wstring_view text) {
    return static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(text.data()),
                                       static_cast<uInt>(text.size() * sizeof(wchar_t))));
}

std::wstring Hex(uint32_t value) {
    wchar_t digits[kHexDigits + 1];
    swprintf(digits, kHexDigits + 1, L"%08lx", static_cast<unsigned long>(value));
    return digits;
}

size_t Utf8Size(std::wstring_view text) {
    size_t size = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        wchar_t c = text[i];
        if (c < 0x80)
            size += 1;
        else if (c < 0x800)
            size += 2;
        else if (c >= 0xd800 && c < 0xdc00 && i + 1 < text.size() && text[i + 1] >= 0xdc00 &&
                 text[i + 1] < 0xe000)
            size += 4, ++i;
        else
            size += 3;
    }
    return size;
}

bool FitsBeside(std::wstring_view stem, size_t room) {
    return stem.size() + room <= kMaxNameSize && Utf8Size(stem) + room <= kMaxNameSize;
}

// The archive's name as its temporary files carry it: whole where it fits beside the suffix,
// otherwise its first characters (never half a surrogate pair), "~" and the CRC-32 of the whole
// name, case-folded.
std::wstring TemporaryStem(const std::wstring& archiveName) {
    if (FitsBeside(archiveName, kTemporarySuffixSize))
        return archiveName;
    std::wstring tag = L"~" + Hex(NameCrc(CaseFoldedKey(archiveName)));
    size_t length = 0;
    while (length < archiveName.size()) {
        size_t next = length + 1;
        wchar_t c = archiveName[length];
        if (c >= 0xd800 && c < 0xdc00 && next < archiveName.size())
            ++next;
        if (!FitsBeside(std::wstring_view(archiveName).substr(0, next),
                        tag.size() + kTemporarySuffixSize))
            break;
        length = next;
    }
    return archiveName.substr(0, length) + tag;
}

std::wstring TemporaryName(const std::wstring& stem, uint32_t nonce) {
    std::wstring named = stem + kTemporaryMark + Hex(nonce);
    return named + Hex(NameCrc(named)) + kTemporaryExtension;
}

bool IsLowerHex(std::wstring_view digits) {
    return std::all_of(digits.begin(), digits.end(), [](wchar_t c) {
        return (c >= L'0' && c <= L'9') || (c >= L'a' && c <= L'f');
    });
}

// The stem of a name TemporaryName gives, check digits and all; empty for any other name.
std::wstring StemOfTemporaryName(std::wstring_view name) {
    size_t markSize = std::wcslen(kTemporaryMark);
    if (name.size() <= kTemporarySuffixSize ||
        name.substr(name.size() - 4) != std::wstring_view(kTemporaryExtension))
        return {};
    size_t stemSize = name.size() - kTemporarySuffixSize;
    std::wstring_view named = name.substr(0, stemSize + markSize + kHexDigits);
    std::wstring_view check = name.substr(named.size(), kHexDigits);
    if (name.substr(stemSize, markSize) != std::wstring_view(kTemporaryMark) ||
        !IsLowerHex(named.substr(stemSize + markSize)) || !IsLowerHex(check) ||
        Hex(NameCrc(named)) != check)
        return {};
    return std::wstring(name.substr(0, stemSize));
}

// The names of temporary files of earlier versions: "fcz", eight hex digits, ".tmp", in any
// case, known by their hidden attribute as well. The search pattern also matches short 8.3
// names and longer names, which this rules out.
bool IsTemporaryName(const wchar_t* name) {
    if (std::wcslen(name) != 15 || _wcsnicmp(name, L"fcz", 3) != 0 ||
        _wcsicmp(name + 11, L".tmp") != 0)
        return false;
    for (int i = 3; i < 11; ++i)
        if (!IsHexDigit(name[i]))
            return false;
    return true;
}

// What a process knows of the folders it writes archives into: the names one listing found
// there, case folded, and the names it put there since. A run over thousands of folders in one
// parent pays for one listing, which removes the leftovers and tells which archives are new;
// under Wine a listing, like a lookup of a name that does not exist, reads the whole folder.
struct FolderListing {
    std::set<std::wstring> names;
    // Files of the temporary files' name and attributes, removed once this process knows
    // which attributes the folder's file system keeps (see RemoveLeftovers).
    std::vector<std::wstring> leftovers;
    bool leftoversChecked = false;
    // Temporary files named after their archives, by case-folded stem: each removed by the
    // first call of this process for its archive.
    std::multimap<std::wstring, std::wstring> namedLeftovers;
};

std::mutex listingsLock;
std::map<std::wstring, FolderListing> listings; // by case-folded folder

// Lists `folder` the first time a call of this process writes there, noting on the way the
// files that may be temporary files left by archiver calls killed mid-write.
FolderListing& ListedFolder(const std::wstring& folder) {
    auto found = listings.find(CaseFoldedKey(folder));
    if (found != listings.end())
        return found->second;
    FolderListing& listing = listings[CaseFoldedKey(folder)];
    WIN32_FIND_DATAW data;
    FindHandle search(FindFirstFileExW(ExtendedPath(JoinPath(folder, L"*")).c_str(),
                                       FindExInfoBasic, &data, FindExSearchNameMatch, nullptr,
                                       FIND_FIRST_EX_LARGE_FETCH));
    if (!search.IsOpen())
        return listing;
    do {
        bool directory = data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY;
        if (!directory && (data.dwFileAttributes & FILE_ATTRIBUTE_HIDDEN) &&
            IsTemporaryName(data.cFileName))
            listing.leftovers.push_back(data.cFileName);
        std::wstring stem = directory ? std::wstring() : StemOfTemporaryName(data.cFileName);
        if (!stem.empty())
            listing.namedLeftovers.emplace(CaseFoldedKey(stem), data.cFileName);
        listing.names.insert(CaseFoldedKey(data.cFileName));
    } while (FindNextFileW(search.Get(), &data));
    return listing;
}

// Removes the file if it is one of ours: it has the attributes Create gives (those the file
// system keeps) and holds nothing or the start of an archive. Checked and deleted through one
// handle without sharing, so that a file another running call still writes stays (it cannot
// be opened) and no other file can take the name in between.
void RemoveLeftover(const std::wstring& path, DWORD attributes) {
    FileHandle file(CreateFileW(ExtendedPath(path).c_str(), GENERIC_READ | DELETE, 0, nullptr,
                                OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!file.IsOpen())
        return;
    FILE_BASIC_INFO basic{};
    if (!GetFileInformationByHandleEx(file.Get(), FileBasicInfo, &basic, sizeof basic) ||
        (basic.FileAttributes & attributes) != attributes ||
        (basic.FileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)))
        return;
    char start[4];
    DWORD read = 0;
    if (!ReadFile(file.Get(), start, sizeof start, &read, nullptr))
        return;
    bool empty = read == 0;
    bool archiveStart = read == sizeof start && (std::memcmp(start, "PK\3\4", 4) == 0 ||
                                                 std::memcmp(start, "PK\5\6", 4) == 0);
    if (!empty && !archiveStart)
        return;
    FILE_DISPOSITION_INFO disposition{TRUE};
    SetFileInformationByHandle(file.Get(), FileDispositionInfo, &disposition, sizeof disposition);
}

// Removes the folder's leftovers once per process. `attributes` are those the file system
// kept on a file just created with kTemporaryAttributes: some (FAT, Wine's) drop the
// temporary attribute, and there a leftover cannot show it either.
void RemoveLeftovers(const std::wstring& folder, DWORD attributes) {
    std::lock_guard<std::mutex> guard(listingsLock);
    FolderListing& listing = ListedFolder(folder);
    if (listing.leftoversChecked)
        return;
    listing.leftoversChecked = true;
    for (const std::wstring& name : listing.leftovers)
        RemoveLeftover(JoinPath(folder, name), attributes);
    listing.leftovers.clear();
}

// Removes the leftovers of earlier calls for the archive whose temporary files carry `stem`:
// files of its temporary files' names, empty or holding the start of an archive, whatever
// their attributes. One that a running call still writes cannot be opened, and stays.
void RemoveNamedLeftovers(const std::wstring& folder, const std::wstring& stem,
                          const std::wstring& own) {
    std::lock_guard<std::mutex> guard(listingsLock);
    FolderListing& listing = ListedFolder(folder);
    auto range = listing.namedLeftovers.equal_range(CaseFoldedKey(stem));
    for (auto at = range.first; at != range.second; ++at)
        if (!SamePath(JoinPath(folder, at->second), own))
            RemoveLeftover(JoinPath(folder, at->second), 0);
    listing.namedLeftovers.erase(range.first, range.second);
}

std::wstring FolderOf(const std::wstring& path) {
    return path.substr(0, path.find_last_of(L"\\/") + 1);
}

std::wstring NameOf(const std::wstring& path) {
    return path.substr(path.find_last_of(L"\\/") + 1);
}

// The NT form of a full path, as a rename through a handle takes it.
std::wstring NtPath(const std::wstring& fullPath) {
    if (fullPath.compare(0, 4, L"\\\\?\\") == 0)
        return L"\\??\\" + fullPath.substr(4);
    if (fullPath.compare(0, 2, L"\\\\") == 0)
        return L"\\??\\UNC\\" + fullPath.substr(2);
    return L"\\??\\" + fullPath;
}

} // namespace

TemporaryArchive::~TemporaryArchive() {
    StopFlushing();
    file.Close();
    if (!path.empty() && !committed)
        DeleteFileW(ExtendedPath(path).c_str());
}

bool TemporaryArchive::Fail() {
    error = GetLastError();
    if (error == 0)
        error = ERROR_WRITE_FAULT;
    return false;
}

bool ListedAbsent(const std::wstring& archivePath) {
    // A short 8.3 spelling names a file the listing knows by its long name only.
    std::wstring name = NameOf(archivePath);
    if (name.find(L'~') != std::wstring::npos)
        return false;
    std::lock_guard<std::mutex> guard(listingsLock);
    const FolderListing& listing = ListedFolder(FolderOf(archivePath));
    return listing.names.count(CaseFoldedKey(name)) == 0;
}

bool TemporaryArchive::Create(const std::wstring& target, bool expectAbsent) {
    archivePath = target;
    replaceExisting = !expectAbsent;
    std::wstring folder = FolderOf(target);
    std::wstring stem = TemporaryStem(NameOf(target));
    // Creating a new file makes the name ours alone; a name another writer took is skipped.
    DWORD seed = GetTickCount() ^ (GetCurrentProcessId() << 16) ^ GetCurrentThreadId();
    for (DWORD attempt = 0; attempt < 100; ++attempt) {
        std::wstring candidate = JoinPath(folder, TemporaryName(stem, seed + attempt * 7919));
        // Without sharing, no other call can remove the file while it is ours; DELETE access
        // lets Commit rename it through the handle.
        file = FileHandle(CreateFileW(ExtendedPath(candidate).c_str(),
                                      GENERIC_READ | GENERIC_WRITE | DELETE, 0, nullptr, CREATE_NEW,
                                      kTemporaryAttributes | FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
        if (file.IsOpen()) {
            path = candidate;
            FILE_BASIC_INFO basic{};
            DWORD kept = kTemporaryAttributes;
            if (GetFileInformationByHandleEx(file.Get(), FileBasicInfo, &basic, sizeof basic))
                kept = basic.FileAttributes & kTemporaryAttributes;
            // A file system that keeps neither attribute cannot tell ours from a user's.
            if (kept & FILE_ATTRIBUTE_HIDDEN)
                RemoveLeftovers(folder, kept);
            RemoveNamedLeftovers(folder, stem, path);
            return true;
        }
        if (GetLastError() != ERROR_FILE_EXISTS && GetLastError() != ERROR_ALREADY_EXISTS)
            break;
    }
    return Fail();
}

// Counts bytes now in the file and, every kFlushBehindBytes, wakes the flusher.
bool TemporaryArchive::Wrote(size_t size) {
    uint64_t before = written;
    written += size;
    if (before / kFlushBehindBytes == written / kFlushBehindBytes)
        return true;
    {
        std::lock_guard<std::mutex> guard(flushLock);
        flushRequested = written;
    }
    if (!flusher.joinable()) {
        try {
            flusher = std::thread(&TemporaryArchive::FlushBehind, this);
        } catch (const std::exception&) {
            return true; // without it, Finish flushes everything at once
        }
    }
    flushWanted.notify_one();
    return true;
}

void TemporaryArchive::FlushBehind() {
    uint64_t done = 0;
    std::unique_lock<std::mutex> guard(flushLock);
    while (true) {
        flushWanted.wait(guard, [&] { return flushStopping || flushRequested > done; });
        if (flushStopping)
            return;
        done = flushRequested;
        guard.unlock();
        // A failure here may be reported to no later flush, so it is kept for Finish.
        BOOL flushedOk = FlushFileBuffers(file.Get());
        DWORD failed = flushedOk ? 0 : GetLastError();
        guard.lock();
        if (!flushedOk && flushError == 0)
            flushError = failed ? failed : ERROR_WRITE_FAULT;
    }
}

// Ends the flusher; false when a flush behind failed, with that failure as Error().
bool TemporaryArchive::StopFlushing() {
    if (!flusher.joinable())
        return true;
    {
        std::lock_guard<std::mutex> guard(flushLock);
        flushStopping = true;
    }
    flushWanted.notify_one();
    flusher.join();
    if (flushError == 0)
        return true;
    error = flushError;
    return false;
}

bool TemporaryArchive::Write(const void* data, size_t size) {
    if (!WriteAll(file.Get(), static_cast<const char*>(data), size))
        return Fail();
    return Wrote(size);
}

bool TemporaryArchive::WriteAt(uint64_t offset, const void* data, size_t size) {
    if (!Seek(file.Get(), offset) || !WriteAll(file.Get(), static_cast<const char*>(data), size) ||
        !Seek(file.Get(), written))
        return Fail();
    return true;
}

bool TemporaryArchive::Truncate(uint64_t size) {
    if (!Seek(file.Get(), size) || !SetEndOfFile(file.Get()))
        return Fail();
    written = size;
    return true;
}

bool TemporaryArchive::ReadAt(uint64_t offset, void* data, size_t size) {
    if (!Seek(file.Get(), offset))
        return Fail();
    for (char* at = static_cast<char*>(data); size > 0;) {
        DWORD chunk = static_cast<DWORD>(size > (1u << 30) ? (1u << 30) : size);
        DWORD read = 0;
        BOOL readOk = ReadFile(file.Get(), at, chunk, &read, nullptr);
        if (!readOk || read == 0) {
            DWORD failed = readOk ? ERROR_HANDLE_EOF : GetLastError();
            Seek(file.Get(), written);
            SetLastError(failed);
            return Fail();
        }
        at += read;
        size -= read;
    }
    if (!Seek(file.Get(), written))
        return Fail();
    return true;
}

bool TemporaryArchive::Finish() {
    if (!StopFlushing())
        return false;
    if (!FlushFileBuffers(file.Get()))
        return Fail();
    return true;
}

bool TemporaryArchive::Commit() {
    // Renamed while still open without sharing: between closing it and moving it by name,
    // another call's removal of leftovers could take the finished file.
    std::wstring target = NtPath(archivePath);
    size_t nameBytes = target.size() * sizeof(wchar_t);
    std::vector<unsigned char> request(sizeof(FILE_RENAME_INFO) + nameBytes);
    auto* rename = reinterpret_cast<FILE_RENAME_INFO*>(request.data());
    // Where the archive was not there, it is put in place only if it still is not: one that
    // another process wrote meanwhile is never overwritten unseen.
    rename->ReplaceIfExists = replaceExisting ? TRUE : FALSE;
    rename->RootDirectory = nullptr;
    rename->FileNameLength = static_cast<DWORD>(nameBytes);
    std::memcpy(rename->FileName, target.c_str(), nameBytes);
    // The archive is an ordinary file again; should the call die right here, what is left is a
    // visible file the user may delete, never a hidden archive.
    FILE_BASIC_INFO basic{};
    basic.FileAttributes = FILE_ATTRIBUTE_ARCHIVE;
    if (!SetFileInformationByHandle(file.Get(), FileBasicInfo, &basic, sizeof basic))
        return Fail();
    if (!SetFileInformationByHandle(file.Get(), FileRenameInfo, rename,
                                    static_cast<DWORD>(request.size()))) {
        Fail();
        appeared =
            !replaceExisting && (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS);
        if (appeared)
            NoteArchivePresent(archivePath);
        return false;
    }
    committed = true;
    file.Close();
    NoteArchivePresent(archivePath);
    return true;
}

void NoteArchivePresent(const std::wstring& archivePath) {
    std::lock_guard<std::mutex> guard(listingsLock);
    ListedFolder(FolderOf(archivePath)).names.insert(CaseFoldedKey(NameOf(archivePath)));
}
