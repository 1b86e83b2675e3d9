// The main window at the display scales users set: 100%, 150% and 200% (96, 144 and 192 dots
// per inch). The case sets the scale in the prefix's registry, where Wine reads it as a process
// starts, and runs itself once per scale; each run opens the window and measures every text
// against the control that shows it.
#include <gtest/gtest.h>

#include <windows.h>
#include <commctrl.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "res/resource.h"
#include "tests/app/window_test_support.h"
#include "tests/support/program_fixture.h"

namespace {

constexpr char kScaleVariable[] = "FOLDCRATE_TEST_DPI";
constexpr int kTemplateFontPoints = 8;

// The two places Wine reads the scale from.
struct ScaleKey {
    HKEY root;
    const char* path;
};
const ScaleKey kScaleKeys[] = {
    {HKEY_CURRENT_USER, "Control Panel\\Desktop"},
    {HKEY_LOCAL_MACHINE, "System\\CurrentControlSet\\Hardware Profiles\\Current\\Software\\Fonts"},
};

DWORD ReadScale(const ScaleKey& key) {
    DWORD value = 0, size = sizeof value;
    if (RegGetValueA(key.root, key.path, "LogPixels", RRF_RT_REG_DWORD, nullptr, &value, &size) !=
        ERROR_SUCCESS)
        return 0;
    return value;
}

bool WriteScale(const ScaleKey& key, DWORD dpi) {
    HKEY opened = nullptr;
    if (RegCreateKeyExA(key.root, key.path, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &opened,
                        nullptr) != ERROR_SUCCESS)
        return false;
    const bool written =
        RegSetValueExA(opened, "LogPixels", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&dpi),
                       sizeof dpi) == ERROR_SUCCESS;
    RegCloseKey(opened);
    return written;
}

// Puts the scale back as it was, however the case ends.
class ScaleSetting {
public:
    ScaleSetting() {
        for (const ScaleKey& key : kScaleKeys)
            before.push_back(ReadScale(key));
    }
    ~ScaleSetting() {
        for (size_t i = 0; i < before.size(); ++i)
            WriteScale(kScaleKeys[i], before[i] ? before[i] : 96);
    }
    bool Set(DWORD dpi) {
        bool all = true;
        for (const ScaleKey& key : kScaleKeys)
            all = WriteScale(key, dpi) && all;
        return all;
    }

private:
    std::vector<DWORD> before;
};

// Runs this program's case `filter` with `variable`=`value` in its environment; returns its
// exit code and what it wrote.
int RunSelf(const std::string& filter, const char* variable, const std::string& value,
            std::string& output) {
    char self[MAX_PATH] = {};
    GetModuleFileNameA(nullptr, self, sizeof self);
    std::string commandLine = std::string("\"") + self + "\" --gtest_filter=" + filter;
    SetEnvironmentVariableA(variable, value.c_str());
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    HANDLE readEnd = nullptr, writeEnd = nullptr;
    if (!CreatePipe(&readEnd, &writeEnd, &inherit, 0))
        return -1;
    SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = writeEnd;
    startup.hStdError = writeEnd;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    PROCESS_INFORMATION process = {};
    const BOOL started = CreateProcessA(nullptr, &commandLine[0], nullptr, nullptr, TRUE, 0,
                                        nullptr, nullptr, &startup, &process);
    SetEnvironmentVariableA(variable, nullptr);
    CloseHandle(writeEnd);
    if (!started) {
        CloseHandle(readEnd);
        return -1;
    }
    char buffer[4096];
    DWORD got = 0;
    while (ReadFile(readEnd, buffer, sizeof buffer, &got, nullptr) && got > 0)
        output.append(buffer, got);
    CloseHandle(readEnd);
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
    return static_cast<int>(code);
}

// Runs the cases `filter` of this program at 96, 144 and 192 dpi, each scale in a run of its own
// with the prefix set to it, and judges each run by what it wrote: Wine now and then dies as a
// process ends, after its work is done, and that leaves an exit code of its own.
void RunAtEveryScale(const char* filter) {
    ScaleSetting setting;
    for (int dpi : {96, 144, 192}) {
        SCOPED_TRACE(std::to_string(dpi) + " dpi");
        ASSERT_TRUE(setting.Set(dpi));
        std::string output;
        const int code = RunSelf(filter, kScaleVariable, std::to_string(dpi), output);
        std::printf("--- %d dpi\n%s", dpi, output.c_str());
        EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos)
            << "the window at " << dpi << " dpi, exit code " << code;
        EXPECT_EQ(output.find("FAILED"), std::string::npos);
    }
}

TEST(WindowScale, LabelsFitTheirControlsAt100150And200Percent) {
    if (!EnvironmentValue(kScaleVariable).empty())
        GTEST_SKIP() << "run at one scale by the case itself";
    RunAtEveryScale("MainWindowAtScale.*");
}

