// The one place where a file to be archived is opened, and the sharing rule that makes it
// locked.
#include "archivers/windows/source_file.h"

#include "archivers/common/archiver_texts.h"
#include "archivers/windows/file_paths.h"

namespace {

// ERROR_NO_SUCH_DEVICE, which MinGW's headers lack.
constexpr DWORD kErrorNoSuchDevice = 433;

} // namespace

bool OpenSourceFile(const std::wstring& fullPath, FileHandle& file, Failure& failure) {
    file = FileHandle(CreateFileW(ExtendedPath(fullPath).c_str(), GENERIC_READ, FILE_SHARE_READ,
                                  nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (!file.IsOpen()) {
        DWORD error = GetLastError();
        // What Wine answers for a socket (with no message text of its own to show), and
        // Windows for a socket's reparse point.
        if (error == kErrorNoSuchDevice || error == ERROR_CANT_ACCESS_FILE)
            return failure.Set(kResultSourceUnreadable, fullPath, kTextNotOrdinaryFile);
        return failure.Set(kResultSourceUnreadable, fullPath, kTextCannotOpenSource, error);
    }
    // A device or a pipe would stream bytes for ever, or block the call waiting for them.
    if (GetFileType(file.Get()) != FILE_TYPE_DISK) {
        file.Close();
        return failure.Set(kResultSourceUnreadable, fullPath, kTextNotOrdinaryFile);
    }
    return true;
}

// The size and the time on their own: under Wine, GetFileInformationByHandle also queries the
// file's volume, which made the archiving of 20,000 small files 2.5 times as long.
bool ReadFileMoment(HANDLE file, const std::wstring& fullPath, FileMoment& moment,
                    Failure& failure) {
    LARGE_INTEGER size;
    FILETIME lastWrite;
    if (!GetFileSizeEx(file, &size) || !GetFileTime(file, nullptr, nullptr, &lastWrite))
        return failure.Set(kResultSourceUnreadable, fullPath, kTextCannotReadSource,
                           GetLastError());
    moment.size = static_cast<uint64_t>(size.QuadPart);
    moment.lastWrite =
        (static_cast<uint64_t>(lastWrite.dwHighDateTime) << 32) | lastWrite.dwLowDateTime;
    return true;
}
