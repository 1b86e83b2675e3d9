// Bounded, zero-terminated output texts.
#include "archivers/windows/output_text.h"

#include "archivers/zip/name_encoding.h"

#include <cstring>

// Forms a failure's text and copies texts into a caller's fixed buffer. The copy steps through
// whole characters of the ANSI code page, the one FailureText produces, and stops before the first
// that does not fit.
void WriteOutputText(LPSTR output, DWORD size, std::string_view text) {
    if (!output || size == 0)
        return;
    size_t limit = size - 1;
    size_t length = 0;
    while (length < text.size()) {
        // With size 4 the limit is 3: one single-byte and two double-byte characters advance
        // length to 1, then 3, and the next step to 5 stops.
        size_t next = length + (IsDBCSLeadByte(static_cast<BYTE>(text[length])) ? 2 : 1);
        if (next > limit || next > text.size())
            break;
        length = next;
    }
    std::memcpy(output, text.data(), length);
    output[length] = '\0';
}

namespace {

std::string PlatformMessage(DWORD error) {
    char* message = nullptr;
    DWORD length = FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                      FORMAT_MESSAGE_IGNORE_INSERTS,
                                  nullptr, error, 0, reinterpret_cast<LPSTR>(&message), 0, nullptr);
    std::string text = message ? std::string(message, length) : std::string();
    if (message)
        LocalFree(message);
    // System messages end in a line break, which would split the one-line text inside its
    // parentheses.
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
        text.pop_back();
    if (text.empty())
        text = "error " + std::to_string(error);
    return text;
}

} // namespace

std::string FailureText(const Failure& failure) {
    // The reason first: a long path cut off by a short buffer leaves it whole.
    std::string text = failure.reason;
    if (failure.platformError != 0)
        text += " (" + PlatformMessage(failure.platformError) + ")";
    if (!failure.subject.empty())
        text += ": " + ToAnsi(failure.subject);
    return text;
}
