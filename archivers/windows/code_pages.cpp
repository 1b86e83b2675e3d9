// The conversions of names through the platform's code-page tables.
#include "archivers/zip/code_pages.h"

#include <windows.h>

namespace {

// Converts names between UTF-16 and the byte code pages through two helpers, one for each
// direction. Each helper calls the platform twice, first to measure the result and then to fill
// it, and answers empty input itself because the platform calls treat a length of zero as an
// error. The flags decide how strict a conversion is: the functions that return bool refuse what
// cannot be converted exactly, while the others accept what the platform substitutes.
std::string WideToMultiByte(unsigned codePage, DWORD flags, std::wstring_view text,
                            BOOL* usedDefault) {
    if (text.empty())
        return {};
    int length = static_cast<int>(text.size());
    int needed =
        WideCharToMultiByte(codePage, flags, text.data(), length, nullptr, 0, nullptr, usedDefault);
    std::string bytes(static_cast<size_t>(needed), '\0');
    WideCharToMultiByte(codePage, flags, text.data(), length, bytes.data(), needed, nullptr,
                        usedDefault);
    return bytes;
}

bool MultiByteToWide(unsigned codePage, DWORD flags, std::string_view bytes, std::wstring& text) {
    text.clear();
    if (bytes.empty())
        return true;
    int length = static_cast<int>(bytes.size());
    int needed = MultiByteToWideChar(codePage, flags, bytes.data(), length, nullptr, 0);
    // Under MB_ERR_INVALID_CHARS a malformed sequence ends here, with `text` already cleared.
    if (needed <= 0)
        return false;
    text.resize(static_cast<size_t>(needed));
    MultiByteToWideChar(codePage, flags, bytes.data(), length, text.data(), needed);
    return true;
}

} // namespace

std::string ToUtf8(std::wstring_view text) {
    return WideToMultiByte(CP_UTF8, 0, text, nullptr);
}

bool FromUtf8(std::string_view bytes, std::wstring& text) {
    return MultiByteToWide(CP_UTF8, MB_ERR_INVALID_CHARS, bytes, text);
}

bool ToCodePage932(std::wstring_view text, std::string& bytes) {
    BOOL usedDefault = FALSE;
    // Without best fit, a character the code page lacks sets usedDefault instead of quietly
    // becoming a similar one.
    bytes = WideToMultiByte(kCodePageJapanese, WC_NO_BEST_FIT_CHARS, text, &usedDefault);
    if (usedDefault)
        return false;
    // Some characters share one code; only a name that comes back unchanged is held exactly.
    std::wstring back;
    return MultiByteToWide(kCodePageJapanese, MB_ERR_INVALID_CHARS, bytes, back) && back == text;
}

std::wstring FromCodePage932(std::string_view bytes) {
    std::wstring text;
    MultiByteToWide(kCodePageJapanese, 0, bytes, text);
    return text;
}

bool FromAnsi(std::string_view bytes, std::wstring& text) {
    return MultiByteToWide(CP_ACP, MB_ERR_INVALID_CHARS, bytes, text);
}

std::string ToAnsi(std::wstring_view text) {
    return WideToMultiByte(CP_ACP, 0, text, nullptr);
}

// The invariant locale gives the same key whatever the user's language settings, so keys can be
// compared and sorted.
std::wstring CaseFoldedKey(std::wstring_view name) {
    std::wstring key(name);
    if (!key.empty())
        LCMapStringW(LOCALE_INVARIANT, LCMAP_UPPERCASE, name.data(), static_cast<int>(name.size()),
                     key.data(), static_cast<int>(key.size()));
    return key;
}
