// Byte-level path text in the ANSI code page, aware of double-byte characters: the second
// byte of a character such as 表 or ソ is 0x5C, the same as a backslash.
#pragma once

#include <string>

// Whether the last character of `path` is a backslash (not the second byte of a character).
bool EndsWithBackslash(const std::string& path);

// `directory` and `name` with one backslash between them.
std::string JoinPath(const std::string& directory, const std::string& name);

// The folder part of `path`: everything before its last backslash character.
std::string DirectoryOf(const std::string& path);

// `path` with every backslash character written twice, for the trace.
std::string DoubleBackslashes(const std::string& path);

// At most `maxBytes` bytes of `text`, never ending in the first byte of a double-byte
// character.
std::string CutAtCharacter(const std::string& text, size_t maxBytes);
