// Closing the main window while the archiver is at work: the window stays where it is, every
// control disabled and the title saying it is closing, the worker finishes the target it is
// on and calls the archiver no more, and the program ends when the worker has stopped. The
// test archiver holds its call open for as long as the test needs.
#include <gtest/gtest.h>

#include <windows.h>

#include <mutex>
#include <string>
#include <vector>

#include "app/app_state.h"
#include "compress/working_directory.h"
#include "res/resource.h"
#include "tests/app/window_test_support.h"
#include "tests/fake_archiver/fake_archiver.h"
#include "tests/support/program_fixture.h"

namespace {

class ClosingDuringRunTest : public ProgramTest, public ::testing::WithParamInterface<CloseWay> {
protected:
    // Starts a run over three targets and waits until the archiver holds the first call.
    void StartHeldRun() {
        parent = tree.MakeDir("parent");
        for (const char* name : {"A", "B", "C"})
            tree.MakeFile(std::string("parent\\") + name + "\\file.txt", "x");
        TakeParent(parent);
        zip.Hold(true);
        ClickButton(window, IDC_COMPRESS);
        ASSERT_TRUE(zip.WaitForCalls(1));
    }

    // Waits until the window says that it is closing, and checks that it is where it was,
    // shown, with nothing left to press.
    void ExpectClosing(const RECT& placed) {
        ASSERT_TRUE(WaitUntil([&] { return WindowText(window) == kClosingTitle; }))
            << WindowText(window);
        EXPECT_TRUE(IsWindowVisible(window)) << "the window went during the run";
        EXPECT_TRUE(IsWindow(window)) << "destroyed while the worker still runs";
        RECT now = {};
        GetWindowRect(window, &now);
        EXPECT_TRUE(EqualRect(&now, &placed)) << "the window moved";
        EXPECT_EQ(EnabledControls(window), std::vector<int>{});
    }
    RECT Placement() const {
        RECT placed = {};
        GetWindowRect(window, &placed);
        return placed;
    }

    FakeArchiver zip{"zip32j.dll"};
    std::string parent;
};

TEST_P(ClosingDuringRunTest, WorkerStopsAfterItsTargetAndTheProgramEndsThen) {
    StartHeldRun();
    const RECT placed = Placement();
    CloseWindowBy(window, GetParam());
    ExpectClosing(placed);
    EXPECT_FALSE(program->WaitForExit(0));
    EXPECT_TRUE(appState.running);

    // A second close, the same way or through the title bar, changes nothing. The status
    // display can no longer take the focus, so Escape goes to the window.
    CloseWindowBy(window,
                  GetParam() == CloseWay::EscapeInStatus ? CloseWay::EscapeKey : GetParam());
    PostMessageA(window, WM_CLOSE, 0, 0);
    EXPECT_FALSE(program->WaitForExit(500)) << "the second close ended the program";
    ExpectClosing(placed);
    EXPECT_TRUE(appState.running);
    EXPECT_EQ(zip.Calls().size(), 1u);

    zip.Release(1);
    ASSERT_TRUE(program->WaitForExit());
    EXPECT_EQ(program->ExitCode(), 1);
    EXPECT_FALSE(IsWindow(window));
    EXPECT_EQ(zip.Calls().size(), 1u) << "no archiver call after the close";
    EXPECT_EQ(TraceLines("cmdline:").size(), 1u);
    EXPECT_FALSE(MessageBoxShowing()) << "nobody is left to read an end message";
    EXPECT_EQ(GetWorkingDirectory(), startDir) << "the worker restored the start directory";
}

INSTANTIATE_TEST_SUITE_P(Ways, ClosingDuringRunTest, ::testing::ValuesIn(kCloseWays),
                         [](const auto& info) { return std::string(CloseWayName(info.param)); });

// Every title given to the main window, seen on the dialog's thread by a hook of the test.
std::mutex titlesLock;
std::vector<std::string> titles;
HWND titledWindow = nullptr;

LRESULT CALLBACK RecordTitle(int code, WPARAM wParam, LPARAM lParam) {
    const CWPSTRUCT* call = reinterpret_cast<const CWPSTRUCT*>(lParam);
    if (code == HC_ACTION && call->hwnd == titledWindow && call->message == WM_SETTEXT) {
        std::lock_guard<std::mutex> hold(titlesLock);
        titles.push_back(reinterpret_cast<const char*>(call->lParam));
    }
    return CallNextHookEx(nullptr, code, wParam, lParam);
}

// A target that fails after the close makes the worker ask for the failure notice in the
// title, which waits for the dialog's thread; the closing window must still answer it, and
// keeps saying that it is closing.
TEST_F(ClosingDuringRunTest, TargetFailingAfterTheCloseDoesNotHoldTheWorker) {
    StartHeldRun();
    zip.SetResult(Subdirectories(parent).front(), 1);
    titledWindow = window;
    HHOOK hook = SetWindowsHookExA(WH_CALLWNDPROC, RecordTitle, nullptr,
                                   GetWindowThreadProcessId(window, nullptr));
    ASSERT_NE(hook, nullptr);
    const RECT placed = Placement();
    PostMessageA(window, WM_CLOSE, 0, 0);
    ExpectClosing(placed);
    zip.Release(3);
    ASSERT_TRUE(program->WaitForExit());
    UnhookWindowsHookEx(hook);
    EXPECT_EQ(program->ExitCode(), 1);
    EXPECT_EQ(zip.Calls().size(), 1u);
    EXPECT_EQ(TraceLines("failed:").size(), 1u) << "the failure was reported";
    std::lock_guard<std::mutex> hold(titlesLock);
    EXPECT_EQ(titles, std::vector<std::string>{kClosingTitle});
}

TEST_F(ClosingDuringRunTest, RunThatEndedBeforeTheCloseEndsTheProgramAtOnce) {
    StartHeldRun();
    zip.Release(3);
    MessageBoxSeen end = TakeMessageBox();
    EXPECT_EQ(end.owner, window);
    ASSERT_TRUE(WaitUntil([] { return !appState.running; }));
    PostMessageA(window, WM_CLOSE, 0, 0);
    ASSERT_TRUE(program->WaitForExit());
    EXPECT_EQ(program->ExitCode(), 1);
    EXPECT_EQ(zip.Calls().size(), 3u);
}

} // namespace
