// Command-line parsing for both entry points.
#include "archivers/command/command_line.h"

#include "archivers/common/archiver_texts.h"
#include "archivers/zip/name_encoding.h"

#include <cstring>

namespace {

// Turns the command line of either entry point into an ArchiveRequest, or into a Failure that says
// why it was refused. Both parsers go the same way: the bytes are decoded to wide text, split into
// arguments, and sorted into options, which change the request at once, and operands, which are
// collected and read last. Options may therefore stand before, between or after the operands. A
// refusal fills the caller's Failure and comes back as false, which is passed straight up.
bool IsBlank(wchar_t c) {
    return c == L' ' || c == L'\t' || c == L'\r' || c == L'\n';
}

bool IsDigit(wchar_t c) {
    return c >= L'0' && c <= L'9';
}

// Quotes anywhere in an argument make it an operand, so a file named -r can be given as "-r". The
// empty check keeps text[0] valid, since "" splits into an argument with no text.
bool IsOption(const Argument& argument) {
    return !argument.quoted && !argument.text.empty() && argument.text[0] == L'-';
}

bool Refuse(Failure& failure, std::wstring subject, const char* reason) {
    return failure.Set(kResultBadCommandLine, std::move(subject), reason);
}

bool DecodeLine(const char* line, std::vector<Argument>& arguments, Failure& failure) {
    if (!line || !*line)
        return Refuse(failure, L"", kTextEmptyCommandLine);
    std::wstring wide;
    if (!FromAnsi(std::string_view(line, std::strlen(line)), wide))
        return Refuse(failure, L"", kTextBadCharacters);
    if (!SplitArguments(wide, arguments, failure))
        return false;
    // A line of nothing but blanks passes the first check and splits into no arguments. Refusing
    // it here lets ParseSevenZipCommandLine read arguments[0] unchecked.
    if (arguments.empty())
        return Refuse(failure, L"", kTextEmptyCommandLine);
    return true;
}

// The level digits of an option; false when they name no level from 0 to 9.
bool ReadLevel(std::wstring_view digits, int& level) {
    // Only a single digit passes, so 10 is refused and so is 05. On failure level keeps its value.
    if (digits.empty() || digits.size() > 1 || !IsDigit(digits[0]))
        return false;
    level = digits[0] - L'0';
    return true;
}

bool ReadZipOption(const std::wstring& option, ArchiveRequest& request, Failure& failure) {
    if (option.size() == 1)
        return Refuse(failure, option, kTextUnknownOption);
    // Letters and numbers may share one dash: -r9D turns recursion on, sets level 9, then turns
    // folder entries off. Letters are compared exactly, so -d and -R are refused.
    for (size_t at = 1; at < option.size();) {
        wchar_t letter = option[at];
        if (IsDigit(letter)) {
            size_t end = at;
            // The whole run of digits is taken as one number. Read digit by digit, -10 would set
            // level 1 and then 0 instead of being refused.
            while (end < option.size() && IsDigit(option[end]))
                ++end;
            if (!ReadLevel(std::wstring_view(option).substr(at, end - at), request.level))
                return Refuse(failure, option, kTextLevelOutOfRange);
            at = end;
            continue;
        }
        switch (letter) {
        case L'D':
            request.writeDirectories = false;
            break;
        case L'q':
            break; // the archivers never print anything anyway
        case L'r':
            request.recurse = true;
            break;
        default:
            return Refuse(failure, option, kTextUnknownOption);
        }
        ++at;
    }
    return true;
}

bool EqualsIgnoringCase(std::wstring_view a, std::wstring_view b) {
    return CaseFoldedKey(a) == CaseFoldedKey(b);
}

bool StartsWithIgnoringCase(std::wstring_view text, std::wstring_view prefix) {
    return text.size() >= prefix.size() &&
           EqualsIgnoringCase(text.substr(0, prefix.size()), prefix);
}

bool ReadSevenZipSwitch(const std::wstring& option, ArchiveRequest& request, Failure& failure) {
    // IsOption has made sure of the leading dash, so substr(1) stays in range. A lone dash leaves
    // an empty body, which fits no switch and is refused at the end.
    std::wstring_view body = std::wstring_view(option).substr(1);
    if (StartsWithIgnoringCase(body, L"t")) {
        if (!EqualsIgnoringCase(body.substr(1), L"zip"))
            return Refuse(failure, option, kTextUnsupportedType);
        return true;
    }
    if (StartsWithIgnoringCase(body, L"mx")) {
        // Both -mx=9 and -mx9 give level 9, while a bare -mx leaves no digits and is refused.
        std::wstring_view value = body.substr(2);
        if (!value.empty() && value[0] == L'=')
            value.remove_prefix(1);
        if (!ReadLevel(value, request.level))
            return Refuse(failure, option, kTextLevelOutOfRange);
        return true;
    }
    if (EqualsIgnoringCase(body, L"r") || EqualsIgnoringCase(body, L"r0")) {
        request.recurse = true;
        return true;
    }
    if (EqualsIgnoringCase(body, L"r-")) {
        request.recurse = false;
        return true;
    }
    return Refuse(failure, option, kTextUnknownOption);
}

// The archive name, then at least one mask naming files of the working directory's tree.
bool ReadOperands(const std::vector<std::wstring>& operands, ArchiveRequest& request,
                  Failure& failure) {
    if (operands.empty() || operands[0].empty())
        return Refuse(failure, L"", kTextNoArchiveName);
    // A wildcard names no one file; the file calls would refuse it only once the tree is read.
    if (operands[0].find_first_of(L"*?") != std::wstring::npos)
        return Refuse(failure, operands[0], kTextWildcardInArchiveName);
    request.archivePath = operands[0];
    if (operands.size() < 2)
        return Refuse(failure, L"", kTextNoMask);
    for (size_t i = 1; i < operands.size(); ++i) {
        const std::wstring& mask = operands[i];
        if (mask.empty())
            return Refuse(failure, L"", kTextNoMask);
        if (mask.find_first_of(L"\\/:") != std::wstring::npos)
            return Refuse(failure, mask, kTextMaskWithFolder);
        request.masks.push_back(mask);
    }
    return true;
}

} // namespace

