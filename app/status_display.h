// The status text and the read-only display that shows it whole.
#pragma once

#include <windows.h>

#include <string>

void ClearStatus();
void AppendStatus(const std::string& text);
// Replaces the whole text of the status display of `window` with the status text, on the
// window's thread; from another thread it waits until that is done.
void ShowStatus(HWND window);
// What ShowStatus does, on the window's thread (its kShowStatusMessage).
void ShowWholeStatus(HWND window);
// For lines that may arrive faster than the display can be set: marks the text as changed,
// and ShowStatusIfChanged, called every kStatusRefreshMs on the dialog's thread during a
// run, shows it. Only the text added since the display was last set is added to it: setting
// the whole text again takes time that grows with it, which a run over thousands of folders
// would spend every refresh.
void MarkStatusChanged();
void ShowStatusIfChanged(HWND window);

constexpr UINT kStatusRefreshMs = 100;
// A copy of the status text, taken under its lock.
std::string StatusSnapshot();
