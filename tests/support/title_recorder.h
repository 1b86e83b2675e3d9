// Every title given to a window, seen on the window's own thread by a hook of the test, so that
// none is missed however briefly it shows.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

class TitleRecorder {
public:
    // Starts recording the titles of `window`; one recorder at a time.
    explicit TitleRecorder(HWND window);
    ~TitleRecorder();
    TitleRecorder(const TitleRecorder&) = delete;
    TitleRecorder& operator=(const TitleRecorder&) = delete;

    bool Installed() const { return hook != nullptr; }
    std::vector<std::string> Titles() const;

private:
    HHOOK hook = nullptr;
};

// A title of a run: "Foldcrate - done/all" and, when the archiver reports it, " percent%".
struct RunTitle {
    int done = -1;
    int all = -1;
    int percent = -1; // -1 when the title has none
};
// Reads `title` as the title of a run; false for any other title.
bool ReadRunTitle(const std::string& title, RunTitle& read);
