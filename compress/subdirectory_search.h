// A directory search that yields the immediate subdirectories: the targets of a run and the
// lines of the target listing.
#pragma once

#include <windows.h>

#include <string>

class SubdirectorySearch {
public:
    SubdirectorySearch() = default;
    ~SubdirectorySearch();
    SubdirectorySearch(const SubdirectorySearch&) = delete;
    SubdirectorySearch& operator=(const SubdirectorySearch&) = delete;

    // Starts a search over `pattern`; false when nothing can be searched.
    bool Start(const std::string& pattern);
    // The next entry that has the directory attribute and is neither "." nor "..", in the
    // order the search returns them. False at the end of the search or on a failure.
    bool Next(std::string& name);
    // Whether the search ended on a failure rather than on its last entry.
    bool Failed() const { return error != ERROR_SUCCESS && error != ERROR_NO_MORE_FILES; }

private:
    void Close();

    HANDLE handle = INVALID_HANDLE_VALUE;
    WIN32_FIND_DATAA data = {};
    bool pending = false;
    DWORD error = ERROR_SUCCESS;
};
