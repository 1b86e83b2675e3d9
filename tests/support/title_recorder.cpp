// The hook behind TitleRecorder and the reading of a run's title.
#include "tests/support/title_recorder.h"

#include <cstdio>
#include <cstring>
#include <mutex>

namespace {

// Collects the titles sent to one window through a message hook, and takes a run's counts out of a
// title. The hook procedure runs on the window's thread while a test reads from its own, so the
// list they share sits behind a lock. That state is file-wide: constructing a recorder clears what
// an earlier one gathered.
std::mutex titlesLock;
std::vector<std::string> titles;
HWND recorded = nullptr;

LRESULT CALLBACK RecordTitle(int code, WPARAM wParam, LPARAM lParam) {
    const CWPSTRUCT* call = reinterpret_cast<const CWPSTRUCT*>(lParam);
    if (code == HC_ACTION && call->hwnd == recorded && call->message == WM_SETTEXT) {
        std::lock_guard<std::mutex> hold(titlesLock);
        titles.push_back(reinterpret_cast<const char*>(call->lParam));
    }
    return CallNextHookEx(nullptr, code, wParam, lParam);
}

} // namespace

TitleRecorder::TitleRecorder(HWND window) {
    {
        std::lock_guard<std::mutex> hold(titlesLock);
        titles.clear();
        recorded = window;
    }
    // Hooks the window's thread only; the target and the emptied list are set first, so the first
    // call finds them ready.
    hook = SetWindowsHookExA(WH_CALLWNDPROC, RecordTitle, nullptr,
                             GetWindowThreadProcessId(window, nullptr));
}

TitleRecorder::~TitleRecorder() {
    if (hook)
        UnhookWindowsHookEx(hook);
    std::lock_guard<std::mutex> hold(titlesLock);
    recorded = nullptr;
}

std::vector<std::string> TitleRecorder::Titles() const {
    std::lock_guard<std::mutex> hold(titlesLock);
    return titles;
}

bool ReadRunTitle(const std::string& title, RunTitle& read) {
    read = RunTitle{};
    int used = 0;
    if (std::sscanf(title.c_str(), "Foldcrate - %d/%d%n", &read.done, &read.all, &used) != 2)
        return false;
    const char* rest = title.c_str() + used;
    if (*rest == '\0')
        return true;
    int percentUsed = 0;
    // sscanf returns 1 even without the percent sign, but percentUsed then stays 0 and the end
    // check below fails, as for "Foldcrate - 3/10 45".
    if (std::sscanf(rest, " %d%%%n", &read.percent, &percentUsed) != 1)
        return false;
    // Nothing may follow, and the text must read back the same.
    char again[64];
    std::snprintf(again, sizeof again, "Foldcrate - %d/%d %d%%", read.done, read.all, read.percent);
    return rest[percentUsed] == '\0' && title == again;
}