// The controls drawn whole at each scale.
TEST(WindowScale, ControlsAreDrawnWithinTheirPlacesAt100150And200Percent) {
    if (!EnvironmentValue(kScaleVariable).empty())
        GTEST_SKIP() << "run at one scale by the case itself";
    RunAtEveryScale("MainWindowDrawnAtScale.*");
}

// A text as a control of the window shows it.
struct ShownText {
    const char* name;
    int index;   // the control's place in the template; ids repeat among the labels
    UINT format; // DrawText's flags for the control's kind
};
constexpr UINT kStaticFormat = DT_LEFT | DT_EXPANDTABS | DT_WORDBREAK;
constexpr UINT kLineFormat = DT_SINGLELINE;
// clang-format off
const ShownText kShownTexts[] = {
    {"compress button", 0, kLineFormat},
    {"exit button", 1, kLineFormat},
    {"choose-directory button", 2, kLineFormat},
    {"how-to-use group", 5, kLineFormat},
    {"step 1", 6, kStaticFormat},
    {"status display caption", 7, kStaticFormat},
    {"step 2", 8, kStaticFormat},
    {"step 3", 9, kStaticFormat},
    {"level legend", 10, kStaticFormat},
    {"slider group", 11, kLineFormat},
    {"level label", 13, kStaticFormat},
    {"profile group", 14, kLineFormat},
};
// clang-format on

HWND ChildAt(HWND dialog, int index) {
    HWND child = GetWindow(dialog, GW_CHILD);
    for (int i = 0; child && i < index; ++i)
        child = GetWindow(child, GW_HWNDNEXT);
    return child;
}

// The extent of `text` in the control's font, laid out in `width` pixels with `format`.
SIZE TextExtent(HWND control, const std::string& text, int width, UINT format) {
    HDC dc = GetDC(control);
    HGDIOBJ old =
        SelectObject(dc, reinterpret_cast<HFONT>(SendMessageA(control, WM_GETFONT, 0, 0)));
    RECT laid = {0, 0, width, 0};
    DrawTextA(dc, text.c_str(), static_cast<int>(text.size()), &laid, format | DT_CALCRECT);
    SelectObject(dc, old);
    ReleaseDC(control, dc);
    return {laid.right - laid.left, laid.bottom - laid.top};
}

SIZE ClientSize(HWND control) {
    RECT client = {};
    GetClientRect(control, &client);
    return {client.right, client.bottom};
}

using MainWindowAtScale = ProgramTest;

TEST_F(MainWindowAtScale, EveryTextFitsItsControl) {
    const int dpi = std::atoi(EnvironmentValue(kScaleVariable).c_str());
    if (dpi == 0)
        GTEST_SKIP() << "run by WindowScale at each scale";
    // The process runs at the scale set, unscaled by the platform: the dialog's font has the
    // height of 8 points at that scale.
    HDC screen = GetDC(nullptr);
    EXPECT_EQ(GetDeviceCaps(screen, LOGPIXELSY), dpi);
    ReleaseDC(nullptr, screen);
    LOGFONTA font = {};
    GetObjectA(reinterpret_cast<HFONT>(SendMessageA(window, WM_GETFONT, 0, 0)), sizeof font, &font);
    EXPECT_NEAR(std::abs(font.lfHeight), MulDiv(kTemplateFontPoints, dpi, 72), 1);
    RECT frame = {};
    GetWindowRect(window, &frame);
    std::printf("window %ld x %ld, font %ld px\n", frame.right - frame.left,
                frame.bottom - frame.top, std::abs(font.lfHeight));

    const int edge = GetSystemMetrics(SM_CXEDGE);
    for (const ShownText& shown : kShownTexts) {
        SCOPED_TRACE(shown.name);
        HWND control = ChildAt(window, shown.index);
        ASSERT_NE(control, nullptr);
        const std::string text = WindowText(control);
        ASSERT_FALSE(text.empty());
        const SIZE room = ClientSize(control);
        // A button's face leaves an edge on each side; a group box's caption starts a little in
        // from its corner and has room to its right.
        const bool line = shown.format == kLineFormat;
        const int width = line ? room.cx - 4 * edge : room.cx;
        const SIZE needed = TextExtent(control, text, width, shown.format);
        std::printf("%-24s text %3ld x %3ld in %3ld x %3ld\n", shown.name, needed.cx, needed.cy,
                    room.cx, room.cy);
        EXPECT_LE(needed.cx, width) << text;
        EXPECT_LE(needed.cy, room.cy) << text;
    }
    // The level label at every value it can show.
    HWND level = GetDlgItem(window, IDC_LEVEL_VALUE);
    for (int value = 0; value <= 9; ++value) {
        const std::string text = "現在値" + std::to_string(value);
        const SIZE needed = TextExtent(level, text, ClientSize(level).cx, kStaticFormat);
        EXPECT_LE(needed.cx, ClientSize(level).cx) << text;
        EXPECT_LE(needed.cy, ClientSize(level).cy) << text;
    }
    // Each profile in the closed list's face, beside its drop-down button.
    HWND list = GetDlgItem(window, IDC_FORMAT_LIST);
    COMBOBOXINFO info = {};
    info.cbSize = sizeof info;
    ASSERT_TRUE(GetComboBoxInfo(list, &info));
    const SIZE face = {info.rcItem.right - info.rcItem.left, info.rcItem.bottom - info.rcItem.top};
    for (int row = 0; row < 2; ++row) {
        char label[64] = {};
        SendMessageA(list, CB_GETLBTEXT, row, reinterpret_cast<LPARAM>(label));
        const SIZE needed = TextExtent(list, label, face.cx, kLineFormat);
        std::printf("profile row %d              text %3ld x %3ld in %3ld x %3ld\n", row, needed.cx,
                    needed.cy, face.cx, face.cy);
        EXPECT_LE(needed.cx, face.cx) << label;
        EXPECT_LE(needed.cy, face.cy) << label;
    }
}

