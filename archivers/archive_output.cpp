// Writing the archive through a temporary file.
#include "archivers/archive_output.h"

#include "archivers/archiver_texts.h"
#include "archivers/file_paths.h"
#include "archivers/name_encoding.h"

#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>

namespace {

constexpr size_t kBufferSize = 1 << 20;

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

// Exactly the names Create gives: "fcz", eight hex digits, ".tmp", in any case. The search
// pattern also matches short 8.3 names and longer names, which this rules out.
bool IsTemporaryName(const wchar_t* name) {
    if (std::wcslen(name) != 15 || _wcsnicmp(name, L"fcz", 3) != 0 ||
        _wcsicmp(name + 11, L".tmp") != 0)
        return false;
    for (int i = 3; i < 11; ++i)
        if (!IsHexDigit(name[i]))
            return false;
    return true;
}

// Removes the temporary files that archiver calls killed mid-write left in `folder`. One that
// another running call still writes is open without sharing, so deleting it fails and it
// stays. Under Wine a search reads the whole folder, so each folder is searched once per
// process: a run over thousands of folders in one parent pays for one search, not thousands.
void RemoveLeftoverTemporaries(const std::wstring& folder) {
    static std::mutex lock;
    static std::set<std::wstring> searched;
    {
        std::lock_guard<std::mutex> guard(lock);
        if (!searched.insert(CaseFoldedKey(folder)).second)
            return;
    }
    WIN32_FIND_DATAW data;
    FindHandle search(FindFirstFileExW(ExtendedPath(JoinPath(folder, L"fcz*.tmp")).c_str(),
                                       FindExInfoBasic, &data, FindExSearchNameMatch, nullptr, 0));
    if (!search.IsOpen())
        return;
    do {
        if (!(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && IsTemporaryName(data.cFileName))
            DeleteFileW(ExtendedPath(JoinPath(folder, data.cFileName)).c_str());
    } while (FindNextFileW(search.Get(), &data));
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

ArchiveOutput::~ArchiveOutput() {
    file.Close();
    if (!path.empty() && !committed)
        DeleteFileW(ExtendedPath(path).c_str());
}

bool ArchiveOutput::Fail() {
    error = GetLastError();
    if (error == 0)
        error = ERROR_WRITE_FAULT;
    return false;
}

bool ArchiveOutput::Create(const std::wstring& target) {
    archivePath = target;
    std::wstring folder = target.substr(0, target.find_last_of(L"\\/") + 1);
    RemoveLeftoverTemporaries(folder);
    // Creating a new file makes the name ours alone; a name another writer took is skipped.
    DWORD seed = GetTickCount() ^ (GetCurrentProcessId() << 16) ^ GetCurrentThreadId();
    for (DWORD attempt = 0; attempt < 100; ++attempt) {
        wchar_t name[32];
        swprintf(name, 32, L"fcz%08lx.tmp", static_cast<unsigned long>(seed + attempt * 7919));
        std::wstring candidate = JoinPath(folder, name);
        // Without sharing, no other call can remove the file while it is ours; DELETE access
        // lets Commit rename it through the handle.
        file = FileHandle(CreateFileW(ExtendedPath(candidate).c_str(),
                                      GENERIC_READ | GENERIC_WRITE | DELETE, 0, nullptr, CREATE_NEW,
                                      FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
        if (file.IsOpen()) {
            path = candidate;
            buffer.resize(kBufferSize);
            return true;
        }
        if (GetLastError() != ERROR_FILE_EXISTS && GetLastError() != ERROR_ALREADY_EXISTS)
            break;
    }
    return Fail();
}

bool ArchiveOutput::Flush() {
    if (used == 0)
        return true;
    if (!WriteAll(file.Get(), buffer.data(), used))
        return Fail();
    flushed += used;
    used = 0;
    return true;
}

bool ArchiveOutput::Write(const void* data, size_t size) {
    const char* bytes = static_cast<const char*>(data);
    if (used + size > buffer.size()) {
        if (!Flush())
            return false;
        if (size >= buffer.size()) {
            if (!WriteAll(file.Get(), bytes, size))
                return Fail();
            flushed += size;
            return true;
        }
    }
    std::memcpy(buffer.data() + used, bytes, size);
    used += size;
    return true;
}

bool ArchiveOutput::Patch(uint64_t offset, const void* data, size_t size) {
    if (offset >= flushed && offset + size <= Offset()) {
        std::memcpy(buffer.data() + (offset - flushed), data, size);
        return true;
    }
    uint64_t end = Offset();
    if (!Flush() || !Seek(file.Get(), offset) ||
        !WriteAll(file.Get(), static_cast<const char*>(data), size) || !Seek(file.Get(), end))
        return Fail();
    return true;
}

bool ArchiveOutput::Finish() {
    if (!Flush() || !FlushFileBuffers(file.Get()))
        return Fail();
    return true;
}

bool ArchiveOutput::Commit() {
    // Renamed while still open without sharing: between closing it and moving it by name,
    // another call's removal of leftovers could take the finished file.
    std::wstring target = NtPath(archivePath);
    size_t nameBytes = target.size() * sizeof(wchar_t);
    std::vector<unsigned char> request(sizeof(FILE_RENAME_INFO) + nameBytes);
    auto* rename = reinterpret_cast<FILE_RENAME_INFO*>(request.data());
    rename->ReplaceIfExists = TRUE;
    rename->RootDirectory = nullptr;
    rename->FileNameLength = static_cast<DWORD>(nameBytes);
    std::memcpy(rename->FileName, target.c_str(), nameBytes);
    if (!SetFileInformationByHandle(file.Get(), FileRenameInfo, rename,
                                    static_cast<DWORD>(request.size())))
        return Fail();
    committed = true;
    file.Close();
    return true;
}

bool WriteFailed(const ArchiveOutput& output, Failure& failure) {
    return failure.Set(kResultWriteFailed, output.ArchivePath(), kTextCannotWriteArchive,
                       output.Error());
}
