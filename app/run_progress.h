// Where a run stands, in the main window's title and its taskbar button: the targets done of
// all and, with an archiver that reports how far its calls have come, how far the whole run
// has come (the targets done and the current one's share of all), never going back. The
// status display is left as it is.
#pragma once

#include <windows.h>

// The window's messages of a run, after those of app_state.h.
// Sent by the worker once its targets are listed (wParam 0), then posted as each target
// starts: wParam the targets done, lParam all of them.
constexpr UINT kTargetsProgressMessage = WM_APP + 3;
// Posted by the archiver's own threads during a call: how far the call has come, wParam in
// ten-thousandths.
constexpr UINT kArchiverProgressMessage = WM_APP + 4;
// Sent by the worker when its walk is over, before the end message.
constexpr UINT kWalkEndedMessage = WM_APP + 5;
constexpr WPARAM kArchiverProgressScale = 10000;

// On the window's thread, as a run starts; `archiverReports` when the archiver posts how far
// its calls have come.
void BeginRunProgress(HWND window, bool archiverReports);
void TakeTargetsProgress(HWND window, int done, int all);
void TakeArchiverProgress(HWND window, WPARAM fraction);
// Something failed: the taskbar button says so at once; the title shows the failure notice at
// the end of the walk, or at once outside one.
void TakeRunFailure(HWND window);
// Shows what the last messages said, if the title was left behind to keep its pace; on the
// window's clock during a run.
void ShowPendingProgress(HWND window);
// The walk is over: the title is "Foldcrate" again, or the failure notice after a failure,
// and the taskbar button shows no progress.
void EndRunProgress(HWND window);
// The shell's taskbar restarted (its registered message), or the window ends.
UINT TaskbarButtonCreatedMessage();
void ForgetTaskbar();
