// Choosing the parent directory in the shell's folder browser.
#pragma once

#include <windows.h>

#include <string>

// Opens the browser on the saved parent directory and takes the folder chosen. Returns 1.
int SelectParent(HWND window);

// Shows the browser owned by `owner`, with `initial` (or nothing, when null) pre-selected.
// On 1 `out` (at least MAX_PATH bytes, may be `initial`) holds the chosen path, and `exact`,
// when given, the same path as the shell holds it, for showing; on 0 the browser was cancelled
// and `out` is empty, or no shell allocator could be had.
int BrowseForParent(HWND owner, const char* initial, char* out, std::wstring* exact = nullptr);

// The browser's callback: pre-selects the path passed as `data`.
int CALLBACK BrowseCallback(HWND window, UINT message, LPARAM lParam, LPARAM data);
