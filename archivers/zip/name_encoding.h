// Conversions between the wide names the file system gives and the bytes an archive stores.
#pragma once

#include <string>
#include <string_view>

constexpr unsigned kCodePageJapanese = 932;

std::string ToUtf8(std::wstring_view text);
// False when the bytes are not valid UTF-8.
bool FromUtf8(std::string_view bytes, std::wstring& text);
// False when code page 932 cannot hold the text exactly (converting back must give it again).
bool ToCodePage932(std::wstring_view text, std::string& bytes);
std::wstring FromCodePage932(std::string_view bytes);
// The process's ANSI code page, which is how callers pass command lines and read the output.
bool FromAnsi(std::string_view bytes, std::wstring& text);
std::string ToAnsi(std::wstring_view text); // characters it cannot hold become '?'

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

// Names of the file system compare without regard to case.
std::wstring CaseFoldedKey(std::wstring_view name);
