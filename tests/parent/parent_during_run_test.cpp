// A new parent directory while a run is under way, from a drop or from the browser: refused
// with a message, and the run goes on with its own parent.
#include <gtest/gtest.h>

#include "app/app_state.h"
#include "app/status_display.h"
#include "app/texts.h"
#include "res/resource.h"
#include "tests/fake_archiver/fake_archiver.h"
#include "tests/parent/parent_test.h"

namespace {

// Runs one test for each way of offering a new parent directory while a run is under way. The fake
// archiver holds the run inside its first call, which gives a steady state to record and compare
// after the refusal. Then the held calls are released, and the folders they worked in show that
// the run kept its own parent.
enum class Way { Drop, Browser };

void PrintTo(Way way, std::ostream* out) {
    *out << (way == Way::Drop ? "Drop" : "Browser");
}

class ParentDuringRunTest : public ParentTest, public ::testing::WithParamInterface<Way> {
protected:
    // Built anew with the fixture for each parameter, so no result or recorded call carries over
    // from the other way.
    FakeArchiver zip{"zip32j.dll"};
    FakeArchiver sevenZip{"7-zip32.dll"};
};

TEST_P(ParentDuringRunTest, IsRefusedAndTheRunKeepsItsParent) {
    const std::string parent = tree.MakeDir("parent");
    tree.MakeDir("parent\\A");
    tree.MakeDir("parent\\B");
    const std::string other = tree.MakeDir("other");
    tree.MakeDir("other\\C");
    DropAndWait({parent});

    // Set before the click, or the run could end before the new parent is offered.
    zip.Hold(true);
    ClickButton(window, IDC_COMPRESS);
    ASSERT_TRUE(zip.WaitForCalls(1));
    // Waits until the run's text has reached the control; otherwise a late update would look like
    // a change made by the refusal.
    ASSERT_TRUE(WaitUntil([&] {
        return !ControlText(window, IDC_STATUS).empty() &&
               ControlText(window, IDC_STATUS) == StatusSnapshot();
    }));
    const std::string settings = FileBytes(SettingsFile());
    const std::string display = ControlText(window, IDC_STATUS);
    const size_t lines = listener->Lines().size();

    HDROP drop = nullptr;
    if (GetParam() == Way::Drop) {
        drop = MakeDrop({other});
        PostMessageA(window, WM_DROPFILES, reinterpret_cast<WPARAM>(drop), 0);
    } else {
        ClickButton(window, IDC_SELECT_PARENT);
    }
    MessageBoxSeen box = TakeMessageBox();
    EXPECT_EQ(box.caption, kCaptionError);
    EXPECT_EQ(box.text, kTextParentBusy);
    EXPECT_EQ(box.owner, window);
    // Returns only once the window's thread has answered, so a browser opened after the message
    // would be there to find.
    SendMessageA(window, WM_NULL, 0, 0);

    EXPECT_EQ(FolderBrowser::Find(window), nullptr) << "no browser opens after the message";
    // GlobalSize gives 0 for a handle that has been freed.
    if (drop) {
        EXPECT_TRUE(WaitUntil([&] { return GlobalSize(drop) == 0; })) << "the drop is released";
    }
    EXPECT_EQ(appState.parentDir, parent);
    EXPECT_EQ(appState.runParent, parent);
    EXPECT_EQ(FileBytes(SettingsFile()), settings);
    EXPECT_EQ(ControlText(window, IDC_PARENT_PATH), parent);
    EXPECT_EQ(ControlText(window, IDC_STATUS), display);
    EXPECT_EQ(StatusSnapshot(), display);
    EXPECT_EQ(listener->Lines().size(), lines) << "nothing is traced";
    // The working directory of the run is the target, where no settings file belongs.
    EXPECT_FALSE(FileExists(zip.Calls()[0].workingDirectory + "\\foldcrate.ini"));

    // One call for each subfolder, A and B.
    zip.Release(2);
    EXPECT_EQ(TakeMessageBox().caption, kCaptionFinished);
    ASSERT_TRUE(WaitUntil([] { return !appState.running; }));
    std::vector<ArchiverCall> calls = zip.Calls();
    ASSERT_EQ(calls.size(), 2u);
    // The comparison takes in the backslash after the parent, so a sibling such as "parent2" would
    // not pass as a folder inside "parent".
    for (const ArchiverCall& call : calls)
        EXPECT_EQ(call.workingDirectory.compare(0, parent.size() + 1, parent + "\\"), 0)
            << call.workingDirectory;
    EXPECT_EQ(FolderBrowser::Find(window), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Ways, ParentDuringRunTest, ::testing::Values(Way::Drop, Way::Browser),
                         [](const auto& info) {
                             // Becomes the end of the test's name, where googletest takes only
                             // letters, digits and underscores.
                             return std::string(info.param == Way::Drop ? "Drop" : "Browser");
                         });

} // namespace
