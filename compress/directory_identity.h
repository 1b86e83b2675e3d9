// Which directory a path or the working directory really is, told by the file system's own
// identity of it rather than by its name: the Win32 path layer drops trailing dots and spaces
// and takes device names, so a name can lead into another directory than the one listed.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

struct DirectoryIdentity {
    DWORD volume = 0;
    DWORD indexHigh = 0;
    DWORD indexLow = 0;

    bool operator==(const DirectoryIdentity& other) const {
        return volume == other.volume && indexHigh == other.indexHigh && indexLow == other.indexLow;
    }
    bool operator!=(const DirectoryIdentity& other) const { return !(*this == other); }
    // False where the file system gives no file index, and identities tell nothing apart.
    bool HasFileIndex() const { return indexHigh != 0 || indexLow != 0; }
};

// `text` (ANSI code page) in UTF-16.
std::wstring WideText(const std::string& text);

// The `\\?\` form of the absolute path `path` (ANSI code page), which the platform takes as it
// stands: no trailing dot or space dropped, no device name. Empty for a path that is not
// absolute (a drive and a backslash, or a UNC path).
std::wstring ExactPath(const std::string& path);

// `name` below the exact path `directory`, with one backslash between them.
std::wstring ExactChild(const std::wstring& directory, const std::wstring& name);

// The identity of the directory at `path` (a wide path, `\\?\` or relative); false when it
// cannot be opened or is not a directory.
bool IdentifyDirectory(const std::wstring& path, DirectoryIdentity& identity);

// The identity of the process's working directory.
bool IdentifyWorkingDirectory(DirectoryIdentity& identity);

// The same identity for whatever is at `path`, file or directory; false when nothing can be
// opened there, with GetLastError() saying why (ERROR_FILE_NOT_FOUND when nothing is there).
bool IdentifyFile(const std::wstring& path, DirectoryIdentity& identity);

// The identities of every folder above the directory at the exact path `exactPath`, up to
// its root: along the path as written, and along the path the directory really has, where
// the written one passes through a link.
std::vector<DirectoryIdentity> IdentifyFoldersAbove(const std::wstring& exactPath);
