// The status text and the read-only display that shows it whole.
#pragma once

#include <windows.h>

#include <string>

void ClearStatus();
void AppendStatus(const std::string& text);
// Replaces the whole text of the status display of `window` with the status text.
void ShowStatus(HWND window);
// A copy of the status text, taken under its lock.
std::string StatusSnapshot();
