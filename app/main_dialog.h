// The main window: a modal dialog that routes its controls to the compression run and the
// parent directory.
#pragma once

#include <windows.h>

// Runs the dialog `templateName` modally until it is closed: 1 after a normal end, 0 after
// telling the user that the window could not be created.
int RunMainWindow(HINSTANCE instance, LPCSTR templateName);

INT_PTR CALLBACK MainDialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

void HandleCommand(HWND window, WORD command);
