// Immediate subdirectories through FindFirstFileA / FindNextFileA.
#include "compress/subdirectory_search.h"

#include <cstring>

namespace {

bool IsSubdirectory(const WIN32_FIND_DATAA& entry) {
    if (!(entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
        return false;
    return std::strcmp(entry.cFileName, ".") != 0 && std::strcmp(entry.cFileName, "..") != 0;
}

} // namespace

SubdirectorySearch::~SubdirectorySearch() {
    Close();
}

bool SubdirectorySearch::Start(const std::string& pattern) {
    Close();
    handle = FindFirstFileA(pattern.c_str(), &data);
    if (handle == INVALID_HANDLE_VALUE) {
        error = GetLastError();
        return false;
    }
    pending = true;
    error = ERROR_SUCCESS;
    return true;
}

bool SubdirectorySearch::Next(std::string& name) {
    if (handle == INVALID_HANDLE_VALUE)
        return false;
    for (;;) {
        if (!pending && !FindNextFileA(handle, &data)) {
            error = GetLastError();
            return false;
        }
        pending = false;
        if (IsSubdirectory(data)) {
            name = data.cFileName;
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
