// Taking a new parent directory and listing its targets.
#pragma once

#include <windows.h>

// Records `path` (at most 519 characters) as the parent directory: in the settings file, in
// the state and the parent-path label, then lists its subdirectories in the status display.
// The label shows `shownPath` when given: the same path as the shell holds it, with the
// characters the code page lacks. Returns 1.
int SetParentDirectory(HWND window, const char* path, const wchar_t* shownPath = nullptr);

// While a run is under way the parent directory stays as it is: shows why and returns true.
bool RefuseParentChangeDuringRun(HWND window);
