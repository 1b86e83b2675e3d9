// The parent-directory button and the shell's folder browser, driven from the test thread.
#include <gtest/gtest.h>

#include <shlobj.h>

#include <algorithm>

#include "app/app_state.h"
#include "app/status_display.h"
#include "compress/directory_identity.h"
#include "compress/subdirectory_search.h"
#include "res/resource.h"
#include "tests/parent/parent_test.h"

namespace {

// Each test first drops a folder to set the parent directory, then opens the shell's folder
// browser from it and either accepts or cancels another folder. The outcome is read from the
// application state, the settings file, the window's controls and the trace lines, which must all
// agree. The browser and the window answer in their own time, so the steps wait for a selection or
// a trace line before going on.
TEST_F(ParentTest, BrowserOpensOnTheSavedFolderAndTakesTheOneChosen) {
    // In code page 932 the second byte of 表 is 0x5C, the backslash, so code that cuts the path
    // byte by byte would split this name.
    const std::string saved = tree.MakeDir("表 saved");
    tree.MakeDir("表 saved\\chosen\\A");
    tree.MakeDir("表 saved\\chosen\\B");
    tree.MakeDir("表 saved\\other");
    DropAndWait({saved});
    const std::string chosen = saved + "\\chosen";

    BrowseOnce();
    FolderBrowser browser = OpenBrowser();
    ASSERT_NE(browser.window, nullptr);
    EXPECT_EQ(browser.owner, window);
    ASSERT_TRUE(browser.WaitForSelection(LastComponents(saved, 2)))
        << "selected: " << ::testing::PrintToString(browser.Selection());
    ASSERT_TRUE(browser.SelectSubfolder("chosen"));
    browser.Accept();
    // The drop traced the first "directory:" line; the second comes from the folder chosen here.
    ASSERT_TRUE(WaitUntil([&] { return TraceCount("directory:") == 2; }));

    // "set:" with the path chosen, then "directory:" for it, and nothing between them.
    std::vector<std::string> lines = listener->Lines();
    auto set = std::find(lines.begin(), lines.end(), "set:" + chosen);
    ASSERT_NE(set, lines.end());
    ASSERT_NE(set + 1, lines.end());
    EXPECT_EQ(*(set + 1), "directory:" + chosen + "\\*.*");
    EXPECT_EQ(TraceLines("set:"), std::vector<std::string>{chosen});

    EXPECT_EQ(appState.parentDir, chosen);
    EXPECT_EQ(ControlText(window, IDC_PARENT_PATH), chosen);
    EXPECT_EQ(FileBytes(SettingsFile()), SettingsText(chosen));
    EXPECT_EQ(ControlText(window, IDC_STATUS), Listing(Subdirectories(chosen)));
    // Shows that the listing compared above held A and B and was not empty.
    EXPECT_EQ(Subdirectories(chosen).size(), 2u);
}

TEST_F(ParentTest, CancelledBrowserChangesNothingAndTracesNothing) {
    const std::string parent = tree.MakeDir("parent");
    tree.MakeDir("parent\\A");
    tree.MakeDir("elsewhere\\B");
    DropAndWait({parent});
    // Comes before the values below are recorded, so whatever it changes or traces is already in
    // them.
    BrowseOnce();
    const std::string settings = FileBytes(SettingsFile());
    const std::string display = ControlText(window, IDC_STATUS);
    const size_t lines = listener->Lines().size();

    FolderBrowser browser = OpenBrowser();
    ASSERT_NE(browser.window, nullptr);
    // The user had moved to another folder before cancelling.
    ASSERT_TRUE(browser.WaitForSelection(LastComponents(parent, 1)));
    // TRUE says that the last argument is a path, not an item list. Moving to the tree's root
    // brings "elsewhere", a sibling of the parent, within reach as a subfolder.
    SendMessageA(browser.window, BFFM_SETSELECTIONA, TRUE,
                 reinterpret_cast<LPARAM>(tree.Path().c_str()));
    ASSERT_TRUE(browser.SelectSubfolder("elsewhere"));
    browser.Cancel();
    // The button's command has ended once the dialog answers again.
    SendMessageA(window, WM_NULL, 0, 0);

    EXPECT_EQ(appState.parentDir, parent);
    EXPECT_EQ(FileBytes(SettingsFile()), settings);
    EXPECT_EQ(ControlText(window, IDC_PARENT_PATH), parent);
    EXPECT_EQ(ControlText(window, IDC_STATUS), display);
    EXPECT_EQ(StatusSnapshot(), display);
    EXPECT_EQ(listener->Lines().size(), lines);
    EXPECT_TRUE(TraceLines("set:").empty());
}

// A folder whose name the code page lacks letters for: the parent path line shows it as it
// is, while the settings file and the trace keep the 8-bit path.
TEST_F(ParentTest, BrowserChoiceNamedOutsideTheCodePageIsShownAsItIs) {
    const std::string saved = tree.MakeDir("saved");
    const std::wstring hangul = L"\uD55C\uAD6D\uC5B4";
    ASSERT_TRUE(CreateDirectoryW(ExactChild(ExactPath(saved), hangul).c_str(), nullptr));
    DropAndWait({saved});
    bool kept = true;
    const std::string ansi = AnsiName(hangul, kept);
    ASSERT_FALSE(kept);

    BrowseOnce();
    FolderBrowser browser = OpenBrowser();
    ASSERT_NE(browser.window, nullptr);
    ASSERT_TRUE(browser.WaitForSelection(LastComponents(saved, 1)));
    ASSERT_TRUE(browser.SelectSubfolder(ansi));
    browser.Accept();
    ASSERT_TRUE(WaitUntil([&] { return TraceCount("directory:") == 2; }));

    const std::wstring exact = WideText(saved) + L"\\" + hangul;
    EXPECT_TRUE(WaitUntil([&] {
        return GetWindowTextLengthW(GetDlgItem(window, IDC_PARENT_PATH)) ==
               static_cast<int>(exact.size());
    }));
    wchar_t shown[MAX_PATH] = {};
    GetDlgItemTextW(window, IDC_PARENT_PATH, shown, MAX_PATH);
    EXPECT_TRUE(exact == shown);
    EXPECT_EQ(TraceLines("set:"), std::vector<std::string>{saved + "\\" + ansi});
    EXPECT_EQ(appState.parentDir, saved + "\\" + ansi);
    EXPECT_EQ(FileBytes(SettingsFile()), SettingsText(saved + "\\" + ansi));
}

} // namespace
