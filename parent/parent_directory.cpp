// The parent directory and its target listing.
#include "parent/parent_directory.h"

#include <string>

#include "app/app_state.h"
#include "app/message_box.h"
#include "app/status_display.h"
#include "app/texts.h"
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

int SetParentDirectory(HWND window, const char* path) {
    SaveParent(path);
    appState.parentDir = path;
    SetDlgItemTextA(window, IDC_PARENT_PATH, appState.parentDir.c_str());

    // Plain concatenation: a drive root such as C:\ gives C:\\*.*, which the search accepts.
    const std::string pattern = appState.parentDir + "\\*.*";
    SubdirectorySearch search;
    if (search.Start(pattern)) {
        ClearStatus();
        bool listed = false;
        std::string name;
        while (search.Next(name)) {
            AppendStatus(kStatusTarget + name + "\r\n");
            listed = true;
        }
        // Shown once complete: the dialog cannot repaint while the listing is built anyway.
        // Without targets the display keeps what it showed.
        if (listed)
            ShowStatus(appState.mainWindow);
    }
    appState.trace.WriteLine(kTraceDirectory, pattern);
    return 1;
}
