// A real folder tree for one test, made under the temporary folder and removed afterwards.
#pragma once

#include <string>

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

// Removes a folder and everything below it, names outside the code page included.
void RemoveTree(const std::wstring& path, bool keepRoot = false);
