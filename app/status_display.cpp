// The status text, written by the user-interface thread and by the worker under one lock, and
// the status display, which only the window's thread changes, by adding what the text gained.
#include "app/status_display.h"

#include <atomic>

#include "app/app_state.h"
#include "compress/directory_identity.h"
#include "res/resource.h"

void ClearStatus() {
    std::lock_guard<std::mutex> hold(appState.statusLock);
    appState.statusText.clear();
    appState.statusShown.clear();
    ++appState.statusCleared;
}

void AppendStatus(const std::string& text) {
    AppendStatus(text, WideText(text));
}

void AppendStatus(const std::string& text, const std::wstring& shown) {
    std::lock_guard<std::mutex> hold(appState.statusLock);
    appState.statusText += text;
    appState.statusShown += shown;
}

std::string StatusSnapshot() {
    std::lock_guard<std::mutex> hold(appState.statusLock);
    return appState.statusText;
}

std::wstring ShownStatusSnapshot() {
    std::lock_guard<std::mutex> hold(appState.statusLock);
    return appState.statusShown;
}

namespace {

std::atomic<bool> statusChanged{false};

// What the display holds, known on the window's thread only: the text as it stood after the
// clearing numbered `displayCleared`, up to `displayLength` characters. At start both the text
// and the display are empty.
unsigned displayCleared = 0;
size_t displayLength = 0;

// Whether the last line of the display is in view: the user has not scrolled away from it.
bool ScrolledToEnd(HWND display) {
    SCROLLINFO info = {};
    info.cbSize = sizeof info;
    info.fMask = SIF_POS | SIF_PAGE | SIF_RANGE;
    if (!GetScrollInfo(display, SB_VERT, &info))
        return true;
    return info.nPos + static_cast<int>(info.nPage) > info.nMax;
}

// Adds `added` at the end of the display, or makes `added` its whole text, leaving the user's
// selection as it was; then brings the last line into view, or keeps the view where the user
// scrolled it.
void UpdateDisplay(HWND display, const std::wstring& added, bool whole) {
    const bool followEnd = whole || ScrolledToEnd(display);
    const LRESULT firstLine = SendMessageW(display, EM_GETFIRSTVISIBLELINE, 0, 0);
    DWORD selStart = 0, selEnd = 0;
    SendMessageW(display, EM_GETSEL, reinterpret_cast<WPARAM>(&selStart),
                 reinterpret_cast<LPARAM>(&selEnd));
    // A user reading an earlier line sees no jump to the end and back.
    if (!followEnd)
        SendMessageW(display, WM_SETREDRAW, FALSE, 0);
    if (whole) {
        SetWindowTextW(display, added.c_str());
    } else {
        const LRESULT end = GetWindowTextLengthW(display);
        SendMessageW(display, EM_SETSEL, end, end);
        SendMessageW(display, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(added.c_str()));
        SendMessageW(display, EM_SETSEL, selStart, selEnd);
    }
    const LRESULT firstNow = SendMessageW(display, EM_GETFIRSTVISIBLELINE, 0, 0);
    if (followEnd) {
        // The control scrolls no further than its last line in view.
        SendMessageW(display, EM_LINESCROLL, 0, SendMessageW(display, EM_GETLINECOUNT, 0, 0));
    } else {
        SendMessageW(display, EM_LINESCROLL, 0, firstLine - firstNow);
        SendMessageW(display, WM_SETREDRAW, TRUE, 0);
        RedrawWindow(display, nullptr, nullptr,
                     RDW_ERASE | RDW_FRAME | RDW_INVALIDATE | RDW_ALLCHILDREN);
    }
}

void RefreshDisplay(HWND window) {
    statusChanged = false;
    std::wstring added;
    bool whole = false;
    {
        std::lock_guard<std::mutex> hold(appState.statusLock);
        const std::wstring& shown = appState.statusShown;
        whole = displayCleared != appState.statusCleared || displayLength > shown.size();
        added = whole ? shown : shown.substr(displayLength);
        displayCleared = appState.statusCleared;
        displayLength = shown.size();
    }
    if (!whole && added.empty())
        return;
    UpdateDisplay(GetDlgItem(window, IDC_STATUS), added, whole);
}

} // namespace

void PrepareStatusDisplay(HWND window) {
    // Lines added to the display count against its limit, which is 30,000 characters at first;
    // a run over thousands of folders holds more.
    SendDlgItemMessageW(window, IDC_STATUS, EM_SETLIMITTEXT, 0, 0);
}

void ShowStatus(HWND window) {
    // Only the window's thread changes the display, so that lines are added in their order.
    if (GetWindowThreadProcessId(window, nullptr) != GetCurrentThreadId()) {
        SendMessageW(window, kShowStatusMessage, 0, 0);
        return;
    }
    RefreshDisplay(window);
}

void MarkStatusChanged() {
    statusChanged = true;
}

void ShowStatusIfChanged(HWND window) {
    // Adding lines costs little, but a platform may take its time over a long text: the clock
    // refreshes the display at most so often that doing so takes about a tenth of this
    // thread's time, which the worker's thread may need.
    static DWORD nextRefresh = GetTickCount();
    const DWORD now = GetTickCount();
    if (static_cast<LONG>(now - nextRefresh) < 0 || !statusChanged.exchange(false))
        return;
    RefreshDisplay(window);
    nextRefresh = now + 10 * (GetTickCount() - now);
}
