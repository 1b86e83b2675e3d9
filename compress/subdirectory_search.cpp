// Immediate subdirectories through FindFirstFileW / FindNextFileW: the wide search gives the
// exact name beside the one the 8-bit calls would see, so that a name the code page cannot
// hold is never taken for the folder its converted form names.
#include "compress/subdirectory_search.h"

#include "compress/directory_identity.h"

namespace {

bool IsSubdirectory(const WIN32_FIND_DATAW& entry) {
    if (!(entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
        return false;
    return lstrcmpW(entry.cFileName, L".") != 0 && lstrcmpW(entry.cFileName, L"..") != 0;
}

} // namespace

std::string AnsiName(const std::wstring& name, bool& kept) {
    kept = true;
    if (name.empty())
        return std::string();
    const int wideLength = static_cast<int>(name.size());
    // Without flags the conversion is the one the 8-bit calls make, best-fit letters included.
    const int length =
        WideCharToMultiByte(CP_ACP, 0, name.data(), wideLength, nullptr, 0, nullptr, nullptr);
    if (length <= 0) {
        kept = false;
        return std::string();
    }
    std::string ansi(static_cast<size_t>(length), '\0');
    WideCharToMultiByte(CP_ACP, 0, name.data(), wideLength, &ansi[0], length, nullptr, nullptr);
    // A best-fit letter sets no default-character flag; only the way back shows it.
    kept = WideText(ansi) == name;
    return ansi;
}

SubdirectorySearch::~SubdirectorySearch() {
    Close();
}

bool SubdirectorySearch::Start(const std::string& pattern) {
    return Start(WideText(pattern));
}

bool SubdirectorySearch::Start(const std::wstring& pattern) {
    Close();
    handle = FindFirstFileW(pattern.c_str(), &data);
    if (handle == INVALID_HANDLE_VALUE) {
        error = GetLastError();
        return false;
    }
    pending = true;
    error = ERROR_SUCCESS;
    return true;
}

bool SubdirectorySearch::Next(Subdirectory& entry) {
    if (handle == INVALID_HANDLE_VALUE)
        return false;
    for (;;) {
        if (!pending && !FindNextFileW(handle, &data)) {
            error = GetLastError();
            return false;
        }
        pending = false;
        if (IsSubdirectory(data)) {
            entry.exactName = data.cFileName;
            entry.name = AnsiName(entry.exactName, entry.nameKept);
            return true;
        }
    }
}

void SubdirectorySearch::Close() {
    if (handle != INVALID_HANDLE_VALUE)
        FindClose(handle);
    handle = INVALID_HANDLE_VALUE;
    pending = false;
}
