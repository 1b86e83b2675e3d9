// The trace stream reaches the debugger output one character per call.
#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "app/app_state.h"
#include "tests/support/debug_output_listener.h"

namespace {

// The twelve characters written, newline included, give twelve one-character messages, and the
// flush adds the thirteenth, which is empty.
TEST(TraceStream, EachCharacterGoesOutOnItsOwnAndAFlushAddsAnEmptyOutput) {
    DebugOutputListener listener;
    TraceStream trace;
    trace << "dir:"
          << "C:\\work" << '\n';
    trace.flush();
    ASSERT_TRUE(listener.WaitForText("\n"));
    // The wait asks only for the newline, while the flush's empty output comes after it; the pause
    // gives that last message time to arrive before the exact comparison.
    Sleep(100);
    std::vector<std::string> expected = {"d", "i", "r", ":", "C",  ":", "\\",
                                         "w", "o", "r", "k", "\n", ""};
    EXPECT_EQ(listener.Messages(), expected);
    EXPECT_TRUE(trace.good());
}

TEST(TraceStream, FlushWithNothingWrittenGivesOneEmptyOutputAndSucceeds) {
    DebugOutputListener listener;
    TraceStream trace;
    trace.flush();
    EXPECT_TRUE(trace.good());
    ASSERT_TRUE(listener.WaitForMessages(1));
    EXPECT_EQ(listener.Messages(), std::vector<std::string>{""});
}

// Both threads share the one stream in appState, so characters from two WriteLine calls could mix
// if a line were not written as a unit.
TEST(TraceStream, LinesFromTwoThreadsStayWhole) {
    DebugOutputListener listener;
    constexpr int kLines = 40;
    auto write = [](const char* tag, const char* text) {
        for (int i = 0; i < kLines; ++i)
            appState.trace.WriteLine(tag, text);
    };
    std::thread ui(write, "set:", "C:\\表\\first");
    std::thread worker(write, "cmdline:", "-Dqr -5 \"..\\A.zip\" \"*.*\"");
    ui.join();
    worker.join();
    ASSERT_TRUE(listener.WaitForLines(2 * kLines));
    // A multiset keeps duplicates, so each text must be found intact 40 times; one mixed line
    // would lower a count.
    std::multiset<std::string> lines;
    for (const std::string& line : listener.Lines())
        lines.insert(line);
    EXPECT_EQ(lines.count("set:C:\\表\\first"), kLines);
    EXPECT_EQ(lines.count("cmdline:-Dqr -5 \"..\\A.zip\" \"*.*\""), kLines);
    EXPECT_TRUE(appState.trace.good());
}

} // namespace
