// The program's entry.
#include <windows.h>
#include <commctrl.h>
#include <objbase.h>

#include "app/main_dialog.h"
#include "parent/settings_file.h"
#include "res/resource.h"

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) {
    // Libraries loaded by name are never taken from the working directory, which holds the
    // user's folders. (The archiver binding also looks for its library itself, since not
    // every platform honours this.)
    SetDllDirectoryA("");

    INITCOMMONCONTROLSEX controls = {sizeof controls, ICC_BAR_CLASSES};
    InitCommonControlsEx(&controls);

    // The shell's folder browser needs COM in a single-threaded apartment.
    HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);

    ResolveSettingsFile();
    int status = RunMainWindow(instance, MAKEINTRESOURCEA(IDD_MAIN));
    if (SUCCEEDED(com))
        CoUninitialize();
    return status;
}
