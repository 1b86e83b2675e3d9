// Taking a parent directory: the parent-path label, the listing of its targets in the status
// display, and the "directory:" trace line.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "app/app_state.h"
#include "app/status_display.h"
#include "app/texts.h"
#include "compress/directory_identity.h"
#include "parent/parent_directory.h"
#include "parent/settings_file.h"
#include "res/resource.h"
#include "tests/parent/parent_test.h"

namespace {

TEST_F(ParentTest, ListsEverySubdirectoryAndNothingElseInTheOrderOfTheSearch) {
    const std::string parent = tree.MakeDir("parent");
    // Case and byte order differ, so a sorted listing would show.
    const std::vector<std::string> names = {"b", "A", "c", "表 ソ", "hidden", "system"};
    for (const std::string& name : names)
        tree.MakeDir("parent\\" + name);
    tree.MakeDir("parent\\A\\nested");
    tree.MakeFile("parent\\plain.txt", "x");
    tree.MakeFile("parent\\A.zip", "an archive");
    ASSERT_TRUE(SetFileAttributesA((parent + "\\hidden").c_str(), FILE_ATTRIBUTE_HIDDEN));
    ASSERT_TRUE(SetFileAttributesA((parent + "\\system").c_str(), FILE_ATTRIBUTE_SYSTEM));
    ASSERT_TRUE(GetFileAttributesA((parent + "\\hidden").c_str()) & FILE_ATTRIBUTE_HIDDEN);
    ASSERT_TRUE(GetFileAttributesA((parent + "\\system").c_str()) & FILE_ATTRIBUTE_SYSTEM);

    const std::vector<std::string> order = Subdirectories(parent);
    ASSERT_EQ(std::set<std::string>(order.begin(), order.end()),
              std::set<std::string>(names.begin(), names.end()));
    DropAndWait({parent});

    EXPECT_EQ(ControlText(window, IDC_STATUS), Listing(order));
    EXPECT_EQ(StatusSnapshot(), Listing(order));
    EXPECT_EQ(ControlText(window, IDC_PARENT_PATH), parent);
    EXPECT_EQ(appState.parentDir, parent);
    EXPECT_EQ(TraceLines("directory:"), std::vector<std::string>{parent + "\\*.*"});
}

// The listing is the chosen folder's own: a parent without subdirectories shows an empty
// listing, not the previous parent's targets under the new path.
TEST_F(ParentTest, ParentWithoutSubdirectoriesShowsAnEmptyListing) {
    const std::string first = tree.MakeDir("first");
    tree.MakeDir("first\\A");
    const std::string empty = tree.MakeDir("empty");
    tree.MakeFile("empty\\only-a-file.txt", "x");
    DropAndWait({first});
    ASSERT_EQ(ControlText(window, IDC_STATUS), Listing({"A"}));

    DropAndWait({empty});
    EXPECT_TRUE(WaitUntil([&] { return ControlText(window, IDC_STATUS).empty(); }))
        << ControlText(window, IDC_STATUS);
    EXPECT_EQ(StatusSnapshot(), "");
    EXPECT_EQ(ControlText(window, IDC_PARENT_PATH), empty);
    EXPECT_EQ(appState.parentDir, empty);
    EXPECT_EQ(FileBytes(SettingsFile()), SettingsText(empty));
}

TEST_F(ParentTest, DriveRootIsSearchedWithTwoBackslashesInARow) {
    TempTree drive{TempTree::OnTestDrive{}};
    drive.MakeDir("A");
    drive.MakeDir("B");
    drive.MakeFile("file.txt", "x");
    DropAndWait({"T:\\"});

    EXPECT_EQ(TraceLines("dropped:"), std::vector<std::string>{"T:\\\\"});
    EXPECT_EQ(TraceLines("directory:"), std::vector<std::string>{"T:\\\\*.*"});
    EXPECT_EQ(appState.parentDir, "T:\\");
    EXPECT_EQ(ControlText(window, IDC_PARENT_PATH), "T:\\");
    EXPECT_EQ(FileBytes(SettingsFile()), SettingsText("T:\\"));
    EXPECT_EQ(ControlText(window, IDC_STATUS), Listing(Subdirectories("T:")));
    EXPECT_EQ(Subdirectories("T:").size(), 2u);
}

// A folder of 260 characters (514 bytes) is as long as the platform's "A" calls take; its
// 8-bit search pattern is longer, so the folder is taken whole and listed through its exact
// path, never shown with the previous parent's listing.
TEST_F(ParentTest, FolderTooLongForAn8BitSearchIsTakenWholeAndListed) {
    const std::string shown = tree.MakeDir("shown");
    tree.MakeDir("shown\\A");
    DropAndWait({shown});
    ASSERT_EQ(ControlText(window, IDC_STATUS), Listing({"A"}));

    std::string component;
    for (int i = 0; i < 20; ++i)
        component += "表示ソ能";
    std::string relative;
    std::string traced = DoubledAscii(tree.Path());
    size_t characters = tree.Path().size();
    while (characters < 260) {
        const size_t room = 260 - characters - 1;
        const std::string part = component.substr(0, 2 * std::min<size_t>(room, 80));
        relative += (relative.empty() ? "" : "\\") + part;
        traced += "\\\\" + part;
        characters += 1 + part.size() / 2;
    }
    ASSERT_EQ(characters, 260u);
    const std::string parent = tree.MakeDir(relative);
    ASSERT_TRUE(FileExists(parent));
    WIN32_FIND_DATAA entry;
    ASSERT_EQ(FindFirstFileA((parent + "\\*.*").c_str(), &entry), INVALID_HANDLE_VALUE);
    ASSERT_TRUE(CreateDirectoryW(ExactChild(ExactPath(parent), L"B").c_str(), nullptr));

    DropAndWait({parent});
    EXPECT_EQ(appState.parentDir, parent);
    EXPECT_EQ(ControlText(window, IDC_PARENT_PATH), parent);
    EXPECT_EQ(SavedParentIn(SettingsFile()), parent);
    EXPECT_EQ(FileBytes(SettingsFile()), SettingsText(parent));
    EXPECT_EQ(TraceLines("dropped:").back(), traced);
    EXPECT_EQ(TraceLines("directory:").back(), parent + "\\*.*");
    EXPECT_EQ(ControlText(window, IDC_STATUS), Listing({"B"}));
    EXPECT_EQ(StatusSnapshot(), Listing({"B"}));
    EXPECT_FALSE(MessageBoxShowing());
    RemoveDirectoryW(ExactChild(ExactPath(parent), L"B").c_str());
}

// Past 260 characters the 8-bit calls cannot even tell that a folder is there; a dropped
// folder of that length gets a message, and the parent taken before stays.
TEST_F(ParentTest, DroppedFolderTooLongToEnterGetsAMessageAndTheParentStays) {
    const std::string shown = tree.MakeDir("shown");
    tree.MakeDir("shown\\A");
    DropAndWait({shown});
    ASSERT_EQ(ControlText(window, IDC_STATUS), Listing({"A"}));

    std::string longPath = tree.Path();
    std::vector<std::wstring> made;
    while (longPath.size() <= MAX_PATH) {
        longPath += "\\" + std::string(60, 'L');
        made.push_back(ExactPath(longPath));
        ASSERT_TRUE(CreateDirectoryW(made.back().c_str(), nullptr));
    }
    ASSERT_EQ(GetFileAttributesA(longPath.c_str()), INVALID_FILE_ATTRIBUTES);
    DropFiles(window, {longPath});
    MessageBoxSeen box = TakeMessageBox();
    EXPECT_EQ(box.caption, kCaptionError);
    EXPECT_EQ(box.text, kTextDroppedPathTooLong);
    EXPECT_EQ(box.owner, window);
    EXPECT_EQ(TraceLines("dropped:").back(), DoubledAscii(longPath));
    EXPECT_EQ(TraceLines("directory:"), std::vector<std::string>{shown + "\\*.*"});
    EXPECT_EQ(appState.parentDir, shown);
    EXPECT_EQ(ControlText(window, IDC_PARENT_PATH), shown);
    EXPECT_EQ(FileBytes(SettingsFile()), SettingsText(shown));
    EXPECT_EQ(ControlText(window, IDC_STATUS), Listing({"A"}));
    for (auto folder = made.rbegin(); folder != made.rend(); ++folder)
        RemoveDirectoryW(folder->c_str());
}

// 519 characters is the longest parent the program is given; with "\*.*" it passes 520 bytes.
TEST_F(ParentTest, ParentOf519CharactersIsKeptAndTracedWhole) {
    std::string parent = tree.Path() + "\\";
    while (parent.size() < 519)
        parent += "long-name\\";
    parent.resize(519);

    // Called directly: the platform's "A" calls take no folder of this length, so none can be
    // dropped or browsed to.
    EXPECT_EQ(SetParentDirectory(window, parent.c_str()), 1);
    EXPECT_EQ(appState.parentDir, parent);
    EXPECT_EQ(ControlText(window, IDC_PARENT_PATH), parent);
    EXPECT_EQ(FileBytes(SettingsFile()), SettingsText(parent));
    ASSERT_TRUE(listener->WaitForText("directory:" + parent + "\\*.*\n"));
    EXPECT_EQ(TraceLines("directory:"), std::vector<std::string>{parent + "\\*.*"});

    char saved[kSavedParentSize] = {};
    LoadSavedParent(saved);
    EXPECT_EQ(std::string(saved), parent);
}

} // namespace
