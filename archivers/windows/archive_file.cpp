// Opening an existing archive's file as an update needs it, and reading it at offsets.
#include "archivers/windows/archive_file.h"

#include "archivers/common/archiver_texts.h"
#include "archivers/windows/file_paths.h"
#include "archivers/zip/code_pages.h"

#include <map>

// The portable core knows the platform's codes of a system out of memory by their numbers.
static_assert(IsOutOfMemoryError(ERROR_NOT_ENOUGH_MEMORY) &&
              IsOutOfMemoryError(ERROR_OUTOFMEMORY) &&
              IsOutOfMemoryError(ERROR_NO_SYSTEM_RESOURCES) &&
              IsOutOfMemoryError(ERROR_COMMITMENT_LIMIT));

namespace {

// The path the system gives for an open file or folder, every link on the way resolved; empty
// when it cannot tell.
std::wstring FinalPath(HANDLE handle) {
    std::wstring path(MAX_PATH, L'\0');
    DWORD length = GetFinalPathNameByHandleW(handle, path.data(), static_cast<DWORD>(path.size()),
                                             FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (length >= path.size()) {
        path.resize(length);
        length = GetFinalPathNameByHandleW(handle, path.data(), static_cast<DWORD>(path.size()),
                                           FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    }
    if (length == 0 || length >= path.size())
        return {};
    path.resize(length);
    return path;
}

// The final path of a folder, asked once per process: a run updates many archives in one
// parent, and under Wine opening the folder and asking costs some 0.3 ms each time.
std::wstring FinalFolderPath(const std::wstring& folder) {
    static std::mutex lock;
    static std::map<std::wstring, std::wstring> known; // by case-folded folder
    std::wstring key = CaseFoldedKey(folder);
    {
        std::lock_guard<std::mutex> guard(lock);
        auto found = known.find(key);
        if (found != known.end())
            return found->second;
    }
    FileHandle handle(CreateFileW(ExtendedPath(folder).c_str(), FILE_READ_ATTRIBUTES,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    std::wstring finalPath = handle.IsOpen() ? FinalPath(handle.Get()) : std::wstring();
    if (!finalPath.empty()) {
        std::lock_guard<std::mutex> guard(lock);
        known.emplace(key, finalPath);
    }
    return finalPath;
}

} // namespace

// The archive that is updated must be the file of its name: a link's target belongs to
// another name (another folder's archive, perhaps), and a read-only file is one the user
// keeps as it is. Windows shows a link as a reparse point that stands for another name; Wine
// follows a Linux symbolic link without saying so, and only the resolved path of the open
// file tells. Other reparse points (a cloud drive's files, deduplicated or compressed ones)
// are the file itself, and are opened again as files.
bool ArchiveFile::CheckReplaceable(Failure& failure) {
    FILE_ATTRIBUTE_TAG_INFO tag{};
    if (!GetFileInformationByHandleEx(file.Get(), FileAttributeTagInfo, &tag, sizeof tag))
        return failure.Set(kResultBadArchive, path, kTextCannotOpenArchive, GetLastError());
    if (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
        if (IsReparseTagNameSurrogate(tag.ReparseTag))
            return failure.Set(kResultWriteFailed, path, kTextArchiveIsLink);
        file = FileHandle(CreateFileW(ExtendedPath(path).c_str(), GENERIC_READ, FILE_SHARE_READ,
                                      nullptr, OPEN_EXISTING, FILE_FLAG_RANDOM_ACCESS, nullptr));
        if (!file.IsOpen())
            return failure.Set(kResultBadArchive, path, kTextCannotOpenArchive, GetLastError());
    }
    size_t separator = path.find_last_of(L"\\/");
    std::wstring finalFile = FinalPath(file.Get());
    std::wstring finalFolder = FinalFolderPath(path.substr(0, separator + 1));
    if (!finalFile.empty() && !finalFolder.empty() &&
        !SamePath(finalFile, JoinPath(finalFolder, path.substr(separator + 1))))
        return failure.Set(kResultWriteFailed, path, kTextArchiveIsLink);
    if (tag.FileAttributes & FILE_ATTRIBUTE_READONLY)
        return failure.Set(kResultWriteFailed, path, kTextArchiveReadOnly);
    return true;
}

bool ArchiveFile::Open(const std::wstring& archivePath, Failure& failure) {
    path = archivePath;
    // A link is opened as itself, to be refused, never read through.
    file = FileHandle(CreateFileW(ExtendedPath(path).c_str(), GENERIC_READ, FILE_SHARE_READ,
                                  nullptr, OPEN_EXISTING,
                                  FILE_FLAG_RANDOM_ACCESS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!file.IsOpen()) {
        DWORD error = GetLastError();
        // Another program holds it: nothing is wrong with the archive, but it cannot be
        // replaced until that program lets go.
        if (error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION)
            return failure.Set(kResultWriteFailed, path, kTextArchiveInUse, error);
        return failure.Set(kResultBadArchive, path, kTextCannotOpenArchive, error);
    }
    if (!CheckReplaceable(failure))
        return false;
    LARGE_INTEGER fileSize;
    if (!GetFileSizeEx(file.Get(), &fileSize))
        return failure.Set(kResultBadArchive, path, kTextCannotOpenArchive, GetLastError());
    size = static_cast<uint64_t>(fileSize.QuadPart);
    return true;
}

bool ArchiveFile::ReadAt(uint64_t offset, void* data, size_t wanted) {
    bool done;
    DWORD error = 0;
    {
        std::lock_guard<std::mutex> guard(readLock);
        LARGE_INTEGER position;
        position.QuadPart = static_cast<LONGLONG>(offset);
        done = SetFilePointerEx(file.Get(), position, nullptr, FILE_BEGIN) != 0;
        auto* bytes = static_cast<char*>(data);
        while (done && wanted > 0) {
            DWORD chunk = static_cast<DWORD>(wanted > (1u << 30) ? (1u << 30) : wanted);
            DWORD read = 0;
            done = ReadFile(file.Get(), bytes, chunk, &read, nullptr) && read == chunk;
            bytes += read;
            wanted -= read;
        }
        if (!done)
            error = GetLastError();
    }
    // Error() reads the failure where the caller asks for it, after the lock is let go.
    if (!done)
        SetLastError(error);
    return done;
}
