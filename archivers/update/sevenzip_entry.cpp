// 7-zip32.dll: the SevenZip entry point.
#include "archivers/update/entry_point.h"

extern "C" int WINAPI SevenZip(HWND, LPCSTR commandLine, LPSTR output, DWORD outputSize) {
    return RunArchiverCommand(CommandStyle::SevenZip, commandLine, output, outputSize);
}
