// Forming and comparing the full paths the archivers open.
#pragma once

#include <string>

// `base` and a relative path joined by one backslash.
std::wstring JoinPath(const std::wstring& base, const std::wstring& relative);
// A full path in the form the file calls accept at any length (the \\?\ prefix when needed).
std::wstring ExtendedPath(const std::wstring& fullPath);
// True when both full paths name the same file, compared the way the file system does.
bool SamePath(const std::wstring& a, const std::wstring& b);
