// The progress of a run in the main window's title, with the bundled archivers, which report
// how far each call has come: over targets large enough to take seconds, the percentage of the
// whole run rises within each target's share of it, the count advances, and the title is the
// program's name again at the end; over many small targets the percentage moves with the count.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "app/app_state.h"
#include "app/run_progress.h"
#include "app/texts.h"
#include "compress/directory_identity.h"
#include "res/resource.h"
#include "tests/app/window_test_support.h"
#include "tests/support/program_fixture.h"
#include "tests/support/title_recorder.h"

namespace {

// The archiver's progress messages as the window's thread takes them from its queue, with the
// time each was posted.
std::mutex postsLock;
std::vector<DWORD> postTimes;
std::vector<WPARAM> postFractions;
HWND postedTo = nullptr;

LRESULT CALLBACK RecordPost(int code, WPARAM wParam, LPARAM lParam) {
    const MSG* message = reinterpret_cast<const MSG*>(lParam);
    if (code == HC_ACTION && wParam == PM_REMOVE && message->hwnd == postedTo &&
        message->message == kArchiverProgressMessage) {
        std::lock_guard<std::mutex> hold(postsLock);
        postTimes.push_back(message->time);
        postFractions.push_back(message->wParam);
    }
    return CallNextHookEx(nullptr, code, wParam, lParam);
}

using RunProgressTest = ProgramTest;

TEST_F(RunProgressTest, TitlePercentageRisesAndTheCountAdvancesThroughLargeTargets) {
    const std::string parent = tree.MakeDir("parent");
    // Two large targets, whatever order the search gives, and a small one.
    const std::map<std::string, size_t> sizes = {
        {"large1", 16u << 20}, {"large2", 16u << 20}, {"small", 1000}};
    uint32_t seed = 1;
    for (const auto& target : sizes) {
        tree.MakeDir("parent\\" + target.first);
        WriteWordText(WideText(parent + "\\" + target.first + "\\words.txt"), target.second,
                      seed++);
    }
    const std::vector<std::string> order = Subdirectories(parent);
    ASSERT_EQ(order.size(), 3u);
    // On one core, so that the calls last seconds on any machine.
    ASSERT_TRUE(SetProcessAffinityMask(GetCurrentProcess(), 1));

    TakeParent(parent);
    MoveSlider(9);
    TitleRecorder recorder(window);
    ASSERT_TRUE(recorder.Installed());
    postedTo = window;
    HHOOK postHook = SetWindowsHookExA(WH_GETMESSAGE, RecordPost, nullptr,
                                       GetWindowThreadProcessId(window, nullptr));
    ASSERT_NE(postHook, nullptr);
    const DWORD started = GetTickCount();
    MessageBoxSeen end = CompressAndWait();
    const DWORD took = GetTickCount() - started;
    UnhookWindowsHookEx(postHook);
    EXPECT_EQ(end.caption, kCaptionFinished);
    EXPECT_EQ(WindowText(window), kMainWindowTitle) << "the title is the name again";

    std::vector<std::string> titles = recorder.Titles();
    std::printf("run of %lu ms, %zu titles:", static_cast<unsigned long>(took), titles.size());
    for (const std::string& title : titles)
        std::printf(" [%s]", title.c_str());
    std::printf("\n");
    ASSERT_GE(titles.size(), 3u);
    EXPECT_EQ(titles.front(), kMainWindowTitle) << "a run starts from the name";
    EXPECT_EQ(titles.back(), kMainWindowTitle) << "and ends with it";

    // Between them, only the run's titles, each with a percentage of the whole run within the
    // share of the targets done and the current one, the count and the percentage never going
    // back.
    std::map<int, std::vector<int>> percents; // by targets done
    int lastDone = -1, lastPercent = -1;
    for (size_t i = 1; i + 1 < titles.size(); ++i) {
        RunTitle read;
        ASSERT_TRUE(ReadRunTitle(titles[i], read)) << titles[i];
        EXPECT_EQ(read.all, 3);
        ASSERT_NE(read.percent, -1) << titles[i];
        EXPECT_GE(read.percent, read.done * 100 / 3) << titles[i];
        EXPECT_LE(read.percent, (read.done + 1) * 100 / 3) << titles[i];
        ASSERT_GE(read.done, lastDone) << titles[i];
        EXPECT_GE(read.percent, lastPercent) << titles[i];
        lastDone = read.done;
        lastPercent = read.percent;
        percents[read.done].push_back(read.percent);
    }
    for (size_t i = 0; i < order.size(); ++i) {
        if (order[i] == "small")
            continue;
        SCOPED_TRACE(order[i] + " at " + std::to_string(i));
        const std::vector<int>& seen = percents[static_cast<int>(i)];
        ASSERT_FALSE(seen.empty()) << "the count never reached the target";
        int rises = 0;
        for (size_t k = 1; k < seen.size(); ++k)
            rises += seen[k] > seen[k - 1];
        EXPECT_GE(rises, 3) << "the percentage rose";
        // The target's share of the run is a third: it came past the half of it.
        EXPECT_GE(seen.back(), static_cast<int>(i) * 100 / 3 + 100 / 6) << "and came near its end";
    }
    EXPECT_EQ(ControlText(window, IDC_STATUS).find("Foldcrate"), std::string::npos)
        << "the status display has none of it";

    // The archivers posted at most one message every 100 ms (the clock's tick, 10-16 ms on
    // some platforms, taken off), each a fraction of the whole.
    std::lock_guard<std::mutex> hold(postsLock);
    ASSERT_GE(postTimes.size(), 6u);
    DWORD shortest = 0xFFFFFFFFu;
    for (size_t i = 1; i < postTimes.size(); ++i)
        shortest = std::min<DWORD>(shortest, postTimes[i] - postTimes[i - 1]);
    std::printf("%zu progress messages, the closest %lu ms apart\n", postTimes.size(),
                static_cast<unsigned long>(shortest));
    EXPECT_GE(shortest, 100u - 16u);
    for (WPARAM fraction : postFractions)
        EXPECT_LE(fraction, kArchiverProgressScale);
}

// The fault of a percentage that was the current target's: a run over many small folders
// showed 0% throughout. The percentage is that of the whole run, so it follows the count.
TEST_F(RunProgressTest, TitlePercentageFollowsTheCountThroughManySmallTargets) {
    const std::string parent = tree.MakeDir("parent");
    constexpr int kTargets = 200;
    for (int i = 0; i < kTargets; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "parent\\small%03d\\a.txt", i);
        tree.MakeFile(name, "a small file");
    }
    TakeParent(parent);
    TitleRecorder recorder(window);
    ASSERT_TRUE(recorder.Installed());
    // A machine under load may take its time over them.
    ClickButton(window, IDC_COMPRESS);
    const MessageBoxSeen end = WaitForMessageBox(180000);
    DismissMessageBox(end);
    EXPECT_EQ(end.caption, kCaptionFinished);
    ASSERT_TRUE(WaitUntil([] { return !appState.running; }));

    const std::vector<std::string> titles = recorder.Titles();
    std::printf("%zu titles:", titles.size());
    for (const std::string& title : titles)
        std::printf(" [%s]", title.c_str());
    std::printf("\n");
    int lastPercent = -1, furthest = 0;
    for (const std::string& title : titles) {
        RunTitle read;
        if (!ReadRunTitle(title, read))
            continue;
        SCOPED_TRACE(title);
        EXPECT_EQ(read.all, kTargets);
        ASSERT_NE(read.percent, -1);
        EXPECT_GE(read.percent, read.done * 100 / kTargets);
        EXPECT_LE(read.percent, (read.done + 1) * 100 / kTargets + 1);
        EXPECT_GE(read.percent, lastPercent) << "never going back";
        lastPercent = read.percent;
        furthest = std::max(furthest, read.done);
    }
    // Two hundred folders take longer than a title's interval: the count moved, and the
    // percentage with it.
    ASSERT_GE(furthest, 4) << "the run showed no count but its first";
    EXPECT_GE(lastPercent, 1);
}

} // namespace
