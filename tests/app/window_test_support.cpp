// Keyboard, title bar and file helpers of the whole-program tests.
#include "tests/app/window_test_support.h"

#include <gtest/gtest.h>

#include "res/resource.h"
#include "tests/support/ui_driver.h"

const CloseWay kCloseWays[5] = {CloseWay::ExitButton, CloseWay::EscapeKey, CloseWay::EscapeInStatus,
                                CloseWay::CloseMessage, CloseWay::SystemMenuClose};

HWND FocusedControl(HWND dialog) {
    // GetFocus would answer for the calling thread only, while the dialog may run in another
    // thread or process, so the focus is read from the state of the thread that owns the dialog.
    GUITHREADINFO info = {};
    // GetGUIThreadInfo fails unless the size is filled in first.
    info.cbSize = sizeof info;
    if (!GetGUIThreadInfo(GetWindowThreadProcessId(dialog, nullptr), &info))
        return nullptr;
    return info.hwndFocus;
}

bool FocusControl(HWND dialog, int id) {
    HWND control = GetDlgItem(dialog, id);
    // TRUE says that the first parameter is a window handle and not a direction. The message is
    // only posted, so the focus moves later, when the dialog's thread takes it; hence the wait.
    PostMessageA(dialog, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(control), TRUE);
    return WaitUntil([&] { return FocusedControl(dialog) == control; });
}

void PressKey(HWND dialog, UINT key) {
    // With no focused control the key goes to the dialog itself.
    HWND target = FocusedControl(dialog);
    if (!target)
        target = dialog;
    const UINT scan = MapVirtualKeyA(key, MAPVK_VK_TO_VSC);
    // Posted and not sent, so that the key passes through the message loop, where dialog keys such
    // as Escape are translated. The low word is the repeat count and the scan code starts at bit
    // 16: scan code 1 gives 0x00010001, and 0xC0010001 for the release, whose top two bits say
    // "was down" and "going up".
    PostMessageA(target, WM_KEYDOWN, key, 1 | (scan << 16));
    PostMessageA(target, WM_KEYUP, key, 1 | (scan << 16) | 0xC0000000u);
}

const char* CloseWayName(CloseWay way) {
    switch (way) {
    case CloseWay::ExitButton:
        return "ExitButton";
    case CloseWay::EscapeKey:
        return "EscapeKey";
    case CloseWay::EscapeInStatus:
        return "EscapeInStatus";
    case CloseWay::CloseMessage:
        return "CloseMessage";
    case CloseWay::SystemMenuClose:
        return "SystemMenuClose";
    }
    return "?";
}

void CloseWindowBy(HWND dialog, CloseWay way) {
    switch (way) {
    case CloseWay::ExitButton:
        ClickButton(dialog, IDCANCEL);
        break;
    case CloseWay::EscapeKey:
        PressKey(dialog, VK_ESCAPE);
        break;
    case CloseWay::EscapeInStatus:
        // PressKey looks up the focus when it is called, so the move has to be waited for, or
        // Escape would go to the control focused before.
        FocusControl(dialog, IDC_STATUS);
        PressKey(dialog, VK_ESCAPE);
        break;
    case CloseWay::CloseMessage:
        PostMessageA(dialog, WM_CLOSE, 0, 0);
        break;
    case CloseWay::SystemMenuClose:
        PostMessageA(dialog, WM_SYSCOMMAND, SC_CLOSE, 0);
        break;
    }
}

const char kClosingTitle[] = "終了処理中: 現在のディレクトリの圧縮が終わると終了します";

std::vector<int> EnabledControls(HWND dialog) {
    std::vector<int> enabled;
    // Walks the direct children from the top of the Z order down; controls inside a child window
    // are not visited. A hidden control counts if it is enabled.
    for (HWND child = GetWindow(dialog, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
        if (IsWindowEnabled(child))
            enabled.push_back(GetDlgCtrlID(child));
    }
    return enabled;
}

// Read wide and converted here: Wine's GetEnvironmentVariableA counts characters where it
// should count bytes and cuts values with double-byte characters short.
std::string EnvironmentValue(const char* name) {
    std::wstring wideName(name, name + lstrlenA(name));
    // This size includes the terminating zero, so a variable set to nothing gives 1 and only a
    // failed lookup gives 0. Both end as an empty string.
    DWORD size = GetEnvironmentVariableW(wideName.c_str(), nullptr, 0);
    if (size == 0)
        return std::string();
    std::wstring wide(size, L'\0');
    // The second call returns the length without the zero: for "abc" the sizes are 4, then 3.
    wide.resize(GetEnvironmentVariableW(wideName.c_str(), &wide[0], size));
    // Room for two bytes for each UTF-16 unit, enough for a double-byte code page; the resize then
    // cuts the string to what was written.
    std::string value(wide.size() * 2, '\0');
    value.resize(WideCharToMultiByte(CP_ACP, 0, wide.c_str(), static_cast<int>(wide.size()),
                                     &value[0], static_cast<int>(value.size()), nullptr, nullptr));
    return value;
}

std::wstring ControlTextW(HWND dialog, int id) {
    HWND control = GetDlgItem(dialog, id);
    const int length = GetWindowTextLengthW(control);
    std::wstring text(length + 1, L'\0');
    text.resize(GetWindowTextW(control, &text[0], length + 1));
    return text;
}

void WriteWordText(const std::wstring& path, size_t bytes, uint32_t seed) {
    static const char* const kWords[] = {"archive", "folder",  "window", "deflate", "chunk",
                                         "target",  "parent",  "level",  "status",  "title",
                                         "count",   "percent", "byte",   "stream",  "entry"};
    std::string text;
    text.reserve(bytes + 64);
    uint32_t state = seed;
    while (text.size() < bytes) {
        state = state * 1664525u + 1013904223u;
        text += kWords[(state >> 16) % (sizeof kWords / sizeof kWords[0])];
        text += std::to_string((state >> 8) % 1000);
        text += (state & 0x1F) == 0 ? '\n' : ' ';
    }
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    EXPECT_TRUE(WriteFile(file, text.data(), static_cast<DWORD>(bytes), &written, nullptr));
    EXPECT_EQ(written, bytes);
    CloseHandle(file);
}
