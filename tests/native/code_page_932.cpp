// Code page 932 from a table of its double-byte characters (code_page_932_pairs.inc, written
// from the platform's conversion by tools/make-code-page-932.py) and rules for the rest.
#include "tests/native/code_page_932.h"

#include <array>
#include <cstdint>
#include <vector>

namespace cp932 {

namespace {

constexpr char16_t kUnassigned = 0xffff;
constexpr wchar_t kDefaultCharacter = 0x30fb; // KATAKANA MIDDLE DOT, Windows' for code page 932
constexpr size_t kTrailCount = 188;           // 0x40-0xFC but 0x7F

struct LeadRow {
    unsigned char lead;
    const char16_t* first;  // trail bytes 0x40-0x9E
    const char16_t* second; // trail bytes 0x9F-0xFC
};

const LeadRow kRows[] = {
#include "tests/native/code_page_932_pairs.inc"
};

bool IsLead(unsigned char byte) {
    return (byte >= 0x81 && byte <= 0x9f) || (byte >= 0xe0 && byte <= 0xfc);
}

// The place of a trail byte among the 188, or -1 when it is none.
int TrailIndex(unsigned char trail) {
    if (trail < 0x40 || trail == 0x7f || trail > 0xfc)
        return -1;
    return trail < 0x7f ? trail - 0x40 : trail - 0x41;
}

// The character of each pair, 0 where there is none: [lead - 0x80][trail index].
const std::vector<std::array<char16_t, kTrailCount>>& Pairs() {
    static const std::vector<std::array<char16_t, kTrailCount>> pairs = [] {
        std::vector<std::array<char16_t, kTrailCount>> table(0x80);
        for (auto& row : table)
            row.fill(0);
        for (const LeadRow& row : kRows) {
            for (size_t i = 0; i < kTrailCount; ++i) {
                char16_t c = i < 94 ? row.first[i] : row.second[i - 94];
                table[row.lead - 0x80][i] = c == kUnassigned ? 0 : c;
            }
        }
        // The user-defined area: lead bytes 0xF0-0xF9 in order from U+E000.
        for (unsigned lead = 0xf0; lead <= 0xf9; ++lead)
            for (size_t i = 0; i < kTrailCount; ++i)
                table[lead - 0x80][i] =
                    static_cast<char16_t>(0xe000 + (lead - 0xf0) * kTrailCount + i);
        return table;
    }();
    return pairs;
}

// One byte that is no lead byte: its character, and whether it is one (0xA0 and 0xFD-0xFF
// read as private-use characters, but only where invalid bytes are allowed).
wchar_t SingleByte(unsigned char byte, bool& valid) {
    valid = true;
    if (byte <= 0x80)
        return byte;
    if (byte >= 0xa1 && byte <= 0xdf)
        return static_cast<wchar_t>(0xff61 + (byte - 0xa1));
    valid = false;
    if (byte == 0xa0)
        return 0xf8f0;
    return static_cast<wchar_t>(0xf8f1 + (byte - 0xfd)); // 0xFD-0xFF
}

// Decodes one character at `at`, moving past it; `valid` tells whether it is one.
wchar_t Next(std::string_view bytes, size_t& at, bool& valid) {
    unsigned char byte = static_cast<unsigned char>(bytes[at++]);
    if (!IsLead(byte))
        return SingleByte(byte, valid);
    valid = false;
    if (at == bytes.size() || bytes[at] == '\0')
        return kDefaultCharacter;
    unsigned char trail = static_cast<unsigned char>(bytes[at++]);
    int index = TrailIndex(trail);
    char16_t c = index < 0 ? 0 : Pairs()[byte - 0x80][static_cast<size_t>(index)];
    if (c == 0)
        return kDefaultCharacter;
    valid = true;
    return c;
}

// A rank of codes for a character that has several: the lower is Windows' choice.
int Rank(unsigned code) {
    unsigned lead = code >> 8;
    if (code < 0x100)
        return 0;
    if (lead == 0x87)
        return 2; // NEC's row 13
    if (lead >= 0xfa && lead <= 0xfc)
        return 3; // IBM's extensions
    if (lead == 0xed || lead == 0xee)
        return 4; // NEC's selection of IBM's extensions
    return 1;
}

// The code of every character the code page holds exactly; 0 for none (NUL is 0 itself).
const std::vector<uint16_t>& Codes() {
    static const std::vector<uint16_t> codes = [] {
        std::vector<uint16_t> table(0x10000, 0);
        auto offer = [&](wchar_t c, unsigned code) {
            uint16_t& slot = table[static_cast<uint16_t>(c)];
            if (slot == 0 || Rank(code) < Rank(slot) || (Rank(code) == Rank(slot) && code < slot))
                slot = static_cast<uint16_t>(code);
        };
        for (unsigned byte = 1; byte < 0x100; ++byte) {
            bool valid;
            wchar_t c = IsLead(static_cast<unsigned char>(byte))
                            ? 0
                            : SingleByte(static_cast<unsigned char>(byte), valid);
            if (c != 0 && valid)
                offer(c, byte);
        }
        const auto& pairs = Pairs();
        for (unsigned lead = 0x80; lead < 0x100; ++lead) {
            for (unsigned trail = 0x40; trail <= 0xfc; ++trail) {
                int index = TrailIndex(static_cast<unsigned char>(trail));
                if (index >= 0 && pairs[lead - 0x80][static_cast<size_t>(index)] != 0)
                    offer(pairs[lead - 0x80][static_cast<size_t>(index)], lead << 8 | trail);
            }
        }
        return table;
    }();
    return codes;
}

} // namespace

std::wstring Decode(std::string_view bytes) {
    std::wstring text;
    for (size_t at = 0; at < bytes.size();) {
        bool valid;
        text.push_back(Next(bytes, at, valid));
    }
    return text;
}

bool DecodeExact(std::string_view bytes, std::wstring& text) {
    text.clear();
    for (size_t at = 0; at < bytes.size();) {
        bool valid;
        wchar_t c = Next(bytes, at, valid);
        if (!valid)
            return false;
        text.push_back(c);
    }
    return true;
}

bool Encode(std::wstring_view text, std::string& bytes) {
    bytes.clear();
    const auto& codes = Codes();
    for (wchar_t c : text) {
        if (c == 0) {
            bytes.push_back('\0');
            continue;
        }
        if (static_cast<uint32_t>(c) >> 16) // past the Basic Multilingual Plane
            return false;
        uint16_t code = codes[static_cast<uint16_t>(c)];
        if (code == 0)
            return false;
        if (code > 0xff)
            bytes.push_back(static_cast<char>(code >> 8));
        bytes.push_back(static_cast<char>(code & 0xff));
    }
    return true;
}

} // namespace cp932
