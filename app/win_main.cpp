// The program's entry.
#include <windows.h>
#include <commctrl.h>

#include "app/main_dialog.h"
#include "parent/settings_file.h"
#include "res/resource.h"

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) {
    // Archiver libraries are loaded by file name alone; never from the working directory,
    // which holds the user's folders.
    SetDllDirectoryA("");

    INITCOMMONCONTROLSEX controls = {sizeof controls, ICC_BAR_CLASSES};
    InitCommonControlsEx(&controls);

    ResolveSettingsFile();
    return RunMainWindow(instance, MAKEINTRESOURCEA(IDD_MAIN));
}
