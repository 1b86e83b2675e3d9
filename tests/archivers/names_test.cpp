// How names are matched against masks and encoded into entries.
#include "archivers/zip/name_encoding.h"
#include "archivers/command/name_mask.h"
#include "archivers/zip/code_pages.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace {

TEST(NameMask, MatchesTheWindowsWay) {
    struct Case {
        const wchar_t* mask;
        const wchar_t* name;
        bool matches;
    };
    const Case cases[] = {
        {L"*.*", L"noextension", true},
        {L"*.*", L"a.b.c", true},
        {L"*", L".dotfile", true},
        {L"*.txt", L"README.TXT", true},
        {L"*.txt", L"a.txt.bak", false},
        {L"*.txt", L"txt", false},
        {L"a?c", L"abc", true},
        {L"a?c", L"ac", false},
        {L"*.", L"noextension", true},
        {L"*.", L"a.b", false},
        {L"name.*", L"name", true},
        {L"name.*", L"name.txt", true},
        {L"name.*", L"names", false},
        {L"*ab", L"aab", true},
        {L"*b*", L"aXbY", true},
        {L"表*", L"表示.txt", true},
        {L"?.txt", L"\U0001F600.txt", true}, // one character, two UTF-16 units
        {L"?.txt", L"ab.txt", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MatchesMask(c.mask, c.name), c.matches) << c.mask << L" " << c.name;
}

TEST(EntryNames, StoreCodePage932WithUnicodePathOrUtf8) {
    struct Case {
        const wchar_t* name;
        const char* stored; // bytes
        bool utf8;
        const char* utf8Name;
    };
    const Case cases[] = {
        {L"dir/file.txt", "dir/file.txt", false, ""},
        // Code page 932 bytes 95 5C and 83 5C keep their second byte; "/" stays a separator.
        {L"表/ソ.txt", "\x95\x5c/\x83\x5c.txt", false, "\xe8\xa1\xa8/\xe3\x82\xbd.txt"},
        {L"\uD55C.txt", "\xed\x95\x9c.txt", true, ""}, // Hangul
        {L"\U0001F600", "\xf0\x9f\x98\x80", true, ""}, // emoji
        {L"\u00a5.txt", "\xc2\xa5.txt", true, ""},     // the yen sign has no code of its own there
    };
    for (const Case& c : cases) {
        EncodedName encoded = EncodeEntryName(c.name);
        EXPECT_EQ(encoded.stored, c.stored) << c.name;
        EXPECT_EQ(encoded.utf8, c.utf8) << c.name;
        EXPECT_EQ(encoded.utf8Name, c.utf8Name) << c.name;
    }
}

// The same in the DLLs (the platform's tables) and in the native build (its own table).
TEST(EntryNames, CodePage932ReadsEveryByteAsWindowsDoes) {
    struct Case {
        const char* bytes;
        size_t size;
        std::wstring text;
    };
    const Case cases[] = {
        {"\x80", 1, L"\u0080"},
        {"\xa0", 1, L"\uf8f0"},
        {"\xfd\xfe\xff", 3, L"\uf8f1\uf8f2\uf8f3"},
        {"\xb1\xdd", 2, L"\uff71\uff9d"},                       // half-width katakana
        {"\x87\x40\xfa\x40\xed\x40", 6, L"\u2460\u2170\u7e8a"}, // NEC and IBM extensions
        {"\xf0\x40\xf9\xfc", 4, L"\ue000\ue757"},               // the user-defined area
        {"\x85\x40", 2, L"\u30fb"},                             // a pair that is no character
        {"\x81\x20", 2, L"\u30fb"},                             // a lead byte before no trail byte
        {"\x81\0a", 3, std::wstring(L"\u30fb\0a", 3)},          // a lead byte before NUL
        {"a\x81", 2, L"a\u30fb"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FromCodePage932(std::string_view(c.bytes, c.size)), c.text) << c.bytes;

    struct Back {
        const wchar_t* text;
        const char* bytes; // null: not held exactly
    };
    const Back backs[] = {
        {L"\u2170", "\xfa\x40"}, // IBM's code before NEC's selection
        {L"\uffe2", "\x81\xca"}, // JIS X 0208's before both
        {L"\u2252", "\x81\xe0"}, // JIS X 0208's before NEC's row 13
        {L"\u2460", "\x87\x40"}, {L"\ue000", "\xf0\x40"},
        {L"\uff9d", "\xdd"},     {L"\uf8f3", nullptr}, // 0xFF, which reads back as no character
        {L"\u00e9", nullptr},
    };
    for (const Back& back : backs) {
        std::string bytes;
        EXPECT_EQ(ToCodePage932(back.text, bytes), back.bytes != nullptr) << back.text;
        if (back.bytes) {
            EXPECT_EQ(bytes, back.bytes) << back.text;
        }
    }
}

TEST(EntryNames, KeysIgnoreCase) {
    EXPECT_EQ(CaseFoldedKey(L"Sub/File.TXT"), CaseFoldedKey(L"sub/file.txt"));
    EXPECT_NE(CaseFoldedKey(L"sub/file.txt"), CaseFoldedKey(L"sub/file.txt/"));
}

} // namespace
