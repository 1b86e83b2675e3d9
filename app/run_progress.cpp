// The progress of a run, kept on the window's thread. The title and the taskbar button are set
// at most every kTitleIntervalMs: a run over thousands of small folders would otherwise spend
// its time retitling the window.
#include "app/run_progress.h"

#include <shobjidl.h>

#include <cstdio>

#include "app/app_state.h"
#include "app/texts.h"

namespace {

constexpr DWORD kTitleIntervalMs = 100;

struct RunProgress {
    bool shown = false; // a walk is under way and its progress is in the title
    bool archiverReports = false;
    bool failed = false;
    int done = 0;
    int all = 0;
    WPARAM fraction = 0;
    // The share of the whole run shown last, in ten-thousandths: the title never goes back.
    ULONGLONG shownShare = 0;
    bool pending = false; // a change not yet shown
    DWORD lastShown = 0;
};
RunProgress progress;

// Where the platform has it (Windows 7 and later); null elsewhere, and nothing is missed.
ITaskbarList3* taskbar = nullptr;
bool taskbarTried = false;

ITaskbarList3* Taskbar() {
    if (taskbarTried)
        return taskbar;
    taskbarTried = true;
    void* made = nullptr;
    if (FAILED(CoCreateInstance(CLSID_TaskbarList, nullptr, CLSCTX_INPROC_SERVER, IID_ITaskbarList3,
                                &made)))
        return nullptr;
    taskbar = static_cast<ITaskbarList3*>(made);
    if (FAILED(taskbar->HrInit())) {
        taskbar->Release();
        taskbar = nullptr;
    }
    return taskbar;
}

void SetTaskbarState(HWND window, TBPFLAG state) {
    if (ITaskbarList3* list = Taskbar())
        list->SetProgressState(window, state);
}

void Show(HWND window) {
    progress.pending = false;
    progress.lastShown = GetTickCount();
    // A window closed during the run keeps saying that it is closing.
    if (!progress.shown || appState.stopRequested)
        return;
    char title[128];
    // The whole run: the targets done and the current one's share of all of them, so that the
    // figure moves with many small targets as with a few large ones.
    const ULONGLONG scale = kArchiverProgressScale;
    const ULONGLONG whole = progress.all > 0 ? progress.all * scale : 1;
    const ULONGLONG share = (progress.done * scale + progress.fraction) * scale / whole;
    if (share > progress.shownShare)
        progress.shownShare = share > scale ? scale : share;
    const int percent = static_cast<int>(progress.shownShare * 100 / scale);
    if (progress.archiverReports)
        std::snprintf(title, sizeof title, kTitleProgressFormat, progress.done, progress.all,
                      percent);
    else
        std::snprintf(title, sizeof title, kTitleCountFormat, progress.done, progress.all);
    SetWindowTextA(window, title);
    if (ITaskbarList3* list = Taskbar())
        list->SetProgressValue(window, progress.done * scale + progress.fraction, whole);
}

void ShowOrDefer(HWND window) {
    progress.pending = true;
    if (GetTickCount() - progress.lastShown >= kTitleIntervalMs)
        Show(window);
}

} // namespace

void BeginRunProgress(HWND window, bool archiverReports) {
    progress = RunProgress{};
    progress.archiverReports = archiverReports;
    SetTaskbarState(window, TBPF_NORMAL);
}

void TakeTargetsProgress(HWND window, int done, int all) {
    const bool first = !progress.shown;
    progress.shown = true;
    progress.done = done;
    progress.all = all;
    progress.fraction = 0;
    // The first shows at once, so the title says what the run is doing from its start.
    if (first)
        Show(window);
    else
        ShowOrDefer(window);
}

void TakeArchiverProgress(HWND window, WPARAM fraction) {
    if (!progress.shown || !progress.archiverReports)
        return;
    progress.fraction = fraction > kArchiverProgressScale ? kArchiverProgressScale : fraction;
    ShowOrDefer(window);
}

void TakeRunFailure(HWND window) {
    if (!progress.failed && appState.running)
        SetTaskbarState(window, TBPF_ERROR);
    progress.failed = true;
    // A closing window keeps saying so until it goes.
    if (!progress.shown && !appState.stopRequested)
        SetWindowTextA(window, kTextArchiverFailed);
}

void ShowPendingProgress(HWND window) {
    if (progress.pending && GetTickCount() - progress.lastShown >= kTitleIntervalMs)
        Show(window);
}

void EndRunProgress(HWND window) {
    const bool wasShown = progress.shown;
    progress.shown = false;
    progress.pending = false;
    SetTaskbarState(window, TBPF_NOPROGRESS);
    if (wasShown && !appState.stopRequested)
        SetWindowTextA(window, progress.failed ? kTextArchiverFailed : kMainWindowTitle);
}

UINT TaskbarButtonCreatedMessage() {
    static const UINT message = RegisterWindowMessageA("TaskbarButtonCreated");
    return message;
}

void ForgetTaskbar() {
    if (taskbar)
        taskbar->Release();
    taskbar = nullptr;
    taskbarTried = false;
}
