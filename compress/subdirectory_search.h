// A directory search that yields the immediate subdirectories: the targets of a run and the
// lines of the target listing.
#pragma once

#include <windows.h>

#include <string>

// One subdirectory as the search found it.
struct Subdirectory {
    // The name in the ANSI code page as the 8-bit search gives it: a character the code page
    // lacks becomes its nearest letter ("café" gives "cafe") or "?".
    std::string name;
    // The name exactly as the file system holds it.
    std::wstring exactName;
    // Whether `name` is `exactName` unchanged, so that the 8-bit calls can name this folder
    // at all; when false, `name` may well be another folder's.
    bool nameKept = true;
};

class SubdirectorySearch {
public:
    SubdirectorySearch() = default;
    ~SubdirectorySearch();
    SubdirectorySearch(const SubdirectorySearch&) = delete;
    SubdirectorySearch& operator=(const SubdirectorySearch&) = delete;

    // Starts a search over `pattern` (ANSI code page); false when nothing can be searched.
    bool Start(const std::string& pattern);
    // The same over a wide pattern, which may be a `\\?\` path.
    bool Start(const std::wstring& pattern);
    // The next entry that has the directory attribute and is neither "." nor "..", in the
    // order the search returns them. False at the end of the search or on a failure.
    bool Next(Subdirectory& entry);
    // Whether the search ended on a failure rather than on its last entry.
    bool Failed() const { return error != ERROR_SUCCESS && error != ERROR_NO_MORE_FILES; }

private:
    void Close();

    HANDLE handle = INVALID_HANDLE_VALUE;
    WIN32_FIND_DATAW data = {};
    bool pending = false;
    DWORD error = ERROR_SUCCESS;
};

// `name` in the ANSI code page the way the 8-bit calls convert it, and whether it comes back
// from the code page unchanged.
std::string AnsiName(const std::wstring& name, bool& kept);
