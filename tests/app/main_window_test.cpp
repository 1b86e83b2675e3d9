// The main window as the user meets it: how it opens, what Enter and Escape do, the ways to
// close it, and the message when it cannot be created.
#include <gtest/gtest.h>

#include <windows.h>
#include <commctrl.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "app/app_state.h"
#include "app/main_dialog.h"
#include "compress/directory_identity.h"
#include "res/resource.h"
#include "tests/app/window_test_support.h"
#include "tests/support/program_fixture.h"

namespace {

std::string ListRow(HWND list, int row) {
    const LRESULT length = SendMessageA(list, CB_GETLBTEXTLEN, row, 0);
    if (length == CB_ERR)
        return "<none>";
    // The extra byte takes the terminator that CB_GETLBTEXT writes, and the resize below cuts it
    // off again. "ZIP形式" in code page 932 needs 7 bytes, so 8 are set aside.
    std::string text(length + 1, '\0');
    SendMessageA(list, CB_GETLBTEXT, row, reinterpret_cast<LPARAM>(&text[0]));
    text.resize(length);
    return text;
}

// Carries the owner into the EnumWindows callback and the match back out; found stays null when
// nothing matches.
struct BrowserSearch {
    HWND owner;
    HWND found;
};

BOOL CALLBACK FindBrowserOf(HWND window, LPARAM data) {
    auto* search = reinterpret_cast<BrowserSearch*>(data);
    char className[32] = {};
    GetClassNameA(window, className, sizeof className);
    // Message boxes share the class "#32770" and can have the same owner, so the tree view among
    // the direct children is what tells the browser apart.
    if (std::strcmp(className, "#32770") == 0 && IsWindowVisible(window) &&
        GetWindow(window, GW_OWNER) == search->owner &&
        FindWindowExA(window, nullptr, WC_TREEVIEWA, nullptr)) {
        search->found = window;
        // FALSE ends the enumeration at the first match.
        return FALSE;
    }
    return TRUE;
}

// The shell's folder browser: a dialog owned by the main window, with a tree of folders.
HWND FindFolderBrowser(HWND owner) {
    BrowserSearch search = {owner, nullptr};
    EnumWindows(FindBrowserOf, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

using MainWindowTest = ProgramTest;

TEST_F(MainWindowTest, OpensWithEveryControlInItsStartingState) {
    EXPECT_EQ(WindowText(window), "Foldcrate");
    EXPECT_TRUE(IsWindowEnabled(window));
    EXPECT_TRUE(GetWindowLongA(window, GWL_EXSTYLE) & WS_EX_ACCEPTFILES) << "accepts drops";

    HWND list = GetDlgItem(window, IDC_FORMAT_LIST);
    EXPECT_EQ(SendMessageA(list, CB_GETCOUNT, 0, 0), 2);
    EXPECT_EQ(ListRow(list, 0), "ZIP形式");
    EXPECT_EQ(ListRow(list, 1), "7-ZIP形式");
    EXPECT_EQ(SendMessageA(list, CB_GETCURSEL, 0, 0), 0);
    EXPECT_EQ(WindowText(list), "ZIP形式") << "the closed list shows its selection";

    HWND slider = GetDlgItem(window, IDC_LEVEL_SLIDER);
    EXPECT_EQ(SendMessageA(slider, TBM_GETRANGEMIN, 0, 0), 0);
    EXPECT_EQ(SendMessageA(slider, TBM_GETRANGEMAX, 0, 0), 9);
    EXPECT_EQ(SendMessageA(slider, TBM_GETPOS, 0, 0), 0);
    EXPECT_EQ(SendMessageA(slider, TBM_GETNUMTICS, 0, 0), 10) << "a tick at every level";
    EXPECT_EQ(ControlText(window, IDC_LEVEL_VALUE), "現在値0");
    EXPECT_EQ(appState.level, 0);

    EXPECT_EQ(ControlText(window, IDC_PARENT_PATH), "");
    EXPECT_EQ(ControlText(window, IDC_STATUS), "");
    EXPECT_TRUE(appState.parentDir.empty());
    EXPECT_EQ(appState.mainWindow, window);

    // Tab order, from the first control that takes the focus when the window opens.
    EXPECT_EQ(FocusedControl(window), GetDlgItem(window, IDC_COMPRESS));
    std::vector<int> tabOrder;
    HWND control = GetDlgItem(window, IDC_COMPRESS);
    // The walk ends when it comes round to its start. The limit of 20 stops it if the order loops
    // without passing there again.
    do {
        tabOrder.push_back(GetDlgCtrlID(control));
        control = GetNextDlgTabItem(window, control, FALSE);
    } while (control && control != GetDlgItem(window, IDC_COMPRESS) && tabOrder.size() < 20);
    // These are the template's controls with WS_TABSTOP, in template order; the static texts and
    // group boxes are passed over.
    EXPECT_EQ(tabOrder, (std::vector<int>{IDC_COMPRESS, IDCANCEL, IDC_SELECT_PARENT, IDC_STATUS,
                                          IDC_LEVEL_SLIDER, IDC_FORMAT_LIST}));

    // Centred on the work area.
    RECT frame, work;
    GetWindowRect(window, &frame);
    SystemParametersInfoA(SPI_GETWORKAREA, 0, &work, 0);
    // Halving whole pixels can lose half a pixel on each side, so the centres may differ slightly.
    EXPECT_NEAR((frame.left + frame.right) / 2, (work.left + work.right) / 2, 2);
    EXPECT_NEAR((frame.top + frame.bottom) / 2, (work.top + work.bottom) / 2, 2);
}

struct TipSearch {
    HWND owner;
    HWND found;
};

BOOL CALLBACK FindTipOf(HWND window, LPARAM data) {
    auto* search = reinterpret_cast<TipSearch*>(data);
    wchar_t className[32] = {};
    GetClassNameW(window, className, 32);
    if (lstrcmpiW(className, TOOLTIPS_CLASSW) == 0 && GetWindow(window, GW_OWNER) == search->owner)
        search->found = window;
    return search->found == nullptr;
}

// The text the tooltip of `window` gives the parent path line.
std::wstring PathTipText(HWND window) {
    TipSearch search = {window, nullptr};
    EnumThreadWindows(GetWindowThreadProcessId(window, nullptr), FindTipOf,
                      reinterpret_cast<LPARAM>(&search));
    if (!search.found)
        return L"<no tooltip>";
    wchar_t text[1024] = {};
    TOOLINFOW tool = {};
    tool.cbSize = sizeof tool;
    tool.hwnd = window;
    tool.uId = reinterpret_cast<UINT_PTR>(GetDlgItem(window, IDC_PARENT_PATH));
    tool.lpszText = text;
    SendMessageW(search.found, TTM_GETTEXTW, 1024, reinterpret_cast<LPARAM>(&tool));
    return text;
}

// The path line as the platform draws it in the line's font and width.
std::wstring DrawnPathLine(HWND line, const std::wstring& text) {
    RECT room = {};
    GetClientRect(line, &room);
    std::wstring drawn = text + std::wstring(8, L'\0');
    HDC dc = GetDC(line);
    HGDIOBJ old = SelectObject(dc, reinterpret_cast<HFONT>(SendMessageW(line, WM_GETFONT, 0, 0)));
    DrawTextW(dc, &drawn[0], static_cast<int>(text.size()), &room,
              DT_SINGLELINE | DT_PATH_ELLIPSIS | DT_MODIFYSTRING | DT_NOPREFIX | DT_CALCRECT);
    SelectObject(dc, old);
    ReleaseDC(line, dc);
    return drawn.c_str();
}

// A parent whose path is longer than the line shows its start and its last folder's name whole,
// shortened between them; the line's text and its tooltip are the whole path.
TEST_F(MainWindowTest, LongParentPathIsShortenedInItsMiddle) {
    std::string relative;
    for (int i = 0; WideText(relative).size() < 150; ++i)
        relative += "長い名前のフォルダ" + std::to_string(i) + "\\";
    relative += "最後のフォルダ";
    const std::string parent = tree.MakeDir(relative);
    ASSERT_GE(WideText(parent).size(), 190u);
    TakeParent(parent);

    HWND line = GetDlgItem(window, IDC_PARENT_PATH);
    EXPECT_TRUE(GetWindowLongW(line, GWL_STYLE) & SS_PATHELLIPSIS);
    EXPECT_EQ(ControlTextW(window, IDC_PARENT_PATH), WideText(parent)) << "the text is whole";
    EXPECT_EQ(PathTipText(window), WideText(parent));
    const std::wstring drawn = DrawnPathLine(line, WideText(parent));
    char shown[1024] = {};
    WideCharToMultiByte(CP_ACP, 0, drawn.c_str(), -1, shown, sizeof shown, nullptr, nullptr);
    std::printf("drawn as %s\n", shown);
    EXPECT_NE(drawn, WideText(parent));
    EXPECT_NE(drawn.find(L"..."), std::wstring::npos);
    const std::wstring last = L"\\" + WideText("最後のフォルダ");
    ASSERT_GE(drawn.size(), last.size());
    EXPECT_EQ(drawn.compare(drawn.size() - last.size(), last.size(), last), 0)
        << "the last folder's name is whole";
    EXPECT_EQ(drawn.compare(0, 3, WideText(parent.substr(0, 3))), 0) << "and the drive first";

    // A short one is drawn whole.
    const std::string nearby = tree.MakeDir("近い");
    TakeParent(nearby);
    EXPECT_EQ(PathTipText(window), WideText(nearby));
    EXPECT_EQ(DrawnPathLine(line, WideText(nearby)), WideText(nearby));
}

TEST_F(MainWindowTest, SliderMoveShowsTheLevelAndProgramSetPositionDoesNot) {
    HWND slider = GetDlgItem(window, IDC_LEVEL_SLIDER);
    // TBM_SETPOS moves the thumb without sending the parent a scroll message, so the label and the
    // level stay at 0 while the slider stands at 4.
    SendMessageA(slider, TBM_SETPOS, TRUE, 4);
    EXPECT_EQ(ControlText(window, IDC_LEVEL_VALUE), "現在値0");
    EXPECT_EQ(appState.level, 0);

    // Ending on 0 after 9 shows that a move back to the starting value is taken up as well.
    for (int level : {7, 9, 0}) {
        MoveSlider(level);
        EXPECT_EQ(ControlText(window, IDC_LEVEL_VALUE), "現在値" + std::to_string(level));
        EXPECT_EQ(appState.level, level);
    }
}

class ClosingTest : public ProgramTest, public ::testing::WithParamInterface<CloseWay> {};

TEST_P(ClosingTest, EndsTheProgramWithStatusOne) {
    CloseWindowBy(window, GetParam());
    ASSERT_TRUE(program->WaitForExit());
    EXPECT_EQ(program->ExitCode(), 1);
    EXPECT_FALSE(IsWindow(window));
    EXPECT_FALSE(MessageBoxShowing());
}

// The lambda supplies the suffix of each test's name, which googletest requires to be unique and
// free of spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(Ways, ClosingTest, ::testing::ValuesIn(kCloseWays),
                         [](const auto& info) { return std::string(CloseWayName(info.param)); });

// Enter goes to the default button, "ディレクトリ指定", unless a push button has the focus.
enum class EnterOutcome { FolderBrowser, NoParentMessage, ProgramEnds };

// The name becomes part of the test's name, so it must be unique and made of letters and digits.
struct EnterCase {
    const char* name;
    int focus;
    EnterOutcome outcome;
};

// The status display is a multi-line edit without ES_WANTRETURN, so Enter there goes to the
// default button instead of starting a new line. A focused push button acts as the default itself,
// which is why the last two rows differ.
const EnterCase kEnterCases[] = {
    {"InStatus", IDC_STATUS, EnterOutcome::FolderBrowser},
    {"OnSlider", IDC_LEVEL_SLIDER, EnterOutcome::FolderBrowser},
    {"OnProfileList", IDC_FORMAT_LIST, EnterOutcome::FolderBrowser},
    {"OnChooseDirectory", IDC_SELECT_PARENT, EnterOutcome::FolderBrowser},
    {"OnCompress", IDC_COMPRESS, EnterOutcome::NoParentMessage},
    {"OnExit", IDCANCEL, EnterOutcome::ProgramEnds},
};

// googletest finds this by argument-dependent lookup and prints the name in place of the
// structure's raw bytes.
void PrintTo(const EnterCase& entry, std::ostream* out) {
    *out << entry.name;
}

class EnterKeyTest : public ProgramTest, public ::testing::WithParamInterface<EnterCase> {};

TEST_P(EnterKeyTest, PressesTheDefaultOrTheFocusedButton) {
    ASSERT_TRUE(FocusControl(window, GetParam().focus));
    PressKey(window, VK_RETURN);

    switch (GetParam().outcome) {
    case EnterOutcome::FolderBrowser: {
        HWND browser = nullptr;
        // The lambda stores the handle while it polls, so browser is set once the wait succeeds.
        ASSERT_TRUE(WaitUntil([&] { return (browser = FindFolderBrowser(window)) != nullptr; }))
            << "no folder browser opened";
        EXPECT_FALSE(MessageBoxShowing());
        // Posted, not sent, so the test does not sit inside the browser's handling of the click;
        // the next wait sees it close.
        PostMessageA(GetDlgItem(browser, IDCANCEL), BM_CLICK, 0, 0);
        ASSERT_TRUE(WaitUntil([&] { return !IsWindow(browser); }));
        // Cancelling must leave no parent directory chosen, in the trace or on screen.
        EXPECT_TRUE(TraceLines("set:").empty());
        EXPECT_EQ(ControlText(window, IDC_PARENT_PATH), "");
        break;
    }
    case EnterOutcome::NoParentMessage: {
        // Compress before a parent directory is chosen: the message, and no run.
        MessageBoxSeen box = TakeMessageBox();
        EXPECT_EQ(box.caption, "エラー");
        EXPECT_EQ(box.text, "まず圧縮したいディレクトリ達の親ディレクトリを指定して下さい");
        EXPECT_EQ(box.owner, window);
        EXPECT_EQ(FindFolderBrowser(window), nullptr);
        EXPECT_FALSE(appState.running);
        EXPECT_EQ(appState.workerThread.Get(), nullptr);
        // GetModuleHandleA finds only modules already loaded in this process and loads nothing
        // itself.
        EXPECT_EQ(GetModuleHandleA("zip32j.dll"), nullptr) << "no archiver is loaded";
        EXPECT_TRUE(TraceLines("dir:").empty());
        break;
    }
    case EnterOutcome::ProgramEnds:
        ASSERT_TRUE(program->WaitForExit());
        EXPECT_EQ(program->ExitCode(), 1);
        break;
    }
}

INSTANTIATE_TEST_SUITE_P(Focus, EnterKeyTest, ::testing::ValuesIn(kEnterCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The start-up failure, reached through the same path with a template the program lacks.
TEST(StartUp, WindowThatCannotBeCreatedIsReportedWithoutOwnerAndStatusZero) {
    // Start-up blocks in its message box, so it runs on a thread of its own while the test
    // inspects the box.
    ProgramThread program(
        [] { return RunMainWindow(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(999)); });
    MessageBoxSeen box = WaitForMessageBox();
    EXPECT_EQ(box.caption, "foldcrate");
    EXPECT_EQ(box.text, "メインウインドウを作成できませんでした");
    EXPECT_EQ(box.owner, nullptr);
    // The error icon: the box shows the system's hand icon.
    HWND icon = nullptr;
    for (HWND child = GetWindow(box.window, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT))
        if ((GetWindowLongA(child, GWL_STYLE) & SS_TYPEMASK) == SS_ICON)
            icon = child;
    ASSERT_NE(icon, nullptr);
    // LoadIconA returns a shared handle for a system icon, so equal handles mean the same icon.
    EXPECT_EQ(reinterpret_cast<HICON>(SendMessageA(icon, STM_GETICON, 0, 0)),
              LoadIconA(nullptr, IDI_ERROR));
    // OK is the only button.
    EXPECT_NE(GetDlgItem(box.window, IDOK), nullptr);
    EXPECT_EQ(GetDlgItem(box.window, IDCANCEL), nullptr);
    EXPECT_FALSE(program.WaitForExit(0)) << "the box holds start-up until dismissed";
    DismissMessageBox(box);
    ASSERT_TRUE(program.WaitForExit());
    // Zero tells a failed start from a window that opened and was closed, which ends with 1.
    EXPECT_EQ(program.ExitCode(), 0);
}

} // namespace
