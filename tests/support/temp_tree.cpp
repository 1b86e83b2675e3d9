// Test folder trees.
#include "tests/support/temp_tree.h"

#include <windows.h>

#include <stdexcept>

namespace {

// Builds folder trees on disk for the tests, removes them again, and reads folders and files
// independently of the program so that results can be compared. A TempTree owns its root, a new
// folder under the temp directory or the test drive; files and folders are made below it with
// their missing parents, and the destructor clears it through RemoveTree. Paths are 8-bit strings
// in which a double-byte character may end in the backslash's byte, so code that splits them steps
// over such pairs. Removal uses wide paths, which Widen supplies without the terminator that the
// conversion counts.
std::wstring Widen(const std::string& text) {
    int length = MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, nullptr, 0);
    std::wstring wide(length, L'\0');
    MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, &wide[0], length);
    wide.resize(length - 1);
    return wide;
}

void MakeParents(const std::string& path) {
    // Creating each prefix that ends before a backslash character, aware of double bytes.
    for (size_t i = 0; i < path.size(); ++i) {
        // In Shift-JIS "ソ" is 0x83 0x5C; without this skip its second byte would pass for a
        // separator and a folder with half a character in its name would be made.
        if (IsDBCSLeadByte(static_cast<BYTE>(path[i]))) {
            ++i;
            continue;
        }
        // `i > 2` leaves out the backslash after the drive: "C:\a\b" has them at 2 and 4, so only
        // "C:\a" is made here and "b" is left to the caller. For a prefix that exists the call
        // merely fails, so the whole path can be walked each time.
        if (path[i] == '\\' && i > 2)
            CreateDirectoryA(path.substr(0, i).c_str(), nullptr);
    }
}

} // namespace

TempTree::TempTree() {
    // Shared by all trees of the process, so two that live at once get different names.
    static int counter = 0;
    char temp[MAX_PATH];
    // The path comes back with a trailing backslash, so the folder name is appended directly.
    GetTempPathA(sizeof temp, temp);
    // Process ids come round again, and a process that ended abruptly leaves its tree behind,
    // so a name already taken is passed over.
    for (;;) {
        root = std::string(temp) + "foldcrate-test-" + std::to_string(GetCurrentProcessId()) +
               "-" + std::to_string(++counter);
        if (CreateDirectoryA(root.c_str(), nullptr))
            return;
        // Only a taken name is worth another try; any other error would repeat with every number
        // and the loop would not end.
        if (GetLastError() != ERROR_ALREADY_EXISTS)
            throw std::runtime_error("cannot make " + root);
    }
}

TempTree::TempTree(OnTestDrive) : root("T:"), keepRoot(true) {
    // Empties the drive of what an earlier tree left but keeps its root. On a missing drive the
    // search finds nothing, and the check below then throws.
    RemoveTree(L"T:", true);
    if (GetFileAttributesA("T:\\") == INVALID_FILE_ATTRIBUTES)
        throw std::runtime_error("drive T: is not mapped in this Wine prefix");
}

TempTree::~TempTree() {
    // Through the \\?\ form, so that names the path layer would alter ("abc.", "aux") go too.
    RemoveTree(L"\\\\?\\" + Widen(root), keepRoot);
}

std::string TempTree::MakeDir(const std::string& relative) const {
    std::string path = root + "\\" + relative;
    MakeParents(path);
    CreateDirectoryA(path.c_str(), nullptr);
    return path;
}

std::string TempTree::MakeFile(const std::string& relative, const std::string& content) const {
    std::string path = root + "\\" + relative;
    MakeParents(path);
    HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        throw std::runtime_error("cannot make " + path);
    DWORD written = 0;
    WriteFile(file, content.data(), static_cast<DWORD>(content.size()), &written, nullptr);
    CloseHandle(file);
    return path;
}

// Works depth first, because RemoveDirectoryW takes only an empty folder.
void RemoveTree(const std::wstring& path, bool keepRoot) {
    WIN32_FIND_DATAW entry;
    HANDLE search = FindFirstFileW((path + L"\\*").c_str(), &entry);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            std::wstring name = entry.cFileName;
            if (name == L"." || name == L"..")
                continue;
            std::wstring child = path + L"\\" + name;
            // A read-only attribute would stop the deletion. The type tests below use the
            // attributes the search returned, which this call does not change.
            SetFileAttributesW(child.c_str(), FILE_ATTRIBUTE_NORMAL);
            const DWORD attributes = entry.dwFileAttributes;
            // A junction or directory link is removed itself and not entered, so the files it
            // points to stay.
            if ((attributes & FILE_ATTRIBUTE_DIRECTORY) &&
                !(attributes & FILE_ATTRIBUTE_REPARSE_POINT))
                RemoveTree(child);
            else if (attributes & FILE_ATTRIBUTE_DIRECTORY)
                RemoveDirectoryW(child.c_str());
            else
                DeleteFileW(child.c_str());
        } while (FindNextFileW(search, &entry));
        // The search is closed before the folder is removed, as an open search handle keeps the
        // folder in use.
        FindClose(search);
    }
    if (!keepRoot)
        RemoveDirectoryW(path.c_str());
}

std::vector<std::string> Subdirectories(const std::string& parent) {
    std::vector<std::string> names;
    WIN32_FIND_DATAA entry;
    HANDLE search = FindFirstFileA((parent + "\\*").c_str(), &entry);
    if (search == INVALID_HANDLE_VALUE)
        return names;
    do {
        const std::string name = entry.cFileName;
        // Only the directory bit counts, so hidden and system folders are included. Names stay in
        // the order of the search, which tests compare with the program's listing.
        if ((entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && name != "." && name != "..")
            names.push_back(name);
    } while (FindNextFileA(search, &entry));
    FindClose(search);
    return names;
}

std::string FileBytes(const std::string& path) {
    // Sharing for writing lets the file be read while another handle still has it open for
    // writing.
    HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return std::string();
    std::string bytes;
    char chunk[4096];
    DWORD read = 0;
    // At the end of the file ReadFile succeeds with 0 bytes, which is what ends the loop.
    while (ReadFile(file, chunk, sizeof chunk, &read, nullptr) && read > 0)
        bytes.append(chunk, read);
    CloseHandle(file);
    return bytes;
}

bool FileExists(const std::string& path) {
    // True for folders as well as files.
    return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::vector<std::string> LastComponents(const std::string& path, size_t count) {
    std::vector<std::string> components(1);
    for (size_t i = 0; i < path.size(); ++i) {
        // Copies a double-byte character whole: `i++` here and the loop's own step pass over both
        // bytes.
        if (IsDBCSLeadByte(static_cast<BYTE>(path[i])) && i + 1 < path.size()) {
            components.back() += path.substr(i++, 2);
        } else if (path[i] == '\\') {
            components.emplace_back();
        } else {
            components.back() += path[i];
        }
    }
    std::vector<std::string> last;
    // Testing `i` before lowering it keeps the unsigned index from wrapping. "C:\a\b" with a count
    // of 2 gives "b", "a", the innermost-first order of FolderBrowser::Selection; a path with
    // fewer components gives a shorter list.
    for (size_t i = components.size(); i-- > 0 && last.size() < count;)
        last.push_back(components[i]);
    return last;
}
