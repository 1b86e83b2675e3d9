// Drives the whole program through its window for the benchmarks, the way a user would:
// drop a parent folder, move the slider, press Compress, wait for the end message.
//
//   bench_driver list PARENT              seconds from the drop to the target listing shown
//   bench_driver run PARENT LEVEL ROW     seconds from Compress to the end message
//
// Prints one line of key=value figures.
#include <windows.h>
#include <commctrl.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "app/app_state.h"
#include "app/texts.h"
#include "res/resource.h"
#include "tests/support/ui_driver.h"
#include "bench/bench_clock.h"

namespace {

int CountLines(const std::string& text) {
    int lines = 0;
    for (char c : text)
        lines += c == '\n';
    return lines;
}

int Fail(const char* what) {
    std::fprintf(stderr, "bench_driver: %s\n", what);
    return 1;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3)
        return Fail("usage: bench_driver list PARENT | run PARENT LEVEL ROW");
    const std::string mode = argv[1];
    const std::string parent = argv[2];

    std::unique_ptr<ProgramThread> program = StartProgram();
    HWND window = program->WaitForMainWindow();
    if (!window)
        return Fail("the main window did not appear");

    const LARGE_INTEGER dropped = Now();
    DropFiles(window, {parent});
    if (!WaitUntil([&] { return GetWindowTextLengthA(GetDlgItem(window, IDC_STATUS)) > 0; },
                   600000))
        return Fail("the target listing never appeared");
    const LARGE_INTEGER listed = Now();
    const int targets = CountLines(ControlText(window, IDC_STATUS));

    if (mode == "list") {
        std::printf("list_seconds=%.4f targets=%d\n", Seconds(dropped, listed), targets);
    } else if (mode == "run" && argc >= 5) {
        const int level = std::atoi(argv[3]);
        SendDlgItemMessageA(window, IDC_FORMAT_LIST, CB_SETCURSEL, std::atoi(argv[4]), 0);
        HWND slider = GetDlgItem(window, IDC_LEVEL_SLIDER);
        SendMessageA(slider, TBM_SETPOS, TRUE, level);
        SendMessageA(window, WM_HSCROLL, MAKEWPARAM(TB_THUMBPOSITION, level),
                     reinterpret_cast<LPARAM>(slider));

        const LARGE_INTEGER started = Now();
        ClickButton(window, IDC_COMPRESS);
        MessageBoxSeen end = WaitForMessageBox(24 * 3600 * 1000);
        const LARGE_INTEGER ended = Now();
        if (!end.window)
            return Fail("the run never ended");
        // What the status display holds, read before the message goes: the lines that say why
        // a target failed.
        const std::string status = ControlText(window, IDC_STATUS);
        DismissMessageBox(end);
        const bool normally = end.caption == kCaptionFinished;
        std::printf("list_seconds=%.4f run_seconds=%.4f targets=%d finished_normally=%d\n",
                    Seconds(dropped, listed), Seconds(started, ended), targets, normally);
        if (!normally)
            std::fprintf(stderr, "bench_driver: the run ended with \"%s\": %s\n%s\n",
                         end.caption.c_str(), end.text.c_str(), status.c_str());
    } else {
        return Fail("unknown mode");
    }

    PostMessageA(window, WM_COMMAND, IDCANCEL, 0);
    program->WaitForExit();
    return 0;
}
