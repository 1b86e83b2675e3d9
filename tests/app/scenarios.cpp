// Whole runs of the program in its real window with the bundled archivers beside it. Each
// scenario works on the parent folder that test_whole_program.py has built and names in
// FOLDCRATE_SCENARIO_PARENT; it checks what the window, the trace and the settings file show,
// and the script then checks the archives left behind with independent readers.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/app_state.h"
#include "app/texts.h"
#include "compress/directory_identity.h"
#include "compress/stand_in_archive.h"
#include "compress/subdirectory_search.h"
#include "compress/working_directory.h"
#include "res/resource.h"
#include "tests/app/window_test_support.h"
#include "tests/support/program_fixture.h"

namespace {

const char kFinishedCaption[] = "正常終了しました";
const char kFinishedText[] = "ディレクトリの圧縮が終了しました。\n"
                             "元ファイルの削除前に圧縮ファイルの確認をお願いします。";
const char kFailureNotice[] = "何らかの処理でエラーが発生しました。";
// The exit status of a scenario that kills its own process; test_whole_program.py expects it.
constexpr UINT kKilledExitCode = 77;

// The command line of profile `row` for target `name` at `level`.
std::string CommandLine(int row, int level, const std::string& name) {
    const std::string archive = "\"..\\" + name + ".zip\"";
    if (row == 0)
        return "-Dqr -" + std::to_string(level) + " " + archive + " \"*.*\"";
    return "u -tzip -mx=" + std::to_string(level) + " -r0 " + archive + " \"*\"";
}

std::string Doubled(const std::string& path) {
    std::string doubled;
    for (size_t i = 0; i < path.size(); ++i) {
        if (IsDBCSLeadByte(static_cast<BYTE>(path[i])) && i + 1 < path.size()) {
            doubled += path.substr(i++, 2);
            continue;
        }
        doubled += path[i];
        if (path[i] == '\\')
            doubled += '\\';
    }
    return doubled;
}

// The name each target of `parent` is given in its command line, in the order of the search:
// the name as the 8-bit calls give it, or for a name the code page cannot hold, its stand-in.
std::vector<std::string> ArchiveNames(const std::string& parent) {
    std::vector<std::string> names;
    SubdirectorySearch search;
    Subdirectory entry;
    if (search.Start(ExactChild(ExactPath(parent), L"*"))) {
        while (search.Next(entry))
            names.push_back(entry.nameKept ? entry.name : StandInName(entry.exactName));
    }
    return names;
}

std::vector<std::string> WithoutFirst(const std::vector<std::string>& lines, size_t count) {
    return std::vector<std::string>(lines.begin() + std::min(count, lines.size()), lines.end());
}

class Scenario : public ProgramTest {
protected:
    void SetUp() override {
        parent = EnvironmentValue("FOLDCRATE_SCENARIO_PARENT");
        ASSERT_FALSE(parent.empty()) << "FOLDCRATE_SCENARIO_PARENT names the parent folder";
        ProgramTest::SetUp();
    }

    std::string Listing() const {
        std::string text;
        for (const std::string& name : Subdirectories(parent))
            text += "圧縮対象:" + name + "\r\n";
        return text;
    }
    std::string CompressingLines(const std::vector<std::string>& names) const {
        std::string text;
        for (const std::string& name : names)
            text += "圧縮中: " + parent + "\\" + name + "\r\n";
        return text;
    }
    std::string SettingsFile() const { return startDir + "\\foldcrate.ini"; }

