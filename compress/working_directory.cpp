// Working-directory reads that are not limited to MAX_PATH.
#include "compress/working_directory.h"

#include <windows.h>

std::string GetWorkingDirectory() {
    std::string path(MAX_PATH, '\0');
    for (;;) {
        DWORD length = GetCurrentDirectoryA(static_cast<DWORD>(path.size()), &path[0]);
        if (length == 0)
            return std::string();
        if (length < path.size()) {
            path.resize(length);
            return path;
        }
        // Too small: the result is the size needed, terminator included.
        path.assign(length, '\0');
    }
}

bool SetWorkingDirectory(const std::string& path) {
    return SetCurrentDirectoryA(path.c_str()) != FALSE;
}

bool SetWorkingDirectory(const std::wstring& path) {
    return SetCurrentDirectoryW(path.c_str()) != FALSE;
}
