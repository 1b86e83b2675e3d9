// What the whole-program tests share: the keyboard and the title bar as a user reaches the
// main window through them, and the files and folders a run reads and leaves.
#pragma once

#include <windows.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/temp_tree.h"

// The control that has the keyboard focus in the dialog's thread; null when none has.
HWND FocusedControl(HWND dialog);
// Moves the focus to control `id` the way the dialog manager does (WM_NEXTDLGCTL) and waits.
bool FocusControl(HWND dialog, int id);
// A key pressed and released on the focused control, through the dialog's message loop.
void PressKey(HWND dialog, UINT key);

// Every way a user closes the main window.
enum class CloseWay {
    ExitButton,      // the "終   了" button
    EscapeKey,       // Escape with the focus where the window opens it
    EscapeInStatus,  // Escape with the focus in the status display
    CloseMessage,    // the title-bar button or Alt+F4: WM_CLOSE
    SystemMenuClose, // the system menu's Close: WM_SYSCOMMAND with SC_CLOSE
};
extern const CloseWay kCloseWays[5];
const char* CloseWayName(CloseWay way);
inline void PrintTo(CloseWay way, std::ostream* out) {
    *out << CloseWayName(way);
}
// Closes the main window one way; returns without waiting for the program.
void CloseWindowBy(HWND dialog, CloseWay way);

// The title of the main window closed during a run, while it waits for the worker to stop.
extern const char kClosingTitle[];
// The ids of the controls of `dialog` that are enabled, in the template's order.
std::vector<int> EnabledControls(HWND dialog);

// The text of control `id` of `dialog` as the control holds it, in UTF-16.
std::wstring ControlTextW(HWND dialog, int id);
// A file at the wide path `path` of `bytes` bytes of made-up words, which deflate at level 9
// takes its time over, from a fixed seed.
void WriteWordText(const std::wstring& path, size_t bytes, uint32_t seed);

// An environment variable of this process; empty when unset.
std::string EnvironmentValue(const char* name);
