// The status text is written by the user-interface thread and by the worker; the lock keeps
// each change whole. The display is set outside the lock, since setting it waits for the
// user-interface thread.
#include "app/status_display.h"

#include <atomic>

#include "app/app_state.h"
#include "res/resource.h"

void ClearStatus() {
    std::lock_guard<std::mutex> hold(appState.statusLock);
    appState.statusText.clear();
}

void AppendStatus(const std::string& text) {
    std::lock_guard<std::mutex> hold(appState.statusLock);
    appState.statusText += text;
}

std::string StatusSnapshot() {
    std::lock_guard<std::mutex> hold(appState.statusLock);
    return appState.statusText;
}

namespace {
// Setting the whole text of the display takes tens of milliseconds under some platforms and
// grows with the text, so a run with many quick targets refreshes it on a clock instead.
std::atomic<bool> statusChanged{false};
} // namespace

void ShowStatus(HWND window) {
    statusChanged = false;
    SetDlgItemTextA(window, IDC_STATUS, StatusSnapshot().c_str());
}

void MarkStatusChanged() {
    statusChanged = true;
}

void ShowStatusIfChanged(HWND window) {
    // Setting the whole text costs in proportion to its length, and a run over thousands of
    // folders makes it long: the clock refreshes the display at most so often that doing so
    // takes about a tenth of this thread's time, which the worker's thread may need.
    static DWORD nextRefresh = GetTickCount();
    const DWORD now = GetTickCount();
    if (static_cast<LONG>(now - nextRefresh) < 0 || !statusChanged.exchange(false))
        return;
    SetDlgItemTextA(window, IDC_STATUS, StatusSnapshot().c_str());
    nextRefresh = now + 10 * (GetTickCount() - now);
}
