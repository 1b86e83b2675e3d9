// The main dialog and its message dispatch.
#include "app/main_dialog.h"

#include <commctrl.h>

#include "app/app_state.h"
#include "app/message_box.h"
#include "app/run_progress.h"
#include "app/status_display.h"
#include "app/texts.h"
#include "app/window_controls.h"
#include "compress/archiver_profiles.h"
#include "compress/compression_run.h"
#include "parent/dropped_folders.h"
#include "parent/folder_browser.h"
#include "res/resource.h"

namespace {

constexpr int kMaxLevel = 9;
constexpr UINT_PTR kStatusTimer = 1;
// Posted to itself when the window moves to a display of another scale, so that its controls
// are fitted once the platform has laid them out at the new one.
constexpr UINT kRefitControlsMessage = WM_APP + 7;

void InitMainDialog(HWND window) {
    HWND formatList = GetDlgItem(window, IDC_FORMAT_LIST);
    for (const ArchiverProfile& profile : kArchiverProfiles)
        SendMessageA(formatList, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(profile.label));
    SendMessageA(formatList, CB_SETCURSEL, 0, 0);

    appState.levelSlider = GetDlgItem(window, IDC_LEVEL_SLIDER);
    appState.levelLabel = GetDlgItem(window, IDC_LEVEL_VALUE);
    SendMessageA(appState.levelSlider, TBM_SETRANGE, FALSE, MAKELPARAM(0, kMaxLevel));
    SendMessageA(appState.levelSlider, TBM_SETTICFREQ, 1, 0);
    SendMessageA(appState.levelSlider, TBM_SETPOS, TRUE, 0);

    PrepareStatusDisplay(window);
    PrepareWindowControls(window);
    DragAcceptFiles(window, TRUE);
}

void ShowLevel() {
    appState.level = static_cast<int>(SendMessageA(appState.levelSlider, TBM_GETPOS, 0, 0));
    char text[32];
    wsprintfA(text, kLevelLabelFormat, appState.level.load());
    SetWindowTextA(appState.levelLabel, text);
}

// Closing during a run: the worker may be waiting on this thread, and the window stays, with
// nothing left to press, until the worker has stopped after its current target; a user who
// saw it vanish might start the program again on the same folders or shut the machine down.
void CloseMainWindow(HWND window) {
    if (!appState.running) {
        DestroyWindow(window);
        return;
    }
    if (appState.stopRequested)
        return;
    appState.stopRequested = true;
    for (HWND child = GetWindow(window, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT))
        EnableWindow(child, FALSE);
    DragAcceptFiles(window, FALSE);
    SetWindowTextA(window, kTitleClosing);
}

} // namespace

int RunMainWindow(HINSTANCE instance, LPCSTR templateName) {
    INT_PTR result = DialogBoxParamA(instance, templateName, nullptr, MainDialogProc, 0);
    if (result == -1) {
        ShowMessage(nullptr, kTextNoMainWindow, kCaptionStartup, MB_ICONERROR);
        return 0;
    }
    return 1;
}

INT_PTR CALLBACK MainDialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    appState.mainWindow = window;
    switch (message) {
    case WM_INITDIALOG:
        InitMainDialog(window);
        break;
    case WM_COMMAND:
        HandleCommand(window, LOWORD(wParam));
        break;
    case WM_HSCROLL:
        ShowLevel();
        break;
    case WM_DROPFILES:
        HandleDroppedFiles(window, reinterpret_cast<HDROP>(wParam));
        break;
    case WM_CLOSE:
        PostMessageA(window, WM_COMMAND, IDCANCEL, 0);
        break;
    case WM_DESTROY:
        // Nothing the worker does may outlive the window and the state it uses.
        WaitForWorkerEnd();
        ForgetTaskbar();
        PostQuitMessage(0);
        break;
    case WM_TIMER:
        if (wParam == kStatusTimer) {
            ShowStatusIfChanged(window);
            ShowPendingProgress(window);
        }
        break;
    case kWorkerStoppedMessage:
        KillTimer(window, kStatusTimer);
        EndRunProgress(window);
        EndCompression();
        if (appState.stopRequested)
            DestroyWindow(window);
        break;
    case WM_DPICHANGED:
        PostMessageA(window, kRefitControlsMessage, 0, 0);
        break;
    case kRefitControlsMessage:
        RefitWindowControls(window);
        break;
    case kShowStatusMessage:
        ShowStatus(window);
        break;
    case kFailureNoticeMessage:
        TakeRunFailure(window);
        break;
    case kTargetsProgressMessage:
        TakeTargetsProgress(window, static_cast<int>(wParam), static_cast<int>(lParam));
        break;
    case kArchiverProgressMessage:
        TakeArchiverProgress(window, wParam);
        break;
    case kWalkEndedMessage:
        EndRunProgress(window);
        break;
    default:
        // The shell's taskbar came (back): its interface is made again for the next run.
        if (message == TaskbarButtonCreatedMessage())
            ForgetTaskbar();
        break;
    }
    return FALSE;
}

void HandleCommand(HWND window, WORD command) {
    switch (command) {
    case IDCANCEL:
        CloseMainWindow(window);
        break;
    case IDC_COMPRESS:
        if (StartCompression(window))
            SetTimer(window, kStatusTimer, kStatusRefreshMs, nullptr);
        break;
    case IDC_SELECT_PARENT:
        SelectParent(window);
        break;
    }
}
