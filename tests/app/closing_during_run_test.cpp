// Closing the main window while the archiver is at work: the window goes at once, the worker
// finishes the target it is on and calls the archiver no more, and the program ends when the
// worker has stopped. The test archiver holds its call open for as long as the test needs.
#include <gtest/gtest.h>

#include <windows.h>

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

    FakeArchiver zip{"zip32j.dll"};
    std::string parent;
};

TEST_P(ClosingDuringRunTest, WorkerStopsAfterItsTargetAndTheProgramEndsThen) {
    StartHeldRun();
    CloseWindowBy(window, GetParam());
    ASSERT_TRUE(WaitUntil([&] { return !IsWindowVisible(window); })) << "the window stays";
    EXPECT_TRUE(IsWindow(window)) << "destroyed while the worker still runs";
    EXPECT_FALSE(program->WaitForExit(0));
    EXPECT_TRUE(appState.running);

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

// A target that fails after the close makes the worker set the window's title, which waits
// for the dialog's thread; the closing window must still answer it.
TEST_F(ClosingDuringRunTest, TargetFailingAfterTheCloseDoesNotHoldTheWorker) {
    StartHeldRun();
    zip.SetResult(Subdirectories(parent).front(), 1);
    PostMessageA(window, WM_CLOSE, 0, 0);
    ASSERT_TRUE(WaitUntil([&] { return !IsWindowVisible(window); }));
    zip.Release(3);
    ASSERT_TRUE(program->WaitForExit());
    EXPECT_EQ(program->ExitCode(), 1);
    EXPECT_EQ(zip.Calls().size(), 1u);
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
