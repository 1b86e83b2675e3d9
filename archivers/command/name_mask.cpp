// Wildcard matching of file names.
#include "archivers/command/name_mask.h"

#include "archivers/zip/name_encoding.h"

namespace {

// Decides whether a file name fits one of a list of masks. MatchesAnyMask stops at the first mask
// that fits, so an empty list matches nothing. MatchesMask folds mask and name to the same case
// and trims the mask for undotted names before MatchesWildcards compares them from left to right.
bool IsHighSurrogate(wchar_t c) {
    return c >= 0xd800 && c <= 0xdbff;
}

size_t CharacterLength(std::wstring_view text, size_t at) {
    return at + 1 < text.size() && IsHighSurrogate(text[at]) ? 2 : 1;
}

// "*" and "?" over whole characters, backtracking to the last star only.
bool MatchesWildcards(std::wstring_view mask, std::wstring_view name) {
    size_t m = 0, n = 0;
    size_t starMask = std::wstring_view::npos, starName = 0;
    while (n < name.size()) {
        if (m < mask.size() && mask[m] == L'*') {
            starMask = m++;
            starName = n;
        } else if (m < mask.size() && mask[m] == L'?') {
            ++m;
            n += CharacterLength(name, n);
        } else if (m < mask.size() && mask[m] == name[n]) {
            ++m;
            ++n;
        } else if (starMask != std::wstring_view::npos) {
            // The last star takes one more character and the mask is tried again behind it. For *b
            // and abab, the b at index 1 matches but leaves text over, so the star grows until the
            // final b ends both.
            m = starMask + 1;
            starName += CharacterLength(name, starName);
            n = starName;
        } else {
            return false;
        }
    }
    // Stars left over match an empty run, so a* fits a.
    while (m < mask.size() && mask[m] == L'*')
        ++m;
    return m == mask.size();
}

} // namespace

bool MatchesMask(std::wstring_view mask, std::wstring_view name) {
    if (mask == L"*" || mask == L"*.*")
        return true;
    std::wstring foldedMask = CaseFoldedKey(mask);
    std::wstring foldedName = CaseFoldedKey(name);
    std::wstring_view pattern = foldedMask;
    // As in a directory search, "name.*" also matches "name", and "*." matches undotted names.
    if (foldedName.find(L'.') == std::wstring::npos) {
        if (pattern.size() >= 2 && pattern.substr(pattern.size() - 2) == L".*")
            pattern.remove_suffix(2);
        else if (!pattern.empty() && pattern.back() == L'.')
            pattern.remove_suffix(1);
    }
    return MatchesWildcards(pattern, foldedName);
}

bool MatchesAnyMask(const std::vector<std::wstring>& masks, std::wstring_view name) {
    for (const std::wstring& mask : masks)
        if (MatchesMask(mask, name))
            return true;
    return false;
}
