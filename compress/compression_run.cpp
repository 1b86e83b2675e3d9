// The Compress command and the worker that calls the archiver once per target.
//
// While a run is under way the worker owns the binding, its own copies of the parent
// directory and profile row, and the process's working directory; the user-interface thread
// refuses anything that would change them (another Compress, a new parent directory).
#include "compress/compression_run.h"

#include "app/app_state.h"
#include "app/message_box.h"
#include "app/status_display.h"
#include "app/texts.h"
#include "compress/archiver_profiles.h"
#include "compress/command_line.h"
#include "compress/subdirectory_search.h"
#include "compress/target_failure.h"
#include "compress/working_directory.h"
#include "res/resource.h"
#include "trace/trace_tags.h"

#include <cstdio>

namespace {

void ShowEndMessage(HWND window, int failures) {
    if (failures == 0) {
        ShowMessage(window, kTextFinished, kCaptionFinished, MB_ICONINFORMATION);
        return;
    }
    // Whatever failed (a target, the listing), the title says so until the next run.
    SetWindowTextA(window, kTextArchiverFailed);
    char text[512];
    std::snprintf(text, sizeof text, kTextFinishedWithFailuresFormat, failures);
    ShowMessage(window, text, kCaptionFinishedWithFailures, MB_ICONWARNING);
}

} // namespace

int StartCompression(HWND window) {
    if (appState.running) {
        ShowMessage(window, kTextBusy, kCaptionError, MB_ICONWARNING);
        return 0;
    }
    if (appState.parentDir.empty()) {
        ShowMessage(window, kTextNoParent, kCaptionError, MB_ICONERROR);
        return 0;
    }
    appState.binding.SetOwner(window);

    int row = static_cast<int>(SendDlgItemMessageA(window, IDC_FORMAT_LIST, CB_GETCURSEL, 0, 0));
    if (row < 0 || row >= kArchiverProfileCount)
        row = 0;
    appState.formatIndex = row;
    const ArchiverProfile& profile = kArchiverProfiles[row];
    if (!appState.binding.Load(profile.libraryFile, profile.entryPoint))
        return 0;

    appState.runParent = appState.parentDir;
    appState.runRow = row;
    appState.stopRequested = false;
    appState.running = true;
    // An earlier run may have put its failure notice in the title.
    SetWindowTextA(window, kMainWindowTitle);

    HANDLE thread = CreateThread(nullptr, 0, CompressionWorker, window, 0, nullptr);
    if (!thread) {
        appState.running = false;
        return 0;
    }
    if (appState.workerThread)
        CloseHandle(appState.workerThread);
    appState.workerThread = thread;
    return 1;
}

DWORD WINAPI CompressionWorker(LPVOID) {
    const std::string startDir = GetWorkingDirectory();
    appState.trace.WriteLine(kTraceDir, startDir);

    // Everything below is relative to the working directory: if the parent cannot be entered,
    // the walk would compress the subdirectories of some other directory.
    if (SetWorkingDirectory(appState.runParent))
        CompressAllTargets();
    else
        ShowMessage(appState.mainWindow, kTextParentUnreachable, kCaptionFailure, MB_ICONERROR);

    SetWorkingDirectory(startDir);
    appState.running = false;
    PostMessageA(appState.mainWindow, kWorkerStoppedMessage, 0, 0);
    return 1;
}

void CompressAllTargets() {
    const HWND window = appState.mainWindow;
    int failures = 0;
    {
        SubdirectorySearch search;
        if (!search.Start("*.*"))
            return;
        ClearStatus();
        // Archives written into the parent during the walk are files, never targets.
        std::string name;
        while (!appState.stopRequested && search.Next(name)) {
            if (!CompressTarget(name, appState.runParent))
                ++failures;
        }
        // A listing that broke off may have left targets out; that is a failure too.
        if (search.Failed())
            ++failures;
    }
    // The window is closing and nobody is left to read the end of the run.
    if (appState.stopRequested)
        return;

    AppendStatus(kStatusDone);
    ShowStatus(window);
    ShowEndMessage(window, failures);
}

int CompressTarget(std::string name, std::string parent) {
    const HWND window = appState.mainWindow;
    const std::string target = parent + "\\" + name;
    const std::string statusLine = kStatusCompressing + target + "\r\n";

    if (!SetWorkingDirectory(target)) {
        // Shown first so the user can see which target the message is about. The archiver
        // is not called: it would run in the previous directory and write a wrong archive.
        AppendStatus(statusLine);
        ReportTargetFailure(target, kNotEnteredResult, kTextChdirFailed);
        ShowStatus(window);
        ShowMessage(window, kTextChdirFailed, kCaptionFailure, MB_ICONERROR);
        return 0;
    }
    appState.trace.WriteLine(kTraceCurrentDir, GetWorkingDirectory());
    AppendStatus(statusLine);
    // The dialog shows it within a refresh period; the end of the run shows it in any case.
    MarkStatusChanged();

    const std::string commandLine = ComposeCommandLine(appState.runRow, appState.level, name);
    appState.trace.WriteLine(kTraceCmdline, commandLine);
    std::string output;
    const int result = appState.binding.Run(commandLine, output);
    if (result != 0) {
        ReportTargetFailure(target, result, ArchiverReason(output));
        return 0;
    }
    return 1;
}
