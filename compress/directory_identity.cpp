// Directory and file identities through handles opened for their attributes.
#include "compress/directory_identity.h"

#include "compress/file_handle.h"

namespace {

bool IsDriveLetter(wchar_t c) {
    return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z');
}

} // namespace

std::wstring WideText(const std::string& text) {
    if (text.empty())
        return std::wstring();
    const int length =
        MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    if (length <= 0)
        return std::wstring();
    std::wstring wide(static_cast<size_t>(length), L'\0');
    MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), &wide[0], length);
    return wide;
}

std::wstring ExactPath(const std::string& path) {
    const std::wstring wide = WideText(path);
    if (wide.compare(0, 4, L"\\\\?\\") == 0)
        return wide;
    if (wide.size() >= 3 && IsDriveLetter(wide[0]) && wide[1] == L':' && wide[2] == L'\\')
        return L"\\\\?\\" + wide;
    if (wide.size() > 2 && wide[0] == L'\\' && wide[1] == L'\\' && wide[2] != L'\\' &&
        wide[2] != L'.' && wide[2] != L'?')
        return L"\\\\?\\UNC\\" + wide.substr(2);
    return std::wstring();
}

std::wstring ExactChild(const std::wstring& directory, const std::wstring& name) {
    if (!directory.empty() && directory.back() == L'\\')
        return directory + name;
    return directory + L"\\" + name;
}

namespace {

// Opened for its attributes only and shared in every way, so that nothing another program
// does with it is hindered; directories need backup semantics.
HANDLE OpenForAttributes(const std::wstring& path) {
    return CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

bool Identify(const std::wstring& path, bool directoryOnly, DirectoryIdentity& identity) {
    if (path.empty()) {
        SetLastError(ERROR_INVALID_NAME);
        return false;
    }
    FileHandle file(OpenForAttributes(path));
    if (!file.IsOpen())
        return false;
    BY_HANDLE_FILE_INFORMATION information;
    if (!GetFileInformationByHandle(file.Get(), &information))
        return false;
    if (directoryOnly && !(information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
        SetLastError(ERROR_DIRECTORY);
        return false;
    }
    identity.volume = information.dwVolumeSerialNumber;
    identity.indexHigh = information.nFileIndexHigh;
    identity.indexLow = information.nFileIndexLow;
    return true;
}

// The length of the root of the exact path `path`, its backslash included: `\\?\C:\`,
// `\\?\UNC\server\share\`, `\\?\Volume{...}\`. 0 for a path of another form.
size_t RootLength(const std::wstring& path) {
    if (path.compare(0, 4, L"\\\\?\\") != 0)
        return 0;
    size_t end;
    if (path.compare(4, 4, L"UNC\\") == 0) {
        end = path.find(L'\\', 8);
        if (end != std::wstring::npos)
            end = path.find(L'\\', end + 1);
    } else {
        end = path.find(L'\\', 4);
    }
    return end == std::wstring::npos ? path.size() : end + 1;
}

void AddFoldersAbove(std::wstring path, std::vector<DirectoryIdentity>& above) {
    const size_t root = RootLength(path);
    if (root == 0)
        return;
    while (path.size() > root && path.back() == L'\\')
        path.pop_back();
    while (path.size() > root) {
        const size_t cut = path.find_last_of(L'\\');
        path.resize(cut < root ? root : cut);
        DirectoryIdentity identity;
        if (Identify(path, true, identity))
            above.push_back(identity);
    }
}

} // namespace

bool IdentifyDirectory(const std::wstring& path, DirectoryIdentity& identity) {
    return Identify(path, true, identity);
}

bool IdentifyWorkingDirectory(DirectoryIdentity& identity) {
    return IdentifyDirectory(L".", identity);
}

bool IdentifyFile(const std::wstring& path, DirectoryIdentity& identity) {
    return Identify(path, false, identity);
}

std::vector<DirectoryIdentity> IdentifyFoldersAbove(const std::wstring& exactPath) {
    std::vector<DirectoryIdentity> above;
    AddFoldersAbove(exactPath, above);
    // A link on the way makes the folders above the one the path leads to others than those
    // the path names; a link to those leads above the parent just the same.
    FileHandle directory(OpenForAttributes(exactPath));
    if (!directory.IsOpen())
        return above;
    std::wstring final(1024, L'\0');
    const DWORD length =
        GetFinalPathNameByHandleW(directory.Get(), &final[0], static_cast<DWORD>(final.size()),
                                  FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (length == 0 || length >= final.size())
        return above;
    final.resize(length);
    if (final != exactPath)
        AddFoldersAbove(final, above);
    return above;
}
