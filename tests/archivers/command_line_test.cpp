// The command lines of Zip and SevenZip, as the program and other callers write them.
#include "archivers/common/archiver_texts.h"
#include "archivers/command/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// One row of the accepting tests: a command line and what the parser has to make of it. The update
// rule is not in the row, because it depends on the parser and not on the line; each test checks
// it by itself.
struct Accepted {
    const char* line; // code page 932 once compiled, as the program passes it
    std::wstring archivePath;
    std::vector<std::wstring> masks;
    int level;
    bool recurse;
    bool writeDirectories;
};

// Uses EXPECT throughout, so one run shows each field that differs and not just the first.
void ExpectRequest(const Accepted& expected, const ArchiveRequest& request) {
    EXPECT_EQ(request.archivePath, expected.archivePath);
    EXPECT_EQ(request.masks, expected.masks);
    EXPECT_EQ(request.level, expected.level);
    EXPECT_EQ(request.recurse, expected.recurse);
    EXPECT_EQ(request.writeDirectories, expected.writeDirectories);
}

// The rows fix that option letters may stand together or apart and in varying order: "-r9D" gives
// level 9, recursion on and directory entries off. Without options the level is 6, recursion is
// off and directory entries are written. The first argument that is no option is the archive, the
// rest are masks. Quotes inside an argument join its parts and vanish, so a"b c"d.zip is read as
// "ab cd.zip".
TEST(ZipCommandLine, AcceptsProgramFormAndItsVariants) {
    const Accepted cases[] = {
        {"-Dqr -5 \"..\\A.zip\" \"*.*\"", L"..\\A.zip", {L"*.*"}, 5, true, false},
        {"-D -q -r -0 ..\\A.zip *.*", L"..\\A.zip", {L"*.*"}, 0, true, false},
        {"-r9D \"..\\with space.zip\" \"*.*\"", L"..\\with space.zip", {L"*.*"}, 9, true, false},
        {"\"..\\A.zip\" \"*.*\"", L"..\\A.zip", {L"*.*"}, 6, false, true},
        {"-r A.zip *.txt *.bin", L"A.zip", {L"*.txt", L"*.bin"}, 6, true, true},
        {"\t-Dqr  -5\t\"..\\A.zip\"   \"*.*\"  ", L"..\\A.zip", {L"*.*"}, 5, true, false},
        // A quoted argument is never an option.
        {"-r \"-odd.zip\" \"-x\"", L"-odd.zip", {L"-x"}, 6, true, true},
        {"-r a\"b c\"d.zip *", L"ab cd.zip", {L"*"}, 6, true, true},
        // Second bytes 0x5C: never separators, never taken together with the quote after them.
        {"-Dqr -5 \"..\\表.zip\" \"*.*\"", L"..\\表.zip", {L"*.*"}, 5, true, false},
        {"-Dqr -5 \"..\\ソ\" \"*.*\"", L"..\\ソ", {L"*.*"}, 5, true, false},
        {"-Dqr -5 ..\\能 *.*", L"..\\能", {L"*.*"}, 5, true, false},
        {"-Dqr -1 \"..\\表示 ソフト 能力.zip\" \"*.*\"",
         L"..\\表示 ソフト 能力.zip",
         {L"*.*"},
         1,
         true,
         false},
    };
    for (const Accepted& expected : cases) {
        // Failures inside ExpectRequest would name only a line of that helper; the trace adds the
        // command line being tried.
        SCOPED_TRACE(expected.line);
        // Fresh objects for each row, so that a value left by the row before cannot make this one
        // pass.
        ArchiveRequest request;
        Failure failure;
        // A failed parse ends the test here, since the fields of the request would mean nothing;
        // the rows after it are then not tried.
        ASSERT_TRUE(ParseZipCommandLine(expected.line, request, failure)) << failure.reason;
        ExpectRequest(expected, request);
        EXPECT_EQ(request.updateRule, UpdateRule::ReplacePresent);
    }
}

// Here a command comes first, and neither it nor the options depend on case. The level is read
// with or without the equals sign and is 5 when not given. Both "-r" and "-r0" recurse, "-r-" does
// not, and directory entries are written in each row.
TEST(SevenZipCommandLine, AcceptsProgramFormAndItsVariants) {
    const Accepted cases[] = {
        {"u -tzip -mx=9 -r0 \"..\\A.zip\" \"*\"", L"..\\A.zip", {L"*"}, 9, true, true},
        {"U -TZIP -MX7 -R \"..\\A.zip\" \"*\"", L"..\\A.zip", {L"*"}, 7, true, true},
        {"u -r- A.zip *", L"A.zip", {L"*"}, 5, false, true},
        {"u -tzip -mx=0 -r0 \"..\\表ソ能.zip\" \"*\"", L"..\\表ソ能.zip", {L"*"}, 0, true, true},
    };
    for (const Accepted& expected : cases) {
        SCOPED_TRACE(expected.line);
        ArchiveRequest request;
        Failure failure;
        ASSERT_TRUE(ParseSevenZipCommandLine(expected.line, request, failure)) << failure.reason;
        ExpectRequest(expected, request);
        EXPECT_EQ(request.updateRule, UpdateRule::ReplaceChanged);
    }
}

