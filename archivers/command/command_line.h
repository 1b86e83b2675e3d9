// Reading the command lines of Zip and SevenZip into an ArchiveRequest.
#pragma once

#include "archivers/common/archive_request.h"
#include "archivers/common/archiver_result.h"

#include <string>
#include <string_view>
#include <vector>

struct Argument {
    std::wstring text;
    bool quoted = false; // a quoted argument is never an option
};

// Blanks separate arguments; double quotes group blanks into one and are dropped. Backslashes
// are plain characters. The line is already wide, so no trail byte of a double-byte character
// (0x5C in 表, ソ, 能) can be taken for a separator or a quote.
bool SplitArguments(std::wstring_view line, std::vector<Argument>& arguments, Failure& failure);

// `[-options...] archive mask...`, options grouped or not: D (no folder entries), q (quiet),
// r (recurse), a number (level 0-9).
bool ParseZipCommandLine(const char* line, ArchiveRequest& request, Failure& failure);

// `u [-tzip] [-mx=N] [-r0|-r|-r-] archive mask...`, switches in any case and order.
bool ParseSevenZipCommandLine(const char* line, ArchiveRequest& request, Failure& failure);
