// The status text and the read-only display that shows it whole.
#pragma once

#include <windows.h>

#include <string>

void ClearStatus();
void AppendStatus(const std::string& text);
// Replaces the whole text of the status display of `window` with the status text.
void ShowStatus(HWND window);
// For lines that may arrive faster than the display can be set: marks the text as changed,
// and ShowStatusIfChanged, called every kStatusRefreshMs on the dialog's thread during a
// run, shows it.
void MarkStatusChanged();
void ShowStatusIfChanged(HWND window);

constexpr UINT kStatusRefreshMs = 100;
// A copy of the status text, taken under its lock.
std::string StatusSnapshot();