// A line that has to be refused, by the 7-Zip parser if sevenZip is set and by the Zip parser
// otherwise. The subject is the argument the failure points at, empty where no single one can be
// named.
struct Refused {
    bool sevenZip;
    const char* line;
    const char* reason;
    std::wstring subject;
};

TEST(CommandLines, RefuseWhatTheyCannotDo) {
    // An unknown letter is reported with its whole argument: "-Dqrx", not "x". In the
    // unclosed-quote row the second quote closes the first, so *.* joins the same argument, and
    // the third opens a quote that never ends; the subject is therefore "..\A.zip *.*". The byte
    // 0x81 is the first half of a double-byte character whose second half is absent. A quoted "u"
    // still counts as the command, so that row fails on the archive name.
    const Refused cases[] = {
        {false, nullptr, kTextEmptyCommandLine, L""},
        {false, "", kTextEmptyCommandLine, L""},
        {false, " \t ", kTextEmptyCommandLine, L""},
        {false, "-Dqr -5", kTextNoArchiveName, L""},
        {false, "-Dqr -5 \"\" \"*.*\"", kTextNoArchiveName, L""},
        {false, "-Dqr -5 \"..\\A.zip\"", kTextNoMask, L""},
        {false, "-Dqr -5 \"..\\A.zip\" \"\"", kTextNoMask, L""},
        {false, "-Dqrx \"..\\A.zip\" \"*.*\"", kTextUnknownOption, L"-Dqrx"},
        {false, "- \"..\\A.zip\" \"*.*\"", kTextUnknownOption, L"-"},
        {false, "-d \"..\\A.zip\" \"*.*\"", kTextUnknownOption, L"-d"},
        {false, "-Dqr -10 \"..\\A.zip\" \"*.*\"", kTextLevelOutOfRange, L"-10"},
        {false, "-Dqr -5 \"..\\A.zip \"*.*\"", kTextUnclosedQuote, L"..\\A.zip *.*"},
        {false, "-Dqr -5 \"..\\*.zip\" \"*.*\"", kTextWildcardInArchiveName, L"..\\*.zip"},
        {true, "u -tzip \"..\\A?.zip\" \"*\"", kTextWildcardInArchiveName, L"..\\A?.zip"},
        {false, "-Dqr -5 \"..\\A.zip\" \"sub\\*.*\"", kTextMaskWithFolder, L"sub\\*.*"},
        {false, "-Dqr -5 \"..\\A.zip\" \"C:*.*\"", kTextMaskWithFolder, L"C:*.*"},
        {false, "-Dqr -5 \"..\\A.zip\" \"\x81\"", kTextBadCharacters, L""},
        {true, "a -tzip \"..\\A.zip\" \"*\"", kTextUnknownCommand, L"a"},
        {true, "-tzip u \"..\\A.zip\" \"*\"", kTextUnknownCommand, L"-tzip"},
        {true, "\"u\"", kTextNoArchiveName, L""},
        {true, "u -t7z \"..\\A.zip\" \"*\"", kTextUnsupportedType, L"-t7z"},
        {true, "u -mx=10 \"..\\A.zip\" \"*\"", kTextLevelOutOfRange, L"-mx=10"},
        {true, "u -mx= \"..\\A.zip\" \"*\"", kTextLevelOutOfRange, L"-mx="},
        {true, "u -mx=a \"..\\A.zip\" \"*\"", kTextLevelOutOfRange, L"-mx=a"},
        {true, "u -r1 \"..\\A.zip\" \"*\"", kTextUnknownOption, L"-r1"},
        {true, "u -tzip \"..\\A.zip\"", kTextNoMask, L""},
    };
    for (const Refused& expected : cases) {
        // A null line is a case of its own and cannot be handed to the trace as a string.
        SCOPED_TRACE(expected.line ? expected.line : "(null)");
        ArchiveRequest request;
        Failure failure;
        bool parsed = expected.sevenZip ? ParseSevenZipCommandLine(expected.line, request, failure)
                                        : ParseZipCommandLine(expected.line, request, failure);
        // No ASSERT here: the other checks and the remaining rows still run after a mismatch.
        EXPECT_FALSE(parsed);
        // The result code is the same for each refusal; reason and subject tell them apart.
        EXPECT_EQ(failure.result, kResultBadCommandLine);
        // Compares the characters, not the pointers.
        EXPECT_STREQ(failure.reason, expected.reason);
        EXPECT_EQ(failure.subject, expected.subject);
    }
}

} // namespace
