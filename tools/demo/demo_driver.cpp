// The demonstration's hands: works a running foldcrate.exe from outside, as a user would.
// It chooses the parent folder in the program's folder browser, presses Compress, reports
// the end message and, once told on standard input that the screen has been captured,
// dismisses it and presses the exit button.
//
//   foldcrate_demo.exe PARENT
//
// PARENT is the folder the browser should open on (the settings file names it). Every step
// is printed in UTF-8; the screen is to be captured when the line "capture X Y WIDTH HEIGHT"
// appears, after which the driver waits for a line on standard input. The exit status is 0
// when every step went as expected.
#include <windows.h>
#include <commctrl.h>
#include <shlobj.h>

#include "tests/support/wait_until.h"

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace {

constexpr int kCompress = 1002;
constexpr int kSelectParent = 1006;
constexpr int kParentPath = 1007;
constexpr int kStatus = 1008;
constexpr int kMessageBoxText = 0xFFFF;
constexpr DWORD kStepTimeoutMs = 60000;

std::string Utf8(const std::wstring& text) {
    if (text.empty())
        return std::string();
    int size = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), nullptr,
                                   0, nullptr, nullptr);
    std::string bytes(size, '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), &bytes[0], size,
                        nullptr, nullptr);
    return bytes;
}

void Say(const std::string& line) {
    std::fputs((line + "\n").c_str(), stdout);
    std::fflush(stdout);
}

int Fail(const std::string& why) {
    std::fputs(("demo: " + why + "\n").c_str(), stderr);
    std::fflush(stderr);
    return 1;
}

// Asked with WM_GETTEXT, which the system carries across processes; GetWindowText would give
// only the caption the system keeps, which an edit control does not.
std::wstring Text(HWND window) {
    DWORD_PTR length = 0;
    if (!SendMessageTimeoutW(window, WM_GETTEXTLENGTH, 0, 0, SMTO_ABORTIFHUNG, 5000, &length))
        return std::wstring();
    std::wstring text(length + 1, L'\0');
    DWORD_PTR copied = 0;
    SendMessageTimeoutW(window, WM_GETTEXT, length + 1, reinterpret_cast<LPARAM>(&text[0]),
                        SMTO_ABORTIFHUNG, 5000, &copied);
    text.resize(copied);
    return text;
}

std::wstring ClassOf(HWND window) {
    wchar_t name[64] = {};
    GetClassNameW(window, name, 64);
    return name;
}

void Click(HWND button) {
    PostMessageW(button, BM_CLICK, 0, 0);
}

// A dialog of `process` owned by `owner` that has a child of class `childClass` (or, for
// kMessageBoxText, the message text of a message box).
struct OwnedSearch {
    DWORD process;
    HWND owner;
    const wchar_t* childClass;
    HWND found;
};

BOOL CALLBACK FindOwned(HWND window, LPARAM data) {
    auto* search = reinterpret_cast<OwnedSearch*>(data);
    DWORD process = 0;
    GetWindowThreadProcessId(window, &process);
    if (process != search->process || ClassOf(window) != L"#32770" || !IsWindowVisible(window) ||
        GetWindow(window, GW_OWNER) != search->owner)
        return TRUE;
    const bool fits = search->childClass
                          ? FindWindowExW(window, nullptr, search->childClass, nullptr) != nullptr
                          : GetDlgItem(window, kMessageBoxText) != nullptr;
    if (fits) {
        search->found = window;
        return FALSE;
    }
    return TRUE;
}

