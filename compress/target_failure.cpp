// Failed targets are shown by name with their reason, so that the user knows which folder is
// in no archive before deleting any original.
#include "compress/target_failure.h"

#include <windows.h>

#include <cstdio>

#include "app/app_state.h"
#include "app/status_display.h"
#include "app/texts.h"
#include "compress/directory_identity.h"
#include "compress/path_text.h"
#include "trace/trace_tags.h"

std::string ArchiverReason(const std::string& output) {
    std::string line = output.substr(0, output.find_first_of("\r\n"));
    return CutAtCharacter(line, kMaxReasonBytes);
}

void ReportTargetFailure(const std::string& target, const std::wstring& shownTarget, int result,
                         std::string reason, std::wstring shownReason) {
    if (reason.empty()) {
        char text[128];
        std::snprintf(text, sizeof text, kReasonArchiverResultFormat, result);
        reason = text;
    }
    if (shownReason.empty())
        shownReason = WideText(reason);
    AppendStatus(kStatusFailed + target + "\r\n" + kStatusReasonIndent + reason + "\r\n",
                 WideText(kStatusFailed) + shownTarget + L"\r\n" + WideText(kStatusReasonIndent) +
                     shownReason + L"\r\n");
    MarkStatusChanged();
    appState.trace.WriteLine(kTraceFailed, std::to_string(result) + " " + target);
    ShowFailureNotice();
}

void ShowFailureNotice() {
    SendMessageA(appState.mainWindow, kFailureNoticeMessage, 0, 0);
}
