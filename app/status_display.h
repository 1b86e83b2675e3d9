// The status text and the read-only display that shows it whole, its newest line in view.
#pragma once

#include <windows.h>

#include <string>

void ClearStatus();
// Appends `text` (ANSI code page) to the status text; the display shows it as it converts.
void AppendStatus(const std::string& text);
// Appends `text` to the status text and `shown` to what the display shows: the same line with
// each name as the file system holds it, which the code page may lack letters for.
void AppendStatus(const std::string& text, const std::wstring& shown);
// Brings the status display of `window` up to the status text: what was added since it was
// last shown is added to the display, or the whole text replaces what it shows once the text
// was emptied. The newest line is then in view, unless the user has scrolled away from the
// end, whose view stays. From another thread the window's own thread does it, and this
// returns when it is done.
void ShowStatus(HWND window);
// For lines that may arrive faster than the display can be set: marks the text as changed,
// and ShowStatusIfChanged, called every kStatusRefreshMs on the dialog's thread during a
// run, shows it.
void MarkStatusChanged();
void ShowStatusIfChanged(HWND window);
// Sets up the status display of the dialog `window` as it opens: no limit to what it holds.
void PrepareStatusDisplay(HWND window);

constexpr UINT kStatusRefreshMs = 100;
// A copy of the status text, taken under its lock.
std::string StatusSnapshot();
// A copy of the text as the display shows it.
std::wstring ShownStatusSnapshot();
// The status text is written by the user-interface thread and by the worker; the lock keeps
// each change whole. The display is set on the window's thread outside the lock, since a
// worker that sets it waits for that thread.
