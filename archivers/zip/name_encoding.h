// The names of entries as an archive stores them, and the conversions they go through.
#pragma once

#include "archivers/zip/code_pages.h"

#include <string>
#include <string_view>

// How an entry's name is stored.
struct EncodedName {
    std::string stored;   // the name field
    bool utf8 = false;    // general-purpose bit 11: `stored` is UTF-8
    std::string utf8Name; // for the Unicode Path field; empty when the name is plain ASCII
};

// A name with "/" separators. Japanese tools expect code-page-932 bytes, and the Unicode Path
// field gives the name to every other reader; a name that code page cannot hold is stored as
// UTF-8 and flagged so.
EncodedName EncodeEntryName(std::wstring_view name);
