// The parent directory and its target listing.
#include "parent/parent_directory.h"

#include <string>

#include "app/app_state.h"
#include "app/message_box.h"
#include "app/status_display.h"
#include "app/texts.h"
#include "app/window_controls.h"
#include "compress/directory_identity.h"
#include "compress/subdirectory_search.h"
#include "parent/settings_file.h"
#include "res/resource.h"
#include "trace/trace_tags.h"

bool RefuseParentChangeDuringRun(HWND window) {
    if (!appState.running)
        return false;
    ShowMessage(window, kTextParentBusy, kCaptionError, MB_ICONWARNING);
    return true;
}

int SetParentDirectory(HWND window, const char* path, const wchar_t* shownPath) {
    SaveParent(path);
    appState.parentDir = path;
    ShowParentPath(window, shownPath ? std::wstring(shownPath) : WideText(appState.parentDir));

    // Plain concatenation: a drive root such as C:\ gives C:\\*.*, which the search accepts.
    const std::string pattern = appState.parentDir + "\\*.*";
    // The folder is searched through its exact path, so that the listing is of the folder
    // chosen even where the 8-bit path would name another ("photos " beside "photos") or be
    // too long to search.
    const std::wstring exactParent = ExactPath(appState.parentDir);
    SubdirectorySearch search;
    const bool started =
        exactParent.empty() ? search.Start(pattern) : search.Start(ExactChild(exactParent, L"*"));
    // Whatever the folder holds, the listing is its own: empty when it has no subfolders or
    // cannot be searched, never the previous parent's.
    ClearStatus();
    if (started) {
        Subdirectory entry;
        while (search.Next(entry))
            AppendStatus(kStatusTarget + entry.name + "\r\n",
                         WideText(kStatusTarget) + entry.exactName + L"\r\n");
    }
    // Shown once complete: the dialog cannot repaint while the listing is built anyway.
    ShowStatus(appState.mainWindow);
    appState.trace.WriteLine(kTraceDirectory, pattern);
    return 1;
}
