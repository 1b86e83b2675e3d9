// The text an entry point hands back in its caller's buffer.
#pragma once

#include "archivers/common/archiver_result.h"

#include <windows.h>

#include <string>
#include <string_view>

// Copies as much of `text` as fits in `size` bytes, never half a double-byte character, and
// always ends it with a zero. Writes nothing at all when the buffer is null or its size 0.
// Allocates nothing, so that it can report running out of memory.
void WriteOutputText(LPSTR output, DWORD size, std::string_view text);

// "reason (platform message): subject", in the ANSI code page.
std::string FailureText(const Failure& failure);
