// Full paths of the files the archivers open.
#include "archivers/windows/file_paths.h"

#include "archivers/zip/name_encoding.h"

#include <windows.h>

// Builds and compares paths as plain text, without asking the file system whether they exist.
std::wstring JoinPath(const std::wstring& base, const std::wstring& relative) {
    if (relative.empty())
        return base;
    if (!base.empty() && (base.back() == L'\\' || base.back() == L'/'))
        return base + relative;
    return base + L'\\' + relative;
}

std::wstring ExtendedPath(const std::wstring& fullPath) {
    // This test must come first, since an extended path also begins with the two backslashes of a
    // network path.
    if (fullPath.compare(0, 4, L"\\\\?\\") == 0)
        return fullPath;
    // \\server\share becomes \\?\UNC\server\share.
    if (fullPath.compare(0, 2, L"\\\\") == 0)
        return L"\\\\?\\UNC\\" + fullPath.substr(2);
    return L"\\\\?\\" + fullPath;
}

bool SamePath(const std::wstring& a, const std::wstring& b) {
    return a.size() == b.size() && CaseFoldedKey(a) == CaseFoldedKey(b);
}
