// The program's one way of telling the user something.
#pragma once

#include <windows.h>

// A modal box with an OK button; `icon` is one of the MB_ICON* flags or 0.
void ShowMessage(HWND owner, const char* text, const char* caption, UINT icon);
