// What the parent-directory tests share: the settings file as the profile functions leave it,
// the listing the status display should show, drops that wait for the program to take them,
// and the shell's folder browser driven from the test thread.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "tests/support/program_fixture.h"

// The settings file the program started in `directory` uses.
std::string SettingsFileIn(const std::string& directory);
// The value of "dir" in section "option", read with the profile call; kNoValue when missing.
std::string SavedParentIn(const std::string& file);
constexpr char kNoValue[] = "<none>";
// The file's bytes; empty when there is no such file.
// The text the profile functions write for a settings file that holds `parent`.
std::string SettingsText(const std::string& parent);

// The status text that lists `names` as targets.
std::string Listing(const std::vector<std::string>& names);
// `path` with every backslash written twice; for paths without double-byte characters.
std::string DoubledAscii(const std::string& path);

// The shell's folder browser of this process, owned by the main window.
class FolderBrowser {
public:
    // Waits for the browser owned by `owner`; `window` is null on timeout.
    static FolderBrowser WaitFor(HWND owner);
    // The browser owned by `owner` if it is showing now, else null.
    static HWND Find(HWND owner);

    // The display names of the selected folder and the folders above it, the selected first.
    std::vector<std::string> Selection() const;
    // Waits until the selection ends in `innermostFirst`, as Selection gives it.
    bool WaitForSelection(const std::vector<std::string>& innermostFirst) const;
    // Opens the selected folder in the tree and selects its subfolder `name`.
    bool SelectSubfolder(const std::string& name) const;
    // Presses OK or Cancel and waits until the browser has closed.
    void Accept() const;
    void Cancel() const;

    HWND window = nullptr;
    HWND owner = nullptr;
    HWND tree = nullptr;

private:
    void Press(int button) const;
};

class ParentTest : public ProgramTest {
protected:
    std::string SettingsFile() const { return SettingsFileIn(startDir); }
    // Drops `paths` onto the main window and waits until the program has traced every one of
    // them and taken each folder among them.
    void DropAndWait(const std::vector<std::string>& paths);
    // Presses the parent-directory button and waits for the browser.
    FolderBrowser OpenBrowser();
    // A browse of the folders of a new tree before the one a test checks: the platform's
    // browser may otherwise stop its pre-selection at the drive.
    void BrowseOnce();
    size_t TraceCount(const std::string& tag) { return TraceLines(tag).size(); }
};
