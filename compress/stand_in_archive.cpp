// Stand-in archives, put in place so that the archive under its exact name is never missing:
// an existing archive is updated through a second link to its file (or a copy of it), and the
// result replaces it by one rename, written through to the disk.
#include "compress/stand_in_archive.h"

#include <windows.h>

#include "app/texts.h"
#include "compress/directory_identity.h"
#include "compress/file_handle.h"

namespace {

constexpr wchar_t kStandInPrefix[] = L"~foldcrate-";
constexpr size_t kStandInPrefixLength = sizeof kStandInPrefix / sizeof kStandInPrefix[0] - 1;
constexpr wchar_t kStandInSuffix[] = L"..zip";
constexpr size_t kStandInSuffixLength = sizeof kStandInSuffix / sizeof kStandInSuffix[0] - 1;
constexpr size_t kHashDigits = 16;

// FNV-1a over the name's UTF-16 units, in upper case since Windows names ignore case: the
// same target has the same stand-in in every run, and a case twin has its own.
unsigned long long NameHash(std::wstring name) {
    if (!name.empty())
        CharUpperBuffW(&name[0], static_cast<DWORD>(name.size()));
    unsigned long long hash = 14695981039346656037ull;
    for (wchar_t unit : name) {
        for (int byte = 0; byte < 2; ++byte) {
            hash ^= (static_cast<unsigned>(unit) >> (8 * byte)) & 0xFF;
            hash *= 1099511628211ull;
        }
    }
    return hash;
}

bool IsHexDigit(wchar_t c) {
    return (c >= L'0' && c <= L'9') || (c >= L'A' && c <= L'F');
}

// `reason`, and the system's words for `error` after it, on one line.
std::string WithSystemReason(const char* reason, DWORD error) {
    std::string text = reason;
    char* message = nullptr;
    const DWORD length = FormatMessageA(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, error, 0, reinterpret_cast<LPSTR>(&message), 0, nullptr);
    std::string system = length && message ? std::string(message, length) : std::string();
    if (message)
        LocalFree(message);
    system = system.substr(0, system.find_first_of("\r\n"));
    text += " (" + (system.empty() ? "error " + std::to_string(error) : system) + ")";
    return text;
}

bool Exists(const std::wstring& path) {
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// Shared in every way, so that nothing another program does with the file is hindered.
HANDLE OpenShared(const std::wstring& path, DWORD access) {
    return CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                       nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// Asks the disk to take the file's data, so that the rename written through after it never
// puts a name on data still in memory. GetLastError() tells why it could not.
bool FlushToDisk(const std::wstring& path) {
    DWORD error;
    {
        FileHandle file(OpenShared(path, GENERIC_WRITE));
        if (!file.IsOpen())
            return false;
        if (FlushFileBuffers(file.Get()))
            return true;
        error = GetLastError();
    }
    SetLastError(error);
    return false;
}

// A file of the stand-in's form is taken for the program's own, and removed, only when it
// holds what an archiver writes (nothing yet, or a ZIP signature at its start); any other
// file of that name is a user's and stays.
bool HoldsArchiveOrNothing(const std::wstring& path) {
    FileHandle file(OpenShared(path, GENERIC_READ));
    if (!file.IsOpen())
        return false;
    char start[2] = {};
    DWORD got = 0;
    return ReadFile(file.Get(), start, sizeof start, &got, nullptr) &&
           (got == 0 || (got == sizeof start && start[0] == 'P' && start[1] == 'K'));
}

} // namespace

std::string StandInName(const std::wstring& exactName) {
    const unsigned long long hash = NameHash(exactName);
    std::string name = "~foldcrate-";
    for (int shift = 60; shift >= 0; shift -= 4)
        name += "0123456789ABCDEF"[(hash >> shift) & 0xF];
    return name + ".";
}

bool IsStandInFileName(const std::wstring& fileName) {
    if (fileName.size() != kStandInPrefixLength + kHashDigits + kStandInSuffixLength ||
        fileName.compare(0, kStandInPrefixLength, kStandInPrefix) != 0 ||
        fileName.compare(kStandInPrefixLength + kHashDigits, kStandInSuffixLength,
                         kStandInSuffix) != 0)
        return false;
    for (size_t i = kStandInPrefixLength; i < kStandInPrefixLength + kHashDigits; ++i) {
        if (!IsHexDigit(fileName[i]))
            return false;
    }
    return true;
}

void RemoveLeftoverStandIns(const std::wstring& exactParent) {
    if (exactParent.empty())
        return;
    WIN32_FIND_DATAW data;
    HANDLE search = FindFirstFileW(ExactChild(exactParent, L"~foldcrate-*.zip").c_str(), &data);
    if (search == INVALID_HANDLE_VALUE)
        return;
    do {
        if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY || !IsStandInFileName(data.cFileName))
            continue;
        const std::wstring path = ExactChild(exactParent, data.cFileName);
        if (HoldsArchiveOrNothing(path))
            DeleteFileW(path.c_str());
    } while (FindNextFileW(search, &data));
    FindClose(search);
}

StandInArchive::StandInArchive(const std::wstring& exactParent, const std::wstring& exactName)
    : archive(ExactChild(exactParent, exactName + L".zip")),
      standIn(ExactChild(exactParent, WideText(StandInName(exactName)) + L".zip")) {}

StandInArchive::~StandInArchive() {
    // Never the archive itself: only the stand-in's name goes, which for a second link leaves
    // the archive's file as it was.
    if (claimed && !placed)
        DeleteFileW(standIn.c_str());
}

bool StandInArchive::Prepare(std::string& reason) {
    // One left by a killed run of this target, or in the way since this run began: a second
    // name of the archive itself, or a file that holds what an archiver writes.
    DirectoryIdentity left;
    if (IdentifyFile(standIn, left)) {
        DirectoryIdentity target;
        const bool secondName =
            left.HasFileIndex() && IdentifyFile(archive, target) && target == left;
        if (!secondName && !HoldsArchiveOrNothing(standIn)) {
            reason = kReasonStandInNameTaken;
            return false;
        }
    }
    if (!DeleteFileW(standIn.c_str()) && GetLastError() != ERROR_FILE_NOT_FOUND) {
        reason = WithSystemReason(kReasonStandInInTheWay, GetLastError());
        return false;
    }
    claimed = true;
    if (!IdentifyFile(archive, existing)) {
        const DWORD error = GetLastError();
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND)
            return true;
        reason = WithSystemReason(kReasonStandInNotMade, error);
        return false;
    }
    existed = true;
    // A link costs nothing whatever the archive's size; an archiver that writes its result to
    // a file of its own and renames it over the stand-in leaves the archive's file untouched.
    if (CreateHardLinkW(standIn.c_str(), archive.c_str(), nullptr))
        return true;
    if (CopyFileW(archive.c_str(), standIn.c_str(), TRUE))
        return true;
    reason = WithSystemReason(kReasonStandInNotMade, GetLastError());
    return false;
}

