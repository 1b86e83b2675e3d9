// The whole-program test fixture.
#include "tests/support/program_fixture.h"

#include <windows.h>
#include <commctrl.h>

#include "app/app_state.h"
#include "app/texts.h"
#include "res/resource.h"

// Runs the program for each test from a new start directory, works its controls by messages and
// closes it afterwards. SetUp prepares what the other helpers rely on, in order: directory,
// listener, program, window. The helpers then act on that window and wait for a label, a message
// box or `appState.running`, which they can read directly because the program shares the test's
// process. TraceLines filters what the listener has collected.
std::string FailuresEndText(int failures) {
    char text[512];
    wsprintfA(text, kTextFinishedWithFailuresFormat, failures);
    return text;
}

void ProgramTest::SetUp() {
    startDir = tree.MakeDir("start");
    ASSERT_TRUE(SetCurrentDirectoryA(startDir.c_str()));
    // Listening starts before the program does, so that its first trace lines are caught.
    listener = std::make_unique<DebugOutputListener>();
    program = StartProgram();
    window = program->WaitForMainWindow();
    ASSERT_NE(window, nullptr) << "the main window did not appear";
}

void ProgramTest::TearDown() {
    // Nothing is left to close when the window never appeared or the test has already called Exit.
    if (window && IsWindow(window) && !appState.running) {
        PostMessageA(window, WM_COMMAND, IDCANCEL, 0);
        program->WaitForExit();
    }
    // Windows does not remove a process's current directory, so this leaves the tree before its
    // destructor deletes it.
    SetCurrentDirectoryA("C:\\");
}

void ProgramTest::TakeParent(const std::string& path) {
    DropFiles(window, {path});
    ASSERT_TRUE(WaitUntil([&] { return ControlText(window, IDC_PARENT_PATH) == path; }))
        << "the parent-path label never showed " << path;
}

MessageBoxSeen ProgramTest::CompressAndWait() {
    ClickButton(window, IDC_COMPRESS);
    MessageBoxSeen box = WaitForMessageBox();
    DismissMessageBox(box);
    WaitUntil([] { return !appState.running; });
    return box;
}

MessageBoxSeen ProgramTest::TakeNotEnteredBoxes(int& count) {
    count = 0;
    for (;;) {
        MessageBoxSeen box = TakeMessageBox();
        // Two failure boxes followed by the end message give a count of 2 and return the end
        // message.
        if (box.caption != kCaptionFailure)
            return box;
        EXPECT_EQ(box.text, kTextChdirFailed);
        ++count;
    }
}

void ProgramTest::MoveSlider(int position) {
    HWND slider = GetDlgItem(window, IDC_LEVEL_SLIDER);
    SendMessageA(slider, TBM_SETPOS, TRUE, position);
    // TBM_SETPOS moves the thumb without telling the parent window, so the notification is sent by
    // hand.
    SendMessageA(window, WM_HSCROLL, MAKEWPARAM(TB_THUMBPOSITION, position),
                 reinterpret_cast<LPARAM>(slider));
}

void ProgramTest::ChooseProfile(int row) {
    // CB_SETCURSEL sends no CBN_SELCHANGE; the program sees the new row when it asks the list for
    // it.
    SendDlgItemMessageA(window, IDC_FORMAT_LIST, CB_SETCURSEL, row, 0);
}

int ProgramTest::Exit() {
    ClickButton(window, IDCANCEL);
    EXPECT_TRUE(program->WaitForExit());
    return program->ExitCode();
}

std::vector<std::string> ProgramTest::TraceLines(const std::string& tag) {
    std::vector<std::string> found;
    for (const std::string& line : listener->Lines()) {
        // The tag must open the line: for "directory:", the line "directory:C:\a\*.*" yields
        // "C:\a\*.*".
        if (line.compare(0, tag.size(), tag) == 0)
            found.push_back(line.substr(tag.size()));
    }
    return found;
}
