// How names are matched against masks and encoded into entries.
#include "archivers/zip/name_encoding.h"
#include "archivers/command/name_mask.h"

#include <gtest/gtest.h>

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

TEST(EntryNames, KeysIgnoreCase) {
    EXPECT_EQ(CaseFoldedKey(L"Sub/File.TXT"), CaseFoldedKey(L"sub/file.txt"));
    EXPECT_NE(CaseFoldedKey(L"sub/file.txt"), CaseFoldedKey(L"sub/file.txt/"));
}

} // namespace
