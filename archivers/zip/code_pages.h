// The conversions of names between the wide form the file system gives and the bytes an
// archive or a command line holds. One interface with two forms: the platform's code-page
// tables on Windows (windows/code_pages.cpp), iconv's in the native build of the tests.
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

// Names of the file system compare without regard to case.
std::wstring CaseFoldedKey(std::wstring_view name);
