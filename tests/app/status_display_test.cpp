// The status display through a whole run with the bundled archivers, read back as Unicode: it
// shows each folder under its exact name, whatever the code page lacks, it holds exactly the
// status text at every moment, its newest line is in view after every refresh, and a user who
// scrolled up to read an earlier line stays there until they scroll back to the end.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "app/app_state.h"
#include "app/status_display.h"
#include "app/texts.h"
#include "compress/directory_identity.h"
#include "compress/subdirectory_search.h"
#include "res/resource.h"
#include "tests/app/window_test_support.h"
#include "tests/support/program_fixture.h"

namespace {

// How the display stands at one moment, read from the test's thread.
struct DisplayView {
    std::wstring text;
    int lines = 0;        // EM_GETLINECOUNT: lines as laid out, long ones wrapped
    int firstVisible = 0; // EM_GETFIRSTVISIBLELINE
    int visibleLines = 0; // whole lines the display's format rectangle holds
    int newestFirst = 0;  // laid-out lines where the newest line of the text starts and ends
    int newestLast = 0;
};

// The newest line of `text`: the last that is not empty, as [start, end) in characters.
void NewestLine(const std::wstring& text, size_t& start, size_t& end) {
    end = text.size();
    if (end >= 2 && text.compare(end - 2, 2, L"\r\n") == 0)
        end -= 2;
    const size_t before = end == 0 ? std::wstring::npos : text.rfind(L"\r\n", end - 1);
    start = before == std::wstring::npos ? 0 : before + 2;
}

// Reads the display until two readings agree, so that text and view belong to one moment: the
// window's thread may refresh it between two questions.
DisplayView ReadDisplay(HWND window) {
    HWND display = GetDlgItem(window, IDC_STATUS);
    for (;;) {
        DisplayView view;
        view.text = ControlTextW(window, IDC_STATUS);
        view.lines = static_cast<int>(SendMessageW(display, EM_GETLINECOUNT, 0, 0));
        view.firstVisible = static_cast<int>(SendMessageW(display, EM_GETFIRSTVISIBLELINE, 0, 0));
        RECT format = {};
        SendMessageW(display, EM_GETRECT, 0, reinterpret_cast<LPARAM>(&format));
        HDC dc = GetDC(display);
        HGDIOBJ old =
            SelectObject(dc, reinterpret_cast<HFONT>(SendMessageW(display, WM_GETFONT, 0, 0)));
        TEXTMETRICW metrics = {};
        GetTextMetricsW(dc, &metrics);
        SelectObject(dc, old);
        ReleaseDC(display, dc);
        view.visibleLines = (format.bottom - format.top) / std::max<LONG>(1, metrics.tmHeight);
        size_t start = 0, end = 0;
        NewestLine(view.text, start, end);
        view.newestFirst = static_cast<int>(SendMessageW(display, EM_LINEFROMCHAR, start, 0));
        view.newestLast = static_cast<int>(
            SendMessageW(display, EM_LINEFROMCHAR, end > start ? end - 1 : end, 0));
        if (ControlTextW(window, IDC_STATUS) == view.text &&
            SendMessageW(display, EM_GETFIRSTVISIBLELINE, 0, 0) == view.firstVisible)
            return view;
    }
}

// Whether `text` is the status text of the run with some of its targets started: the first
// lines of `lines`, whole.
bool IsLinesOfTargetsStarted(const std::wstring& text, const std::wstring& lines) {
    return text.size() >= 2 && text.compare(text.size() - 2, 2, L"\r\n") == 0 &&
           lines.compare(0, text.size(), text) == 0;
}

bool NewestLineInView(const DisplayView& view) {
    return view.newestFirst >= view.firstVisible &&
           view.newestLast < view.firstVisible + view.visibleLines;
}

void PrintTo(const DisplayView& view, std::ostream* out) {
    *out << view.text.size() << " characters, " << view.lines << " lines, first visible "
         << view.firstVisible << " of " << view.visibleLines << " in view, newest line at "
         << view.newestFirst << "-" << view.newestLast;
}

// Names of the folders of the run: none of them has a form in code page 932.
const wchar_t* const kNameStems[] = {L"\uD55C\uAD6D\uC5B4", L"\U0001F4F7\u5199\u771F",
                                     L"\u0395\u03BB\u03BB\u03AC\u03B4\u03B1", L"Beyonc\u00E9",
                                     L"\u7B80\u4F53\u4E2D\u6587"};
constexpr int kTargets = 80;

class StatusDisplayTest : public ProgramTest {
protected:
    // A parent of kTargets folders with names outside the code page, the ones at `large`
    // places of the search holding text that takes the archiver a while.
    void MakeParent(const std::vector<size_t>& large) {
        parent = tree.MakeDir("parent");
        const std::wstring exactParent = ExactPath(parent);
        for (int i = 0; i < kTargets; ++i) {
            wchar_t name[64];
            std::swprintf(name, 64, L"%ls %02d", kNameStems[i % 5], i);
            const std::wstring folder = ExactChild(exactParent, name);
            ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
            HANDLE file = CreateFileW(ExactChild(folder, L"a.txt").c_str(), GENERIC_WRITE, 0,
                                      nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
            ASSERT_NE(file, INVALID_HANDLE_VALUE);
            CloseHandle(file);
        }
        SubdirectorySearch search;
        ASSERT_TRUE(search.Start(ExactChild(exactParent, L"*")));
        Subdirectory entry;
        while (search.Next(entry))
            names.push_back(entry.exactName);
        ASSERT_EQ(names.size(), static_cast<size_t>(kTargets));
        for (size_t at : large)
            WriteWordText(ExactChild(ExactChild(exactParent, names[at]), L"words.txt"), 6u << 20,
                          static_cast<uint32_t>(at));
    }
    std::wstring Listing() const {
        std::wstring text;
        for (const std::wstring& name : names)
            text += WideText(kStatusTarget) + name + L"\r\n";
        return text;
    }
    // The status text of the run once every target has started: a line for each.
    std::wstring CompressingLines() const {
        std::wstring text;
        for (const std::wstring& name : names)
            text += WideText(kStatusCompressing) + WideText(parent) + L"\\" + name + L"\r\n";
        return text;
    }

    std::string parent;
    std::vector<std::wstring> names;
};

TEST_F(StatusDisplayTest, ShowsExactNamesAndTheNewestLineThroughTheRun) {
    MakeParent({20, 45, 70});
    TakeParent(parent);
    ASSERT_TRUE(WaitUntil([&] { return ControlTextW(window, IDC_STATUS) == Listing(); }));
    const DisplayView listed = ReadDisplay(window);
    EXPECT_TRUE(NewestLineInView(listed)) << testing::PrintToString(listed);
    EXPECT_GT(listed.firstVisible, 0) << "the listing is longer than the display";
    MoveSlider(9);

    const std::wstring lines = CompressingLines();
    ClickButton(window, IDC_COMPRESS);
    int samples = 0, scrolledSamples = 0;
    while (!MessageBoxShowing()) {
        const DisplayView view = ReadDisplay(window);
        SCOPED_TRACE(testing::PrintToString(view));
        // The listing until the first line of the run, then the lines of the targets started,
        // then all of them and the end.
        ASSERT_TRUE(view.text == Listing() || view.text == lines + WideText(kStatusDone) ||
                    IsLinesOfTargetsStarted(view.text, lines));
        EXPECT_TRUE(NewestLineInView(view));
        ++samples;
        scrolledSamples += view.firstVisible > 0;
        Sleep(20);
    }
    std::printf("%d readings during the run, %d of them scrolled down\n", samples, scrolledSamples);
    MessageBoxSeen end = TakeMessageBox();
    EXPECT_EQ(end.caption, kCaptionFinished);
    ASSERT_TRUE(WaitUntil([] { return !appState.running; }));

    const DisplayView after = ReadDisplay(window);
    EXPECT_TRUE(after.text == lines + WideText(kStatusDone)) << testing::PrintToString(after);
    EXPECT_TRUE(NewestLineInView(after)) << testing::PrintToString(after);
    EXPECT_EQ(after.newestLast, after.lines - 1) << "「終了」 is the last line";
    EXPECT_GE(after.lines, kTargets + 1);
    EXPECT_EQ(after.firstVisible, after.lines - after.visibleLines)
        << "scrolled no further than the last line";
    // The 8-bit text keeps the code page's form, which is what the 8-bit calls read back.
    EXPECT_EQ(ControlText(window, IDC_STATUS), StatusSnapshot());
}

TEST_F(StatusDisplayTest, UserWhoScrolledUpStaysUntilScrollingBackToTheEnd) {
    // Large folders after the first screenful, and more after those.
    MakeParent({40, 41, 42, 60, 61, 62});
    TakeParent(parent);
    ASSERT_TRUE(WaitUntil([&] { return ControlTextW(window, IDC_STATUS) == Listing(); }));
    MoveSlider(9);
    HWND display = GetDlgItem(window, IDC_STATUS);
    const std::wstring lines = CompressingLines();
    auto shownTargets = [&] {
        const std::wstring text = ControlTextW(window, IDC_STATUS);
        return text == Listing() ? 0
                                 : static_cast<int>(std::count(text.begin(), text.end(), L'\n'));
    };

    ClickButton(window, IDC_COMPRESS);
    // While the first large folder is compressed, the user scrolls to the top, as with the
    // scroll bar's thumb.
    ASSERT_TRUE(WaitUntil([&] { return shownTargets() >= 41; }, 60000));
    SendMessageW(display, WM_VSCROLL, SB_TOP, 0);
    const DisplayView up = ReadDisplay(window);
    EXPECT_EQ(up.firstVisible, 0);
    const int before = shownTargets();
    ASSERT_TRUE(WaitUntil([&] { return shownTargets() > before; }, 60000));
    const DisplayView later = ReadDisplay(window);
    EXPECT_EQ(later.firstVisible, 0) << "the view stays where the user put it";
    EXPECT_FALSE(NewestLineInView(later)) << testing::PrintToString(later);
    EXPECT_TRUE(IsLinesOfTargetsStarted(later.text, lines));

    // Back at the end, the display follows the run again.
    SendMessageW(display, WM_VSCROLL, SB_BOTTOM, 0);
    const int back = shownTargets();
    ASSERT_LT(back, kTargets) << "the run was over before the user scrolled back";
    ASSERT_TRUE(WaitUntil([&] { return shownTargets() > back; }, 60000));
    const DisplayView following = ReadDisplay(window);
    EXPECT_TRUE(NewestLineInView(following)) << testing::PrintToString(following);

    EXPECT_EQ(TakeMessageBox(60000).caption, kCaptionFinished);
    ASSERT_TRUE(WaitUntil([] { return !appState.running; }));
    const DisplayView after = ReadDisplay(window);
    EXPECT_TRUE(after.text == lines + WideText(kStatusDone)) << testing::PrintToString(after);
    EXPECT_TRUE(NewestLineInView(after)) << testing::PrintToString(after);
}

// A folder named outside the code page that fails on a file another program holds: its failure
// lines name it as it is, and the newest of them is in view.
TEST_F(StatusDisplayTest, FailureLinesNameTheFolderAsItIs) {
    parent = tree.MakeDir("parent");
    const std::wstring exactParent = ExactPath(parent);
    const std::wstring photos = L"\U0001F4F7\u5199\u771F";
    const std::wstring folder = ExactChild(exactParent, photos);
    ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
    WriteWordText(ExactChild(folder, L"held.txt"), 1000, 1);
    HANDLE hold = CreateFileW(ExactChild(folder, L"held.txt").c_str(), GENERIC_READ, 0, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(hold, INVALID_HANDLE_VALUE);
    TakeParent(parent);
    ASSERT_TRUE(WaitUntil([&] {
        return ControlTextW(window, IDC_STATUS) == WideText(kStatusTarget) + photos + L"\r\n";
    }));
    const MessageBoxSeen end = CompressAndWait();
    CloseHandle(hold);
    EXPECT_EQ(end.caption, kCaptionFinishedWithFailures);

    const std::wstring path = WideText(parent) + L"\\" + photos;
    const std::wstring lines = WideText(kStatusCompressing) + path + L"\r\n" +
                               WideText(kStatusFailed) + path + L"\r\n" +
                               WideText(kStatusReasonIndent);
    const DisplayView after = ReadDisplay(window);
    EXPECT_EQ(after.text.compare(0, lines.size(), lines), 0) << testing::PrintToString(after);
    // The reason, one line, then the end.
    const std::wstring rest = after.text.substr(std::min(lines.size(), after.text.size()));
    EXPECT_EQ(std::count(rest.begin(), rest.end(), L'\n'), 1);
    EXPECT_EQ(rest.compare(rest.size() - 4, 4, L"\r\n" + WideText(kStatusDone)), 0);
    EXPECT_TRUE(NewestLineInView(after)) << testing::PrintToString(after);
    // The trace keeps the code page's form.
    bool kept = true;
    const std::string ansi = AnsiName(photos, kept);
    EXPECT_FALSE(kept);
    const std::vector<std::string> failed = TraceLines("failed:");
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_NE(failed[0].find(parent + "\\" + ansi), std::string::npos) << failed[0];
}

} // namespace
