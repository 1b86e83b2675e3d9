// Folders dropped onto the main window.
#pragma once

#include <windows.h>
#include <shellapi.h>

// Takes each dropped folder in turn as the parent directory, ignores everything else, and
// releases the drop.
void HandleDroppedFiles(HWND window, HDROP drop);
