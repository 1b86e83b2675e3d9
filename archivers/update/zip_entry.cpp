// zip32j.dll: the Zip entry point.
#include "archivers/update/entry_point.h"

extern "C" int WINAPI Zip(HWND, LPCSTR commandLine, LPSTR output, DWORD outputSize) {
    return RunArchiverCommand(CommandStyle::Zip, commandLine, output, outputSize);
}
