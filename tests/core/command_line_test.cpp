// The archiver command line of each profile.
#include <gtest/gtest.h>

#include "compress/command_line.h"

namespace {

// The row is the profile's place in the list: 0 gives the switches for zip32j.dll, 1 those for
// 7-zip32.dll.
struct CommandLineCase {
    int row;
    int level;
    const char* name;
    const char* expected;
};

const CommandLineCase kCases[] = {
    {0, 5, "A", "-Dqr -5 \"..\\A.zip\" \"*.*\""},
    {0, 0, "A", "-Dqr -0 \"..\\A.zip\" \"*.*\""},
    {0, 9, "two words", "-Dqr -9 \"..\\two words.zip\" \"*.*\""},
    {0, 6, "表ソ能", "-Dqr -6 \"..\\表ソ能.zip\" \"*.*\""},
    {1, 0, "A", "u -tzip -mx=0 -r0 \"..\\A.zip\" \"*\""},
    {1, 7, "two words", "u -tzip -mx=7 -r0 \"..\\two words.zip\" \"*\""},
    {1, 9, "表", "u -tzip -mx=9 -r0 \"..\\表.zip\" \"*\""},
};

void PrintTo(const CommandLineCase& c, std::ostream* out) {
    *out << "row " << c.row << ", level " << c.level;
}

class ComposeCommandLineTest : public ::testing::TestWithParam<CommandLineCase> {};

TEST_P(ComposeCommandLineTest, FormsTheProfileCommandLine) {
    const CommandLineCase& c = GetParam();
    EXPECT_EQ(ComposeCommandLine(c.row, c.level, c.name), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Profiles, ComposeCommandLineTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) {
                             // The index keeps the test names unique, and the folder name is left
                             // out because GoogleTest allows no spaces in them.
                             return "Row" + std::to_string(info.param.row) + "Level" +
                                    std::to_string(info.param.level) + "Case" +
                                    std::to_string(info.index);
                         });

} // namespace
