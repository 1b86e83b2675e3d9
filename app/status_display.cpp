// The status text is written by the user-interface thread and by the worker; the lock keeps
// each change whole. The display is set outside the lock, since setting it waits for the
// user-interface thread.
#include "app/status_display.h"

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

void ShowStatus(HWND window) {
    SetDlgItemTextA(window, IDC_STATUS, StatusSnapshot().c_str());
}
