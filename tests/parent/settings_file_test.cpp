// The settings file: written by every parent taken, read by the next folder browser, and kept
// in the directory the program started in.
#include <gtest/gtest.h>

#include "app/app_state.h"
#include "res/resource.h"
#include "tests/parent/parent_test.h"

namespace {

struct SavedName {
    const char* label;
    const char* folder;
};

void PrintTo(const SavedName& name, std::ostream* out) {
    *out << name.label;
}

class SavedParentTest : public ParentTest, public ::testing::WithParamInterface<SavedName> {};

// Stored as dropped, read back by the profile call, as text, and by the next browser.
TEST_P(SavedParentTest, IsStoredUnchangedAndOpensTheNextBrowser) {
    const std::string parent = tree.MakeDir(GetParam().folder);
    DropAndWait({parent});

    EXPECT_EQ(SavedParentIn(SettingsFile()), parent);
    EXPECT_EQ(FileBytes(SettingsFile()), SettingsText(parent));

    BrowseOnce();
    FolderBrowser browser = OpenBrowser();
    ASSERT_NE(browser.window, nullptr);
    EXPECT_TRUE(browser.WaitForSelection(LastComponents(parent, 2)))
        << "selected: " << ::testing::PrintToString(browser.Selection());
    browser.Accept();
    ASSERT_TRUE(WaitUntil([&] { return TraceCount("set:") == 1; }));
    EXPECT_EQ(TraceLines("set:"), std::vector<std::string>{parent});
}

INSTANTIATE_TEST_SUITE_P(Names, SavedParentTest,
                         ::testing::Values(SavedName{"Spaces", "two  words dir"},
                                           SavedName{"SecondByteBackslash", "表 ソ\\能"}),
                         [](const auto& info) { return std::string(info.param.label); });

TEST_F(ParentTest, WithoutASettingsFileTheBrowserOpensOnDriveC) {
    ASSERT_FALSE(FileExists(SettingsFile()));
    FolderBrowser browser = OpenBrowser();
    ASSERT_NE(browser.window, nullptr);
    EXPECT_TRUE(WaitUntil([&] {
        std::vector<std::string> folders = browser.Selection();
        return !folders.empty() && folders[0].find("(C:)") != std::string::npos;
    })) << "selected: "
        << ::testing::PrintToString(browser.Selection());
    browser.Accept();

    ASSERT_TRUE(WaitUntil([&] { return TraceCount("directory:") == 1; }));
    EXPECT_EQ(TraceLines("set:"), std::vector<std::string>{"C:\\"});
    EXPECT_EQ(appState.parentDir, "C:\\");
    EXPECT_EQ(FileBytes(SettingsFile()), SettingsText("C:\\"));
}

// Whatever the working directory is when a parent is taken, the settings file is the one in
// the directory the program started in, for writing and for reading.
TEST_F(ParentTest, SettingsFileStaysInTheStartDirectoryWhileTheWorkingDirectoryMoves) {
    const std::string elsewhere = tree.MakeDir("elsewhere");
    const std::string first = tree.MakeDir("first");
    const std::string second = tree.MakeDir("second");
    DropAndWait({first});
    ASSERT_TRUE(SetCurrentDirectoryA(elsewhere.c_str()));
    DropAndWait({second});

    EXPECT_EQ(FileBytes(SettingsFile()), SettingsText(second));
    EXPECT_FALSE(FileExists(SettingsFileIn(elsewhere)));

    // The browser opens on the parent saved in the start directory, not on "C:\".
    BrowseOnce();
    FolderBrowser browser = OpenBrowser();
    ASSERT_NE(browser.window, nullptr);
    EXPECT_TRUE(browser.WaitForSelection(LastComponents(second, 2)))
        << "selected: " << ::testing::PrintToString(browser.Selection());
    browser.Accept();
    ASSERT_TRUE(WaitUntil([&] { return TraceCount("set:") == 1; }));
    EXPECT_EQ(TraceLines("set:"), std::vector<std::string>{second});
    EXPECT_FALSE(FileExists(SettingsFileIn(elsewhere)));
}

TEST_F(ParentTest, ProgramStartedFromAnotherDirectoryUsesTheSettingsFileThere) {
    const std::string first = tree.MakeDir("first");
    DropAndWait({first});
    ASSERT_EQ(Exit(), 1);

    const std::string otherStart = tree.MakeDir("other start");
    ASSERT_TRUE(SetCurrentDirectoryA(otherStart.c_str()));
    program = StartProgram();
    window = program->WaitForMainWindow();
    ASSERT_NE(window, nullptr);
    const std::string second = tree.MakeDir("second");
    DropAndWait({second});

    EXPECT_EQ(FileBytes(SettingsFileIn(otherStart)), SettingsText(second));
    EXPECT_EQ(FileBytes(SettingsFile()), SettingsText(first));
}

} // namespace
