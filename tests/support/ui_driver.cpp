// Test-side window driving through the real user-interface calls.
#include "tests/support/ui_driver.h"

#include <shlobj.h>

#include <cstring>

#include "res/resource.h"

// Runs the program's entry on a second thread of the test process and works its windows from the
// test thread. Windows are found by enumerating the top-level ones and polling until one fits,
// since they appear on the other thread's schedule. Clicks and drops are posted, so the caller
// goes on at once and has to wait for their effect. An event tells when the entry has returned.
extern int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int);

namespace {

// Message boxes are dialogs with a static text of id 0xFFFF.
constexpr int kMessageBoxTextId = 0xFFFF;

// Ordinary dialogs share the class #32770, so the text and OK children decide; a box without an
// IDOK child is passed over.
bool IsMessageBox(HWND window) {
    char className[32] = {};
    GetClassNameA(window, className, sizeof className);
    return std::strcmp(className, "#32770") == 0 && IsWindowVisible(window) &&
           GetDlgItem(window, kMessageBoxTextId) != nullptr && GetDlgItem(window, IDOK);
}

BOOL CALLBACK FindMessageBox(HWND window, LPARAM found) {
    DWORD process = 0;
    GetWindowThreadProcessId(window, &process);
    if (process == GetCurrentProcessId() && IsMessageBox(window)) {
        *reinterpret_cast<HWND*>(found) = window;
        return FALSE;
    }
    return TRUE;
}

HWND FindMessageBoxWindow() {
    HWND found = nullptr;
    EnumWindows(FindMessageBox, reinterpret_cast<LPARAM>(&found));
    return found;
}

// The status control tells the main window from message boxes, which have the same class and
// process.
BOOL CALLBACK FindMainWindow(HWND window, LPARAM found) {
    DWORD process = 0;
    GetWindowThreadProcessId(window, &process);
    char className[32] = {};
    GetClassNameA(window, className, sizeof className);
    if (process == GetCurrentProcessId() && std::strcmp(className, "#32770") == 0 &&
        IsWindowVisible(window) && GetDlgItem(window, IDC_STATUS)) {
        *reinterpret_cast<HWND*>(found) = window;
        return FALSE;
    }
    return TRUE;
}

} // namespace

std::string WindowText(HWND window) {
    int length = GetWindowTextLengthA(window);
    std::string text(length + 1, '\0');
    // The buffer has one extra place for the terminator, and the copied count cuts it off again: a
    // 3-letter title takes 4 characters and ends as 3.
    text.resize(GetWindowTextA(window, &text[0], length + 1));
    return text;
}

std::string ControlText(HWND dialog, int id) {
    return WindowText(GetDlgItem(dialog, id));
}

bool MessageBoxShowing() {
    return FindMessageBoxWindow() != nullptr;
}

MessageBoxSeen WaitForMessageBox(DWORD timeoutMs) {
    MessageBoxSeen seen;
    HWND box = nullptr;
    // On timeout the window stays null, which DismissMessageBox takes as nothing to do.
    if (!WaitUntil([&] { return (box = FindMessageBoxWindow()) != nullptr; }, timeoutMs))
        return seen;
    seen.window = box;
    seen.owner = GetWindow(box, GW_OWNER);
    seen.caption = WindowText(box);
    seen.text = ControlText(box, kMessageBoxTextId);
    return seen;
}

void DismissMessageBox(const MessageBoxSeen& box) {
    if (!box.window)
        return;
    PostMessageA(GetDlgItem(box.window, IDOK), BM_CLICK, 0, 0);
    WaitUntil([&] { return !IsWindow(box.window) || !IsWindowVisible(box.window); });
}

MessageBoxSeen TakeMessageBox(DWORD timeoutMs) {
    MessageBoxSeen box = WaitForMessageBox(timeoutMs);
    DismissMessageBox(box);
    return box;
}

ProgramThread::ProgramThread(std::function<int()> entry) {
    // Manual reset keeps the event signalled, so WaitForExit can be called repeatedly and the
    // destructor still sees that the entry returned.
    done = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    thread = std::thread([this, entry] {
        // Stored before the event is set, so a caller reads the real code once WaitForExit has
        // returned true.
        exitCode = entry();
        SetEvent(done);
    });
}

ProgramThread::~ProgramThread() {
    // A program still running at the end of a test ends with the test process.
    if (WaitForSingleObject(done, 0) == WAIT_OBJECT_0)
        thread.join();
    else
        thread.detach();
}

HWND ProgramThread::WaitForMainWindow(DWORD timeoutMs) {
    HWND found = nullptr;
    WaitUntil(
        [&] {
            EnumWindows(FindMainWindow, reinterpret_cast<LPARAM>(&found));
            return found != nullptr;
        },
        timeoutMs);
    return found;
}

bool ProgramThread::WaitForExit(DWORD timeoutMs) {
    return WaitForSingleObject(done, timeoutMs) == WAIT_OBJECT_0;
}

std::unique_ptr<ProgramThread> StartProgram() {
    return std::make_unique<ProgramThread>(
        [] { return WinMain(GetModuleHandleA(nullptr), nullptr, const_cast<char*>(""), SW_SHOW); });
}

void ClickButton(HWND dialog, int id) {
    PostMessageA(GetDlgItem(dialog, id), BM_CLICK, 0, 0);
}

HDROP MakeDrop(const std::vector<std::string>& paths) {
    // The extra byte is the empty name that ends the list; zero-initialised memory supplies it.
    // The single path "T:\a" needs 5 bytes with its terminator, plus this one.
    size_t size = sizeof(DROPFILES) + 1;
    for (const std::string& path : paths)
        size += path.size() + 1;
    HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, size);
    auto* block = static_cast<DROPFILES*>(GlobalLock(memory));
    // The names start right behind the header, at this offset from the block's start.
    block->pFiles = sizeof(DROPFILES);
    block->fWide = FALSE;
    char* names = reinterpret_cast<char*>(block + 1);
    for (const std::string& path : paths) {
        std::memcpy(names, path.c_str(), path.size() + 1);
        names += path.size() + 1;
    }
    GlobalUnlock(memory);
    return static_cast<HDROP>(memory);
}

void DropFiles(HWND window, const std::vector<std::string>& paths) {
    // The handle is not kept here, so releasing it falls to the receiving window, through
    // DragFinish.
    PostMessageA(window, WM_DROPFILES, reinterpret_cast<WPARAM>(MakeDrop(paths)), 0);
}
