// Double-byte aware path text.
#include "compress/path_text.h"

#include <windows.h>

namespace {

// Calls `visit(start, length)` for each character of `text`, one or two bytes long.
template <typename Visit> void ForEachCharacter(const std::string& text, Visit visit) {
    // Walks from the start because a 0x5C byte can only be told from a trail byte by knowing where
    // the character before it began.
    for (size_t i = 0; i < text.size();) {
        // A lead byte that ends the text counts as one byte, so no visit reaches past the end.
        size_t length = IsDBCSLeadByte(static_cast<BYTE>(text[i])) && i + 1 < text.size() ? 2 : 1;
        visit(i, length);
        i += length;
    }
}

} // namespace

bool EndsWithBackslash(const std::string& path) {
    bool last = false;
    ForEachCharacter(
        path, [&](size_t start, size_t length) { last = length == 1 && path[start] == '\\'; });
    return last;
}

std::string JoinPath(const std::string& directory, const std::string& name) {
    // An empty directory adds no backslash, which would make the name a path from the drive's
    // root.
    if (directory.empty() || EndsWithBackslash(directory))
        return directory + name;
    return directory + "\\" + name;
}

std::string DirectoryOf(const std::string& path) {
    // Stays 0 without a backslash, giving an empty result; "C:\a" gives "C:".
    size_t cut = 0;
    ForEachCharacter(path, [&](size_t start, size_t length) {
        if (length == 1 && path[start] == '\\')
            cut = start;
    });
    return path.substr(0, cut);
}

std::string DoubleBackslashes(const std::string& path) {
    std::string doubled;
    doubled.reserve(path.size() * 2);
    ForEachCharacter(path, [&](size_t start, size_t length) {
        doubled.append(path, start, length);
        if (length == 1 && path[start] == '\\')
            doubled += '\\';
    });
    return doubled;
}

std::string CutAtCharacter(const std::string& text, size_t maxBytes) {
    size_t cut = 0;
    ForEachCharacter(text, [&](size_t start, size_t length) {
        // Once a character does not fit, `cut` stays behind every later start, so no shorter one
        // is taken after the gap: with 2 bytes allowed, "a", a double-byte character and "b" give
        // "a". `cut` never exceeds `maxBytes`, so the subtraction cannot wrap.
        if (start == cut && length <= maxBytes - cut)
            cut = start + length;
    });
    return text.substr(0, cut);
}
