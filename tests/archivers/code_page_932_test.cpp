// The native build's own table of code page 932 (tests/native/code_page_932.cpp) against the
// platform's conversion, over every sequence of one and two bytes, every character of the
// Basic Multilingual Plane and the ways a lead byte can be followed: what the native tests and
// fuzzers see of names is what the DLLs see.
#include "archivers/zip/code_pages.h"
#include "tests/native/code_page_932.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <string>

namespace {

// MultiByteToWideChar(932) with `flags`; false where it fails.
bool PlatformDecode(const std::string& bytes, DWORD flags, std::wstring& text) {
    wchar_t wide[8];
    int length = MultiByteToWideChar(kCodePageJapanese, flags, bytes.data(),
                                     static_cast<int>(bytes.size()), wide, 8);
    text.assign(wide, length > 0 ? static_cast<size_t>(length) : 0);
    return length > 0;
}

std::string Hex(const std::string& bytes) {
    std::string hex;
    char digits[4];
    for (char byte : bytes) {
        std::snprintf(digits, sizeof digits, "%02X", static_cast<unsigned char>(byte));
        hex += digits;
    }
    return hex;
}

void ExpectReadAsThePlatformReads(const std::string& bytes) {
    std::wstring platform, own;
    PlatformDecode(bytes, 0, platform);
    EXPECT_EQ(cp932::Decode(bytes), platform) << Hex(bytes);
    EXPECT_EQ(FromCodePage932(bytes), platform) << Hex(bytes);
    bool exact = PlatformDecode(bytes, MB_ERR_INVALID_CHARS, platform);
    EXPECT_EQ(cp932::DecodeExact(bytes, own), exact) << Hex(bytes);
    if (exact) {
        EXPECT_EQ(own, platform) << Hex(bytes);
    }
}

TEST(CodePage932, EveryOneAndTwoByteSequenceReadsAsThePlatformReadsIt) {
    for (int byte = 0; byte < 0x100; ++byte)
        ExpectReadAsThePlatformReads(std::string(1, static_cast<char>(byte)));
    for (int pair = 0; pair < 0x10000; ++pair)
        ExpectReadAsThePlatformReads(
            {static_cast<char>(pair >> 8), static_cast<char>(pair & 0xff)});
}

TEST(CodePage932, ALeadByteBeforeAnyBytesReadsAsThePlatformReadsIt) {
    // A lead byte, then one that ends a pair, starts one, is no trail or NUL, then any byte.
    const unsigned char seconds[] = {0x00, 0x20, 0x40, 0x7f, 0x81, 0xa0, 0xe0, 0xfd, 0xff};
    for (int lead = 0x81; lead <= 0xfc; ++lead) {
        if (!IsDBCSLeadByteEx(kCodePageJapanese, static_cast<BYTE>(lead)))
            continue;
        for (unsigned char second : seconds)
            for (int third = 0; third < 0x100; ++third)
                ExpectReadAsThePlatformReads(
                    {static_cast<char>(lead), static_cast<char>(second), static_cast<char>(third)});
    }
}

TEST(CodePage932, EveryCharacterConvertsBackAsThePlatformConvertsIt) {
    for (int code = 0; code < 0x10000; ++code) {
        std::wstring text(1, static_cast<wchar_t>(code));
        std::string platform, own;
        bool held = ToCodePage932(text, platform);
        EXPECT_EQ(cp932::Encode(text, own), held) << std::hex << code;
        if (held) {
            EXPECT_EQ(own, platform) << std::hex << code;
        }
    }
    const wchar_t* texts[] = {L"日本語/ファイル.txt", L"\U0001F4F7写真", L"①Ⅰ￢∵≒", L"a\u00e9"};
    for (const wchar_t* text : texts) {
        std::string platform, own;
        bool held = ToCodePage932(text, platform);
        EXPECT_EQ(cp932::Encode(text, own), held) << text;
        if (held) {
            EXPECT_EQ(own, platform) << text;
        }
    }
}

} // namespace