bool StandInArchive::PutInPlace(std::string& reason) {
    if (!Exists(standIn)) {
        // An archiver that reported success without writing an archive is taken at its word,
        // as for any other target; an update it made away with is not.
        if (!existed)
            return true;
        reason = kReasonStandInGone;
        return false;
    }
    DWORD flags = MOVEFILE_WRITE_THROUGH;
    if (existed) {
        DirectoryIdentity now;
        if (IdentifyFile(archive, now)) {
            if (now != existing) {
                reason = kReasonArchiveReplacedMeanwhile;
                return false;
            }
            flags |= MOVEFILE_REPLACE_EXISTING;
        }
    }
    if (!FlushToDisk(standIn)) {
        reason = WithSystemReason(kReasonArchiveNotPut, GetLastError());
        return false;
    }
    // Without MOVEFILE_REPLACE_EXISTING an archive that another program made meanwhile stays.
    if (!MoveFileExW(standIn.c_str(), archive.c_str(), flags)) {
        reason = WithSystemReason(kReasonArchiveNotPut, GetLastError());
        return false;
    }
    placed = true;
    // An archiver that updated the stand-in's file in place left both names on one file, and
    // the rename of a name onto another of the same file changes nothing.
    DirectoryIdentity left, now;
    if (IdentifyFile(standIn, left) && IdentifyFile(archive, now) && left == now)
        DeleteFileW(standIn.c_str());
    return true;
}
