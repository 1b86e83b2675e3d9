// A real folder tree for one test, made under the temporary folder and removed afterwards.
#pragma once

#include <string>
#include <vector>

class TempTree {
public:
    TempTree();
    // The tree is the test drive T: (a folder of the build mapped in the Wine prefix), emptied
    // now and at the end. Tests that use it are marked GLOBAL.
    struct OnTestDrive {};
    explicit TempTree(OnTestDrive);
    ~TempTree();
    TempTree(const TempTree&) = delete;
    TempTree& operator=(const TempTree&) = delete;

    // The root, without a trailing backslash (ANSI code page).
    const std::string& Path() const { return root; }
    // Makes `relative` (and the folders above it) below the root; returns its full path.
    std::string MakeDir(const std::string& relative) const;
    std::string MakeFile(const std::string& relative, const std::string& content = "") const;

private:
    std::string root;
    bool keepRoot = false;
};

// The immediate subdirectories of `parent` in the order the platform's search returns them.
std::vector<std::string> Subdirectories(const std::string& parent);
// A whole file's bytes, or nothing when it cannot be read.
std::string FileBytes(const std::string& path);
bool FileExists(const std::string& path);
// The last `count` components of `path`, the last first; a backslash that is the second byte
// of a character does not separate.
std::vector<std::string> LastComponents(const std::string& path, size_t count);

// Removes a folder and everything below it, names outside the code page included.
void RemoveTree(const std::wstring& path, bool keepRoot = false);
