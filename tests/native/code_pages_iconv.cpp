// The conversions of names for the native build of the archivers' core: UTF-8 through iconv,
// code page 932 through the project's own table of it, which reads every byte sequence as
// Windows does (glibc's CP932 refuses bytes Windows reads, 0xFD-0xFF among them); for tests
// only, the DLLs use the platform's.
#include "tests/native/native_code_pages.h"

#include "archivers/zip/code_pages.h"
#include "tests/native/code_page_932.h"

#include <iconv.h>

#include <locale.h>
#include <wctype.h>

#include <cerrno>

namespace {

// Converts all of `input` or fails; `output` receives what was converted.
bool Convert(const char* to, const char* from, const char* input, size_t size,
             std::string& output) {
    output.clear();
    iconv_t converter = iconv_open(to, from);
    if (converter == reinterpret_cast<iconv_t>(-1))
        return false;
    char* in = const_cast<char*>(input);
    size_t inLeft = size;
    bool ok = true;
    char block[256];
    while (inLeft > 0) {
        char* out = block;
        size_t outLeft = sizeof block;
        size_t done = iconv(converter, &in, &inLeft, &out, &outLeft);
        output.append(block, sizeof block - outLeft);
        if (done == static_cast<size_t>(-1) && errno != E2BIG) {
            ok = false;
            break;
        }
    }
    if (ok) {
        char* out = block;
        size_t outLeft = sizeof block;
        ok = iconv(converter, nullptr, nullptr, &out, &outLeft) != static_cast<size_t>(-1);
        output.append(block, sizeof block - outLeft);
    }
    iconv_close(converter);
    return ok;
}

std::wstring Wide(const std::string& bytes) {
    return std::wstring(reinterpret_cast<const wchar_t*>(bytes.data()),
                        bytes.size() / sizeof(wchar_t));
}

bool ToBytes(const char* codePage, std::wstring_view text, std::string& bytes) {
    return Convert(codePage, "WCHAR_T", reinterpret_cast<const char*>(text.data()),
                   text.size() * sizeof(wchar_t), bytes);
}

bool FromBytes(const char* codePage, std::string_view bytes, std::wstring& text) {
    std::string wide;
    bool ok = Convert("WCHAR_T", codePage, bytes.data(), bytes.size(), wide);
    text = Wide(wide);
    return ok;
}

} // namespace

std::string ToUtf8(std::wstring_view text) {
    std::string bytes;
    ToBytes("UTF-8", text, bytes);
    return bytes;
}

bool FromUtf8(std::string_view bytes, std::wstring& text) {
    return FromBytes("UTF-8", bytes, text);
}

bool ToCodePage932(std::wstring_view text, std::string& bytes) {
    return cp932::Encode(text, bytes);
}

std::wstring FromCodePage932(std::string_view bytes) {
    return cp932::Decode(bytes);
}

namespace {

// The native compiler writes narrow literals in UTF-8, so that is the tests' ANSI code page
// unless one asks for another (the fuzzers take code page 932, as the DLLs do under Wine).
const char* ansiCodePage = "UTF-8";

} // namespace

void UseAnsiCodePage(const char* codePage) {
    ansiCodePage = codePage;
}

bool IsCodePage932(const char* codePage) {
    return std::string_view(codePage) == "CP932";
}

bool FromAnsi(std::string_view bytes, std::wstring& text) {
    if (IsCodePage932(ansiCodePage))
        return cp932::DecodeExact(bytes, text);
    return FromBytes(ansiCodePage, bytes, text);
}

// Windows maps some characters the code page lacks to a similar one (best fit); here they
// become '?' as the others do.
std::string ToAnsi(std::wstring_view text) {
    std::string bytes;
    for (wchar_t c : text) {
        std::string one;
        bool held = IsCodePage932(ansiCodePage)
                        ? cp932::Encode(std::wstring_view(&c, 1), one)
                        : ToBytes(ansiCodePage, std::wstring_view(&c, 1), one);
        bytes += held ? one : std::string("?");
    }
    return bytes;
}

// Upper case by Unicode's tables, whatever the process's locale.
std::wstring CaseFoldedKey(std::wstring_view name) {
    static const locale_t unicode = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t{});
    std::wstring key(name);
    for (wchar_t& c : key)
        c = static_cast<wchar_t>(unicode ? towupper_l(static_cast<wint_t>(c), unicode)
                                         : towupper(static_cast<wint_t>(c)));
    return key;
}
