// A test case that runs the whole program in its real window: a fresh folder tree, the
// program started from a start directory inside it, and the debugger output listened to.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/support/debug_output_listener.h"
#include "tests/support/temp_tree.h"
#include "tests/support/ui_driver.h"

// The end message's text for a run in which `failures` targets failed.
std::string FailuresEndText(int failures);

class ProgramTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Drops `path` onto the main window and waits until the parent-path label shows it.
    void TakeParent(const std::string& path);
    // Presses Compress and waits for the run to end with its end message, which it returns
    // dismissed.
    MessageBoxSeen CompressAndWait();
    // Takes, after Compress, the 「失敗」 boxes of targets that could not be entered (checking
    // their text) until another box shows; returns that one, dismissed, and counts the others.
    MessageBoxSeen TakeNotEnteredBoxes(int& count);
    // Moves the slider as a user would: the trackbar's position, then its WM_HSCROLL.
    void MoveSlider(int position);
    // Picks row `row` of the profile list.
    void ChooseProfile(int row);
    // Presses the exit button and waits for the program's entry to return.
    int Exit();
    // The trace lines so far that start with `tag`, the tag removed.
    std::vector<std::string> TraceLines(const std::string& tag);

    TempTree tree;
    std::string startDir;
    std::unique_ptr<DebugOutputListener> listener;
    std::unique_ptr<ProgramThread> program;
    HWND window = nullptr;
};
