// Code page 932 as Windows converts it, for the native build of the archivers' core, whose
// DLLs ask the platform instead: every byte sequence reads as MultiByteToWideChar(932) reads
// it, and a text converts back exactly where WideCharToMultiByte(932) with no best fit gives
// bytes that read as the text again. The Windows tests compare both over every sequence.
#pragma once

#include <string>
#include <string_view>

namespace cp932 {

// What MultiByteToWideChar(932, 0) makes of the bytes: a lead byte with a trail byte that
// makes no character is U+30FB for both, and a lead byte before NUL or at the end is U+30FB
// alone.
std::wstring Decode(std::string_view bytes);
// As MultiByteToWideChar(932, MB_ERR_INVALID_CHARS): false where a byte or pair is no
// character.
bool DecodeExact(std::string_view bytes, std::wstring& text);
// False when code page 932 cannot hold the text exactly; Windows' choice among a character's
// codes (JIS X 0208 first, then NEC's row 13, then IBM's extensions, then NEC's selection of
// them).
bool Encode(std::wstring_view text, std::string& bytes);

} // namespace cp932