bool SplitArguments(std::wstring_view line, std::vector<Argument>& arguments, Failure& failure) {
    arguments.clear();
    size_t at = 0;
    while (true) {
        while (at < line.size() && IsBlank(line[at]))
            ++at;
        if (at == line.size())
            return true;
        Argument argument;
        bool inQuotes = false;
        // A quote toggles the state wherever it stands, so a"b c"d gives the single argument ab
        // cd. The loop starts on a character that is not blank, so every argument moves at
        // forward.
        for (; at < line.size() && (inQuotes || !IsBlank(line[at])); ++at) {
            if (line[at] == L'"') {
                inQuotes = !inQuotes;
                argument.quoted = true;
            } else {
                argument.text.push_back(line[at]);
            }
        }
        if (inQuotes)
            return Refuse(failure, argument.text, kTextUnclosedQuote);
        arguments.push_back(std::move(argument));
    }
}

bool ParseZipCommandLine(const char* line, ArchiveRequest& request, Failure& failure) {
    std::vector<Argument> arguments;
    if (!DecodeLine(line, arguments, failure))
        return false;
    // Resetting drops masks and settings left from an earlier use of request. It must come before
    // the options are read, or their values would be lost. A line that fails to decode leaves
    // request as it was.
    request = ArchiveRequest();
    request.level = 6;
    request.updateRule = UpdateRule::ReplacePresent;
    std::vector<std::wstring> operands;
    for (const Argument& argument : arguments) {
        if (IsOption(argument)) {
            if (!ReadZipOption(argument.text, request, failure))
                return false;
        } else {
            operands.push_back(argument.text);
        }
    }
    return ReadOperands(operands, request, failure);
}

bool ParseSevenZipCommandLine(const char* line, ArchiveRequest& request, Failure& failure) {
    std::vector<Argument> arguments;
    if (!DecodeLine(line, arguments, failure))
        return false;
    // The command has to come before the switches. Quotes around it make no difference: "u" passes
    // like u or U.
    if (IsOption(arguments[0]) || !EqualsIgnoringCase(arguments[0].text, L"u"))
        return Refuse(failure, arguments[0].text, kTextUnknownCommand);
    request = ArchiveRequest();
    request.level = 5;
    request.updateRule = UpdateRule::ReplaceChanged;
    std::vector<std::wstring> operands;
    for (size_t i = 1; i < arguments.size(); ++i) {
        if (IsOption(arguments[i])) {
            if (!ReadSevenZipSwitch(arguments[i].text, request, failure))
                return false;
        } else {
            operands.push_back(arguments[i].text);
        }
    }
    return ReadOperands(operands, request, failure);
}
