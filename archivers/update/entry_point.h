// The body both DLLs' entry points share: parse, update the archive, report.
#pragma once

#include <windows.h>

enum class CommandStyle { Zip, SevenZip };

// Returns an ArchiverResult; the output buffer receives a summary or the reason for a failure.
int RunArchiverCommand(CommandStyle style, LPCSTR commandLine, LPSTR output, DWORD outputSize);