HWND FindOwnedDialog(DWORD process, HWND owner, const wchar_t* childClass) {
    OwnedSearch search = {process, owner, childClass, nullptr};
    EnumWindows(FindOwned, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

// Memory placed in the program's process, for the messages that carry a pointer there: a tree
// view's item and the folder browser's selection path.
class RemoteBlock {
public:
    explicit RemoteBlock(HANDLE process) : process(process) {
        block =
            static_cast<char*>(VirtualAllocEx(process, nullptr, kSize, MEM_COMMIT, PAGE_READWRITE));
    }
    ~RemoteBlock() {
        if (block)
            VirtualFreeEx(process, block, 0, MEM_RELEASE);
    }
    RemoteBlock(const RemoteBlock&) = delete;
    RemoteBlock& operator=(const RemoteBlock&) = delete;

    // The text of the item selected in the tree view `tree` of the program.
    std::wstring SelectedItemText(HWND tree) {
        auto item = reinterpret_cast<HTREEITEM>(SendMessageW(tree, TVM_GETNEXTITEM, TVGN_CARET, 0));
        if (!item || !block)
            return std::wstring();
        TVITEMW entry = {};
        entry.mask = TVIF_TEXT;
        entry.hItem = item;
        entry.pszText = reinterpret_cast<wchar_t*>(block + sizeof entry);
        entry.cchTextMax = static_cast<int>((kSize - sizeof entry) / sizeof(wchar_t)) - 1;
        std::vector<wchar_t> text(entry.cchTextMax + 1, L'\0');
        if (!Write(&entry, sizeof entry) ||
            !SendMessageW(tree, TVM_GETITEMW, 0, reinterpret_cast<LPARAM>(block)))
            return std::wstring();
        SIZE_T moved = 0;
        ReadProcessMemory(process, block + sizeof entry, text.data(),
                          entry.cchTextMax * sizeof(wchar_t), &moved);
        return text.data();
    }

    // Asks the folder browser `browser` to select `path`, as the program does when it opens.
    void SelectInBrowser(HWND browser, const std::wstring& path) {
        if (block && Write(path.c_str(), (path.size() + 1) * sizeof(wchar_t)))
            SendMessageW(browser, BFFM_SETSELECTIONW, TRUE, reinterpret_cast<LPARAM>(block));
    }

private:
    bool Write(const void* data, SIZE_T size) {
        SIZE_T moved = 0;
        return size <= kSize && WriteProcessMemory(process, block, data, size, &moved);
    }

    static constexpr SIZE_T kSize = 4096;
    HANDLE process;
    char* block = nullptr;
};

std::wstring LastComponent(const std::wstring& path) {
    const size_t cut = path.find_last_of(L'\\');
    return cut == std::wstring::npos ? path : path.substr(cut + 1);
}

// Opens the folder browser and accepts it once it has selected `parent`. The browser opens
// on the folder the settings file names. Wine's browser may stop that walk short while it is
// still filling its tree: the selection is then asked for again, and failing that the browser
// is cancelled and opened anew, as a user would try again.
bool ChooseParentInBrowser(HWND main, DWORD processId, HANDLE process, const std::wstring& parent) {
    for (int opening = 0; opening < 4; ++opening) {
        Click(GetDlgItem(main, kSelectParent));
        HWND browser = nullptr;
        if (!WaitUntil(
                [&] {
                    return (browser = FindOwnedDialog(processId, main, WC_TREEVIEWW)) != nullptr;
                },
                kStepTimeoutMs))
            return false;
        HWND tree = FindWindowExW(browser, nullptr, WC_TREEVIEWW, nullptr);
        RemoteBlock remote(process);
        bool selected = false;
        for (int ask = 0; ask < 5 && !selected; ++ask) {
            if (ask > 0)
                remote.SelectInBrowser(browser, parent);
            selected = WaitUntil(
                [&] { return remote.SelectedItemText(tree) == LastComponent(parent); }, 2000);
        }
        Say("folder browser open, selected: " + Utf8(remote.SelectedItemText(tree)));
        Click(GetDlgItem(browser, selected ? IDOK : IDCANCEL));
        if (!WaitUntil([&] { return !IsWindow(browser); }, kStepTimeoutMs))
            return false;
        if (selected)
            return WaitUntil([&] { return Text(GetDlgItem(main, kParentPath)) == parent; },
                             kStepTimeoutMs);
    }
    return false;
}

// The lines of a text whose lines end in CR LF or LF alone.
std::vector<std::string> Lines(const std::wstring& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find(L'\n', start);
        if (end == std::wstring::npos)
            end = text.size();
        std::wstring line = text.substr(start, end - start);
        if (!line.empty() && line.back() == L'\r')
            line.pop_back();
        lines.push_back(Utf8(line));
        start = end + 1;
    }
    return lines;
}

void SayStatus(HWND main) {
    for (const std::string& line : Lines(Text(GetDlgItem(main, kStatus))))
        Say("  | " + line);
}

} // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc != 2)
        return Fail("usage: foldcrate_demo.exe PARENT");
    const std::wstring parent = argv[1];

    HWND main = nullptr;
    if (!WaitUntil(
            [&] {
                main = FindWindowW(L"#32770", L"Foldcrate");
                return main && IsWindowVisible(main);
            },
            kStepTimeoutMs))
        return Fail("the main window \"Foldcrate\" did not appear");
    DWORD processId = 0;
    GetWindowThreadProcessId(main, &processId);
    HANDLE process = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION |
                                     PROCESS_VM_OPERATION | PROCESS_VM_READ | PROCESS_VM_WRITE,
                                 FALSE, processId);
    if (!process)
        return Fail("cannot open the program's process");
    Say("main window found");

    if (!ChooseParentInBrowser(main, processId, process, parent))
        return Fail("the folder browser did not take " + Utf8(parent));
    Say("parent directory: " + Utf8(Text(GetDlgItem(main, kParentPath))));
    if (!WaitUntil([&] { return !Text(GetDlgItem(main, kStatus)).empty(); }, kStepTimeoutMs))
        return Fail("no targets were listed");
    Say("status display:");
    SayStatus(main);

    Say("pressing " + Utf8(Text(GetDlgItem(main, kCompress))));
    Click(GetDlgItem(main, kCompress));
    HWND box = nullptr;
    if (!WaitUntil([&] { return (box = FindOwnedDialog(processId, main, nullptr)) != nullptr; },
                   kStepTimeoutMs))
        return Fail("no end message appeared");
    const std::wstring caption = Text(box);
    Say("message box \"" + Utf8(caption) + "\":");
    for (const std::string& line : Lines(Text(GetDlgItem(box, kMessageBoxText))))
        Say("  " + line);

    RECT area, boxArea;
    GetWindowRect(main, &area);
    GetWindowRect(box, &boxArea);
    UnionRect(&area, &area, &boxArea);
    Say("capture " + std::to_string(area.left) + " " + std::to_string(area.top) + " " +
        std::to_string(area.right - area.left) + " " + std::to_string(area.bottom - area.top));
    char answer[16];
    if (!std::fgets(answer, sizeof answer, stdin))
        return Fail("no word that the screen was captured");

    Click(GetDlgItem(box, IDOK));
    if (!WaitUntil([&] { return !IsWindow(box); }, kStepTimeoutMs))
        return Fail("the end message did not close");
    Say("status display after the run:");
    SayStatus(main);
    const std::wstring title = Text(main);
    Say("title bar: " + Utf8(title));

    Say("pressing " + Utf8(Text(GetDlgItem(main, IDCANCEL))));
    Click(GetDlgItem(main, IDCANCEL));
    if (WaitForSingleObject(process, kStepTimeoutMs) != WAIT_OBJECT_0)
        return Fail("the program did not end");
    DWORD status = 0;
    GetExitCodeProcess(process, &status);
    CloseHandle(process);
    Say("program ended with status " + std::to_string(status));

    if (caption != L"正常終了しました")
        return Fail("the run did not end normally");
    if (title != L"Foldcrate")
        return Fail("a target failed: " + Utf8(title));
    if (status != 1)
        return Fail("unexpected exit status");
    return 0;
}
