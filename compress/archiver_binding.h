// Binds the program to an outside archiver library at run time: load it by file name,
// resolve one entry point, call it with a command line.
#pragma once

#include <windows.h>

#include <string>

// The entry point of an archiver library. Returns 0 for success, anything else for failure.
typedef int(WINAPI* ArchiverEntry)(HWND window, LPCSTR commandLine, LPSTR output, DWORD outputSize);

// An optional export of an archiver library: its calls from then on post `message` to `window`
// from their own threads, at most every 100 ms, with wParam telling how far the call has come
// in ten-thousandths. An archiver without it is called all the same.
typedef BOOL(WINAPI* ArchiverProgressSetter)(HWND window, UINT message);
constexpr char kProgressExportName[] = "SetProgressWindow";

class ArchiverBinding {
public:
    ArchiverBinding() = default;
    ~ArchiverBinding();
    ArchiverBinding(const ArchiverBinding&) = delete;
    ArchiverBinding& operator=(const ArchiverBinding&) = delete;

    // Owner of the message boxes that Load shows.
    void SetOwner(HWND window) { owner = window; }

    // 1 when the library loaded and exports entryName, 0 after a message box saying why not.
    int Load(std::string libraryName, std::string entryName);

    // Asks the loaded archiver to post its progress to `window` as `message`; false when it has
    // no way to.
    bool ReportProgressTo(HWND window, UINT message);

    // The entry point's own result. Load must have succeeded.
    int Run(std::string commandLine);
    // The same, with the text the archiver wrote into its output buffer.
    int Run(std::string commandLine, std::string& output);

private:
    HMODULE module = nullptr;
    HWND owner = nullptr;
    ArchiverEntry entry = nullptr;
    ArchiverProgressSetter progress = nullptr;
};
