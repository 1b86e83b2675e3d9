// File name patterns matched the Windows way: without regard to case, "*" any run of
// characters, "?" one character, and "*.*" every name, dotted or not.
#pragma once

#include <string>
#include <string_view>
#include <vector>

bool MatchesMask(std::wstring_view mask, std::wstring_view name);
bool MatchesAnyMask(const std::vector<std::wstring>& masks, std::wstring_view name);