    std::string parent;
};

TEST_F(Scenario, CompressAtTheChosenProfileAndLevel) {
    const int row = std::atoi(EnvironmentValue("FOLDCRATE_SCENARIO_ROW").c_str());
    const int level = std::atoi(EnvironmentValue("FOLDCRATE_SCENARIO_LEVEL").c_str());
    const std::vector<std::string> targets = Subdirectories(parent);
    ASSERT_GE(targets.size(), 2u);

    TakeParent(parent);
    EXPECT_TRUE(WaitUntil([&] { return ControlText(window, IDC_STATUS) == Listing(); }))
        << ControlText(window, IDC_STATUS);
    EXPECT_EQ(FileBytes(SettingsFile()), "[option]\r\ndir=" + parent + "\r\n");
    EXPECT_EQ(TraceLines("dropped:"), std::vector<std::string>{Doubled(parent)});
    EXPECT_EQ(TraceLines("directory:"), std::vector<std::string>{parent + "\\*.*"});

    ChooseProfile(row);
    MoveSlider(level);
    EXPECT_EQ(ControlText(window, IDC_LEVEL_VALUE), "現在値" + std::to_string(level));
    MessageBoxSeen end = CompressAndWait();
    EXPECT_EQ(end.caption, kFinishedCaption);
    EXPECT_EQ(end.text, kFinishedText);
    EXPECT_EQ(end.owner, window);

    const char* library = row == 0 ? "zip32j.dll" : "7-zip32.dll";
    const char* other = row == 0 ? "7-zip32.dll" : "zip32j.dll";
    EXPECT_NE(GetModuleHandleA(library), nullptr);
    EXPECT_EQ(GetModuleHandleA(other), nullptr);

    EXPECT_EQ(ControlText(window, IDC_STATUS), CompressingLines(targets) + "終了");
    EXPECT_EQ(WindowText(window), "Foldcrate");
    EXPECT_EQ(ControlText(window, IDC_PARENT_PATH), parent);
    std::vector<std::string> currentDirs, commandLines;
    for (const std::string& name : targets)
        currentDirs.push_back(parent + "\\" + name);
    for (const std::string& name : ArchiveNames(parent))
        commandLines.push_back(CommandLine(row, level, name));
    ASSERT_EQ(commandLines.size(), targets.size());
    EXPECT_EQ(TraceLines("dir:"), std::vector<std::string>{startDir});
    EXPECT_EQ(TraceLines("currentdir:"), currentDirs);
    EXPECT_EQ(TraceLines("cmdline:"), commandLines);
    EXPECT_EQ(GetWorkingDirectory(), startDir);
    // The settings file stays where the program started, not in a folder the run entered.
    EXPECT_EQ(FileBytes(SettingsFile()), "[option]\r\ndir=" + parent + "\r\n");
    for (const std::string& name : targets)
        EXPECT_FALSE(FileExists(parent + "\\" + name + "\\foldcrate.ini"));

    EXPECT_EQ(Exit(), 1);
}

// FOLDCRATE_SCENARIO_LOCKED names a file of one target, which the test holds open without
// sharing, as an editor might, while the first run reads it.
TEST_F(Scenario, LockedFileFailsItsTargetUntilTheNextRun) {
    const std::string locked = EnvironmentValue("FOLDCRATE_SCENARIO_LOCKED");
    const std::string lockedTarget = EnvironmentValue("FOLDCRATE_SCENARIO_LOCKED_TARGET");
    const std::vector<std::string> targets = Subdirectories(parent);
    HANDLE hold = CreateFileA(locked.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(hold, INVALID_HANDLE_VALUE) << locked;
    TakeParent(parent);

    MessageBoxSeen end = CompressAndWait();
    EXPECT_EQ(end.caption, kCaptionFinishedWithFailures);
    EXPECT_EQ(end.text, FailuresEndText(1));
    // The failed target's lines name it and give the archiver's reason, which names the file.
    std::string status = ControlText(window, IDC_STATUS);
    const std::string failedLine = "圧縮失敗: " + parent + "\\" + lockedTarget + "\r\n  ";
    const size_t failedAt = status.find(failedLine);
    ASSERT_NE(failedAt, std::string::npos) << status;
    const size_t reasonEnd = status.find("\r\n", failedAt + failedLine.size());
    const std::string reason =
        status.substr(failedAt + failedLine.size(), reasonEnd - failedAt - failedLine.size());
    EXPECT_NE(reason.find("b.txt"), std::string::npos) << reason;
    status.erase(failedAt, reasonEnd + 2 - failedAt);
    EXPECT_EQ(status, CompressingLines(targets) + "終了");
    EXPECT_EQ(TraceLines("failed:"), std::vector<std::string>{"2 " + parent + "\\" + lockedTarget});
    EXPECT_EQ(WindowText(window), kFailureNotice) << "the failure shows in the title bar";
    EXPECT_EQ(TraceLines("cmdline:").size(), targets.size()) << "the run went on";
    EXPECT_FALSE(FileExists(parent + "\\" + lockedTarget + ".zip"));
    for (const std::string& name : targets) {
        if (name != lockedTarget) {
            EXPECT_TRUE(FileExists(parent + "\\" + name + ".zip")) << name;
        }
    }
    EXPECT_EQ(WindowText(window), kFailureNotice) << "the notice stays after the message";

    CloseHandle(hold);
    ClickButton(window, IDC_COMPRESS);
    EXPECT_TRUE(WaitUntil([&] { return WindowText(window) == "Foldcrate"; }))
        << "the next run clears the notice when it starts";
    MessageBoxSeen again = TakeMessageBox();
    EXPECT_EQ(again.caption, kFinishedCaption);
    ASSERT_TRUE(WaitUntil([] { return !appState.running; }));
    EXPECT_EQ(WindowText(window), "Foldcrate");
    EXPECT_EQ(Exit(), 1);
}

// Several targets, one with a file that test_whole_program.py holds open without sharing and
// one the program cannot enter (a name ending in a dot, which the 8-bit calls drop). Each
// failed target's lines follow its "圧縮中: " line: its path, then the reason indented, which
// for the locked file is the first line of what the archiver wrote. The script has called the
// archiver the same way on that target and gives that reason and the result in
// FOLDCRATE_SCENARIO_LOCKED_REASON and FOLDCRATE_SCENARIO_LOCKED_RESULT.
TEST_F(Scenario, FailedTargetsAreNamedWithTheirReasons) {
    const std::string lockedTarget = EnvironmentValue("FOLDCRATE_SCENARIO_LOCKED_TARGET");
    const std::string lockedReason = EnvironmentValue("FOLDCRATE_SCENARIO_LOCKED_REASON");
    const std::string lockedResult = EnvironmentValue("FOLDCRATE_SCENARIO_LOCKED_RESULT");
    const int level = std::atoi(EnvironmentValue("FOLDCRATE_SCENARIO_LEVEL").c_str());
    ASSERT_FALSE(lockedReason.empty());
    const std::vector<std::string> targets = Subdirectories(parent);

    std::string status;
    std::vector<std::string> failed, commandLines;
    std::string unreachable;
    for (const std::string& name : targets) {
        const std::string path = parent + "\\" + name;
        status += "圧縮中: " + path + "\r\n";
        if (GetFileAttributesA(path.c_str()) == INVALID_FILE_ATTRIBUTES) {
            unreachable = name;
            status += "圧縮失敗: " + path + "\r\n  ディレクトリの移動に失敗しました\r\n  " +
                      kReasonNameAltered + "\r\n";
            failed.push_back("-1 " + path);
            continue;
        }
        commandLines.push_back(CommandLine(0, level, name));
        if (name == lockedTarget) {
            status += "圧縮失敗: " + path + "\r\n  " + lockedReason + "\r\n";
            failed.push_back(lockedResult + " " + path);
        }
    }
    ASSERT_FALSE(unreachable.empty()) << "no target the program cannot enter";
    ASSERT_EQ(std::count(targets.begin(), targets.end(), lockedTarget), 1);
    ASSERT_GE(targets.size(), 4u);

    TakeParent(parent);
    MoveSlider(level);
    ClickButton(window, IDC_COMPRESS);
    MessageBoxSeen notEntered = TakeMessageBox();
    EXPECT_EQ(notEntered.caption, "失敗");
    EXPECT_EQ(notEntered.text, "ディレクトリの移動に失敗しました");
    MessageBoxSeen end = TakeMessageBox();
    ASSERT_TRUE(WaitUntil([] { return !appState.running; }));

    EXPECT_EQ(end.caption, "圧縮に失敗したディレクトリがあります");
    EXPECT_EQ(end.text,
              "ディレクトリの圧縮が終了しましたが、2 個のディレクトリの圧縮に失敗しました。\n"
              "状態表示画面とエラーメッセージを確認して下さい。");
    EXPECT_EQ(ControlText(window, IDC_STATUS), status + "終了");
    EXPECT_EQ(TraceLines("failed:"), failed);
    EXPECT_EQ(TraceLines("cmdline:"), commandLines) << "the run went on past both failures";
    EXPECT_EQ(WindowText(window), kFailureNotice);
    EXPECT_EQ(Exit(), 1);
}

// The parent holds a target the program cannot enter (a name ending in a dot), so the worker
// stops at the "失敗" message with targets done before it and targets still to come.
// The search returns names in order, so the script knows which targets come before it.
TEST_F(Scenario, LevelMovedWhileARunWaitsAppliesToTheTargetsThatFollow) {
    TakeParent(parent);
    MoveSlider(0);
    ClickButton(window, IDC_COMPRESS);
    MessageBoxSeen failed = WaitForMessageBox();
    ASSERT_EQ(failed.caption, "失敗");
    EXPECT_EQ(failed.text, "ディレクトリの移動に失敗しました");
    const std::vector<std::string> before = TraceLines("cmdline:");
    MoveSlider(9);
    DismissMessageBox(failed);
    MessageBoxSeen end = TakeMessageBox();
    EXPECT_EQ(end.caption, kCaptionFinishedWithFailures);
    ASSERT_TRUE(WaitUntil([] { return !appState.running; }));

    const std::vector<std::string> after = WithoutFirst(TraceLines("cmdline:"), before.size());
    ASSERT_FALSE(before.empty());
    ASSERT_FALSE(after.empty());
    for (const std::string& line : before)
        EXPECT_EQ(line.compare(0, 7, "-Dqr -0"), 0) << line;
    for (const std::string& line : after)
        EXPECT_EQ(line.compare(0, 7, "-Dqr -9"), 0) << line;
    EXPECT_EQ(Exit(), 1);
}

// As above, and the window is closed while the worker waits at the message: the window stays
// with nothing left to press and says it is closing, a second close changes nothing, the
// worker stops after that target and the program ends once it has.
TEST_F(Scenario, ClosingWhileARunWaitsStopsAfterTheTarget) {
    TakeParent(parent);
    ClickButton(window, IDC_COMPRESS);
    MessageBoxSeen failed = WaitForMessageBox();
    ASSERT_EQ(failed.caption, "失敗");
    const size_t called = TraceLines("cmdline:").size();

    PostMessageA(window, WM_CLOSE, 0, 0);
    ASSERT_TRUE(WaitUntil([&] { return WindowText(window) == kClosingTitle; }))
        << WindowText(window);
    EXPECT_TRUE(IsWindowVisible(window)) << "the window went during the run";
    EXPECT_TRUE(IsWindow(window));
    EXPECT_EQ(EnabledControls(window), std::vector<int>{});
    PostMessageA(window, WM_CLOSE, 0, 0);
    EXPECT_FALSE(program->WaitForExit(500)) << "a second close ended the program";
    EXPECT_EQ(WindowText(window), kClosingTitle);
    DismissMessageBox(failed);

    ASSERT_TRUE(program->WaitForExit());
    EXPECT_EQ(program->ExitCode(), 1);
    EXPECT_EQ(TraceLines("cmdline:").size(), called) << "no archiver call after the close";
    EXPECT_FALSE(MessageBoxShowing());
    EXPECT_EQ(GetWorkingDirectory(), startDir);
}

// The parent holds folders whose names the 8-bit calls take for other folders (trailing dots
// and spaces, a device name, a case twin) and a name with a character no Windows name holds.
// Each of those fails with its own lines in the status display; FOLDCRATE_SCENARIO_BOXES of
// them with the 「失敗」 message, FOLDCRATE_SCENARIO_FAILURES in all.
TEST_F(Scenario, EveryTargetIsArchivedAsItselfOrFails) {
    const int boxes = std::atoi(EnvironmentValue("FOLDCRATE_SCENARIO_BOXES").c_str());
    const int failures = std::atoi(EnvironmentValue("FOLDCRATE_SCENARIO_FAILURES").c_str());
    TakeParent(parent);
    EXPECT_TRUE(WaitUntil([&] { return ControlText(window, IDC_STATUS) == Listing(); }))
        << ControlText(window, IDC_STATUS);

    ClickButton(window, IDC_COMPRESS);
    int shown = 0;
    const MessageBoxSeen box = TakeNotEnteredBoxes(shown);
    EXPECT_EQ(shown, boxes);
    EXPECT_EQ(box.caption, kCaptionFinishedWithFailures);
    EXPECT_EQ(box.text, FailuresEndText(failures));
    ASSERT_TRUE(WaitUntil([] { return !appState.running; }));

    const std::string status = ControlText(window, IDC_STATUS);
    int failedLines = 0;
    for (size_t at = status.find(kStatusFailed); at != std::string::npos;
         at = status.find(kStatusFailed, at + 1))
        ++failedLines;
    EXPECT_EQ(failedLines, failures) << status;
    for (const char* reason :
         {kReasonNameAltered, kReasonNameNotForWindows, kReasonSharedArchiveAfter})
        EXPECT_NE(status.find(reason), std::string::npos) << reason << "\n" << status;
    EXPECT_EQ(TraceLines("failed:").size(), static_cast<size_t>(failures));
    // Every archiver call ran in a folder of the parent, never in the parent or above it.
    for (const std::string& directory : TraceLines("currentdir:"))
        EXPECT_EQ(directory.compare(0, parent.size() + 1, parent + "\\"), 0) << directory;
    EXPECT_EQ(WindowText(window), kFailureNotice);
    EXPECT_EQ(Exit(), 1);
}

// As in the runs that wait at a target the program cannot enter; while the worker waits at
// its message, the parent is renamed to FOLDCRATE_SCENARIO_RENAMED. The next target cannot be
// entered, and the run stops with one message of its own.
TEST_F(Scenario, ParentRenamedWhileARunWaitsStopsOnce) {
    const std::string renamed = EnvironmentValue("FOLDCRATE_SCENARIO_RENAMED");
    const int failures = std::atoi(EnvironmentValue("FOLDCRATE_SCENARIO_FAILURES").c_str());
    TakeParent(parent);
    ClickButton(window, IDC_COMPRESS);
    MessageBoxSeen failed = WaitForMessageBox();
    ASSERT_EQ(failed.caption, kCaptionFailure);
    EXPECT_EQ(failed.text, kTextChdirFailed);
    const size_t called = TraceLines("cmdline:").size();
    ASSERT_TRUE(MoveFileA(parent.c_str(), renamed.c_str())) << GetLastError();
    DismissMessageBox(failed);

    MessageBoxSeen gone = TakeMessageBox();
    EXPECT_EQ(gone.caption, kCaptionFailure);
    EXPECT_EQ(gone.text, kTextParentGone);
    MessageBoxSeen end = TakeMessageBox();
    EXPECT_EQ(end.caption, kCaptionFinishedWithFailures);
    EXPECT_EQ(end.text, FailuresEndText(failures));
    ASSERT_TRUE(WaitUntil([] { return !appState.running; }));
    EXPECT_FALSE(WaitUntil(MessageBoxShowing, 500)) << "one message, then the end";
    EXPECT_EQ(TraceLines("cmdline:").size(), called) << "no archiver call after the rename";
    EXPECT_EQ(GetWorkingDirectory(), startDir);
    EXPECT_EQ(Exit(), 1);
}

// The parent holds "A" and links to itself ("zself"), to the folder above it ("zup") and to
// one above that along its real path ("zdeep"): each link fails with its reason and without
// a message box, and the archiver is called for "A" alone.
TEST_F(Scenario, LinksToTheParentAndAboveItFail) {
    TakeParent(parent);
    MessageBoxSeen end = CompressAndWait();
    EXPECT_EQ(end.caption, kCaptionFinishedWithFailures);
    EXPECT_EQ(end.text, FailuresEndText(3));

    std::string status;
    std::vector<std::string> failed;
    for (const std::string& name : Subdirectories(parent)) {
        const std::string path = parent + "\\" + name;
        status += "圧縮中: " + path + "\r\n";
        if (name == "A")
            continue;
        const char* reason = name == "zself" ? kReasonParentItself : kReasonFolderAboveParent;
        status += "圧縮失敗: " + path + "\r\n  " + reason + "\r\n";
        failed.push_back("-1 " + path);
    }
    EXPECT_EQ(ControlText(window, IDC_STATUS), status + "終了");
    EXPECT_EQ(TraceLines("failed:"), failed);
    EXPECT_EQ(TraceLines("currentdir:"), std::vector<std::string>{parent + "\\A"});
    EXPECT_EQ(TraceLines("cmdline:"), std::vector<std::string>{CommandLine(0, 0, "A")});
    EXPECT_EQ(WindowText(window), kFailureNotice);
    EXPECT_EQ(Exit(), 1);
}

// A run killed as a task manager or a power cut would end it: once the archiver is writing
// its archive (its temporary file is in the parent), the process ends at once.
TEST_F(Scenario, KilledWhileTheArchiverWrites) {
    TakeParent(parent);
    ClickButton(window, IDC_COMPRESS);
    // Polled more often than WaitUntil does, so that the call is well under way, not ended.
    const DWORD begin = GetTickCount();
    for (;;) {
        WIN32_FIND_DATAA found;
        HANDLE search = FindFirstFileA((parent + "\\*.~fcz*.tmp").c_str(), &found);
        if (search != INVALID_HANDLE_VALUE) {
            FindClose(search);
            break;
        }
        ASSERT_LT(GetTickCount() - begin, 60000u) << "the archiver never began to write";
        Sleep(1);
    }
    TerminateProcess(GetCurrentProcess(), kKilledExitCode);
}

} // namespace
