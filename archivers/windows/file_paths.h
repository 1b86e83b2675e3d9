// Forming and comparing the full paths the archivers open.
#pragma once

#include <string>

// `base` and a relative path joined by one backslash.
std::wstring JoinPath(const std::wstring& base, const std::wstring& relative);
// A full path in its \\?\ form, which the file calls take as it stands at any length: "x." and
// "x " stay the names they are (the plain form drops trailing dots and spaces), and "nul.txt"
// or "aux" name files, not devices.
std::wstring ExtendedPath(const std::wstring& fullPath);
// True when both full paths name the same file, compared the way the file system does.
bool SamePath(const std::wstring& a, const std::wstring& b);
