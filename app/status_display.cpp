// The status text is written by the user-interface thread and by the worker; the lock keeps
// each change whole. The display is set outside the lock, since setting it waits for the
// user-interface thread.
#include "app/status_display.h"

#include <atomic>

#include "app/app_state.h"
#include "res/resource.h"

namespace {

// Counts the clearings of the status text, so that the display's copy is known to be a part of
// the text as it is now. Under appState.statusLock.
unsigned statusGeneration = 0;

// What the display holds, known on the window's thread only: the first `shownLength` bytes of
// the status text of `shownGeneration`.
size_t shownLength = 0;
unsigned shownGeneration = ~0u;

std::string Snapshot(unsigned& generation) {
    std::lock_guard<std::mutex> hold(appState.statusLock);
    generation = statusGeneration;
    return appState.statusText;
}

} // namespace

void ClearStatus() {
    std::lock_guard<std::mutex> hold(appState.statusLock);
    appState.statusText.clear();
    ++statusGeneration;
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
    SendMessageA(window, kShowStatusMessage, 0, 0);
}

void ShowWholeStatus(HWND window) {
    unsigned generation = 0;
    std::string text = Snapshot(generation);
    HWND display = GetDlgItem(window, IDC_STATUS);
    // Text added later goes in as if typed, which the display's limit would cut short.
    SendMessageA(display, EM_SETLIMITTEXT, 0, 0);
    SetWindowTextA(display, text.c_str());
    shownLength = text.size();
    shownGeneration = generation;
}

void MarkStatusChanged() {
    statusChanged = true;
}

void ShowStatusIfChanged(HWND window) {
    if (!statusChanged.exchange(false))
        return;
    unsigned generation = 0;
    std::string text = Snapshot(generation);
    if (generation != shownGeneration || text.size() < shownLength) {
        ShowWholeStatus(window);
        return;
    }
    if (text.size() == shownLength)
        return;
    HWND display = GetDlgItem(window, IDC_STATUS);
    // A position past the end stands for the end.
    SendMessageA(display, EM_SETSEL, 0x7fffffff, 0x7fffffff);
    SendMessageA(display, EM_REPLACESEL, FALSE,
                 reinterpret_cast<LPARAM>(text.c_str() + shownLength));
    shownLength = text.size();
}
