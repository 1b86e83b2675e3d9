// Drives the program's real windows from a test thread: runs the program's entry on its own
// user-interface thread, finds and dismisses message boxes, clicks buttons and drops files.
#pragma once

#include "tests/support/wait_until.h"

#include <windows.h>
#include <shellapi.h>

#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

struct MessageBoxSeen {
    HWND window = nullptr;
    HWND owner = nullptr;
    std::string caption;
    std::string text;
};

// Waits for a visible message box of this process; an empty caption on timeout.
MessageBoxSeen WaitForMessageBox(DWORD timeoutMs = 20000);
// Whether a message box of this process is showing now.
bool MessageBoxShowing();
// Presses the box's OK button and waits until the box is gone.
void DismissMessageBox(const MessageBoxSeen& box);
// Waits for a box, checks nothing, dismisses it and returns what it showed.
MessageBoxSeen TakeMessageBox(DWORD timeoutMs = 20000);

// Runs `entry` on a new user-interface thread the way the process runs WinMain.
class ProgramThread {
public:
    explicit ProgramThread(std::function<int()> entry);
    ~ProgramThread();
    // Waits for the main window to be shown; null on timeout.
    HWND WaitForMainWindow(DWORD timeoutMs = 20000);
    // Waits for the entry to return; false on timeout.
    bool WaitForExit(DWORD timeoutMs = 20000);
    int ExitCode() const { return exitCode; }

private:
    std::thread thread;
    HANDLE done = nullptr;
    int exitCode = -1;
};

// Starts the real program entry (WinMain) on its own thread.
std::unique_ptr<ProgramThread> StartProgram();

std::string WindowText(HWND window);
std::string ControlText(HWND dialog, int id);
// Posts BM_CLICK to a button; whatever the click starts happens on the dialog's thread.
void ClickButton(HWND dialog, int id);
// A drop handle as the shell makes it: a DROPFILES block in movable global memory.
HDROP MakeDrop(const std::vector<std::string>& paths);
// Posts WM_DROPFILES with a new drop handle of `paths`.
void DropFiles(HWND window, const std::vector<std::string>& paths);
