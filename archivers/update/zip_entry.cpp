// zip32j.dll: the Zip entry point.
#include "archivers/update/entry_point.h"
#include "archivers/update/call_progress.h"

extern "C" int WINAPI Zip(HWND, LPCSTR commandLine, LPSTR output, DWORD outputSize) {
    return RunArchiverCommand(CommandStyle::Zip, commandLine, output, outputSize);
}

// Optional for a caller, which finds it with GetProcAddress: the calls that follow post
// `message` to `window` with how far they have come (see call_progress.h).
extern "C" BOOL WINAPI SetProgressWindow(HWND window, UINT message) {
    RegisterProgressWindow(window, message);
    return TRUE;
}