// A control's window rectangle in the dialog's client coordinates.
RECT PlaceInDialog(HWND dialog, HWND control) {
    RECT place = {};
    GetWindowRect(control, &place);
    MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&place), 2);
    return place;
}

// Where the dialog manager puts a control of the template at x, y of size cx, cy in dialog
// units: each of the four converted on its own.
RECT PlaceOfUnits(HWND dialog, int x, int y, int cx, int cy) {
    RECT units = {x, y, cx, cy};
    MapDialogRect(dialog, &units);
    return {units.left, units.top, units.left + units.right, units.top + units.bottom};
}

void PrintRect(const char* name, const RECT& rect) {
    std::printf("%-24s (%ld, %ld) - (%ld, %ld)\n", name, rect.left, rect.top, rect.right,
                rect.bottom);
}

using MainWindowDrawnAtScale = ProgramTest;

// The slider's thumb lies whole within the slider, and the status display's caption leaves the
// display's border to it, while every control stays where the template puts it.
TEST_F(MainWindowDrawnAtScale, ThumbAndCaptionStayWithinTheirPlaces) {
    const int dpi = std::atoi(EnvironmentValue(kScaleVariable).c_str());
    if (dpi == 0)
        GTEST_SKIP() << "run by WindowScale at each scale";
    HWND slider = GetDlgItem(window, IDC_LEVEL_SLIDER);
    RECT client = {}, thumb = {};
    GetClientRect(slider, &client);
    SendMessageA(slider, TBM_GETTHUMBRECT, 0, reinterpret_cast<LPARAM>(&thumb));
    PrintRect("slider client", client);
    PrintRect("thumb", thumb);
    EXPECT_GE(thumb.top, client.top);
    EXPECT_LE(thumb.bottom, client.bottom) << "the thumb's bottom edge is cut";
    EXPECT_GE(thumb.left, client.left);
    EXPECT_LE(thumb.right, client.right);
    // At every position.
    for (int position = 0; position <= 9; ++position) {
        SendMessageA(slider, TBM_SETPOS, TRUE, position);
        SendMessageA(slider, TBM_GETTHUMBRECT, 0, reinterpret_cast<LPARAM>(&thumb));
        EXPECT_GE(thumb.left, client.left) << position;
        EXPECT_LE(thumb.right, client.right) << position;
    }

    HWND caption = ChildAt(window, 7);
    HWND display = GetDlgItem(window, IDC_STATUS);
    const RECT captionPlace = PlaceInDialog(window, caption);
    const RECT displayPlace = PlaceInDialog(window, display);
    PrintRect("status caption", captionPlace);
    PrintRect("status display", displayPlace);
    RECT overlap = {};
    EXPECT_FALSE(IntersectRect(&overlap, &captionPlace, &displayPlace))
        << "the caption covers " << overlap.right - overlap.left << " x "
        << overlap.bottom - overlap.top << " pixels of the display's border";
    // The template's places: the caption where its dialog units put it, no taller, and the
    // display and the slider where theirs do.
    const RECT captionUnits = PlaceOfUnits(window, 164, 17, 65, 11);
    EXPECT_EQ(captionPlace.left, captionUnits.left);
    EXPECT_EQ(captionPlace.top, captionUnits.top);
    EXPECT_EQ(captionPlace.right, captionUnits.right);
    EXPECT_LE(captionPlace.bottom, captionUnits.bottom);
    const RECT displayUnits = PlaceOfUnits(window, 164, 28, 311, 229);
    EXPECT_TRUE(EqualRect(&displayPlace, &displayUnits));
    const RECT sliderUnits = PlaceOfUnits(window, 17, 222, 120, 19);
    const RECT sliderPlace = PlaceInDialog(window, slider);
    EXPECT_TRUE(EqualRect(&sliderPlace, &sliderUnits));
}

} // namespace
