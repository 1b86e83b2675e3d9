// How the main window's controls are fitted as it opens, and the parent path line.
#pragma once

#include <windows.h>

#include <string>

// As the dialog opens: the parent path line shortens a path too long for it in its middle,
// keeping the last folder's name whole, with the whole path in a tooltip; the slider's thumb
// is sized to lie within the slider, and a label that reaches into the status display stops
// at its border. Every control keeps the place the template gives it.
void PrepareWindowControls(HWND window);
// The window was moved to a display of another scale and laid out again: the thumb and the
// labels are fitted anew.
void RefitWindowControls(HWND window);

// Shows `path` in the parent path line of `window` and its tooltip, as it is.
void ShowParentPath(HWND window, const std::wstring& path);
