// Dropped folders.
#include "parent/dropped_folders.h"

#include <string>

#include "app/app_state.h"
#include "app/message_box.h"
#include "app/texts.h"
#include "compress/directory_identity.h"
#include "compress/path_text.h"
#include "parent/parent_directory.h"
#include "trace/trace_tags.h"

namespace {

constexpr int kDroppedPathSize = 520;

// The path of dropped item `index`, whole whatever its length.
std::string DroppedPath(HDROP drop, UINT index) {
    UINT length = DragQueryFileA(drop, index, nullptr, 0);
    std::string path(length + 1 > kDroppedPathSize ? length + 1 : kDroppedPathSize, '\0');
    length = DragQueryFileA(drop, index, &path[0], static_cast<UINT>(path.size()));
    path.resize(length);
    return path;
}

bool IsDirectory(const std::string& path) {
    DWORD attributes = GetFileAttributesA(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// A folder whose path is longer than the 8-bit calls take: the program could neither list nor
// enter it, yet the wide calls see it.
bool IsDirectoryTooLongToEnter(const std::string& path) {
    const std::wstring exact = ExactPath(path);
    if (exact.empty() || WideText(path).size() < MAX_PATH)
        return false;
    DWORD attributes = GetFileAttributesW(exact.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

} // namespace

void HandleDroppedFiles(HWND window, HDROP drop) {
    if (!RefuseParentChangeDuringRun(window)) {
        UINT count = DragQueryFileA(drop, 0xFFFFFFFF, nullptr, 0);
        for (UINT index = 0; index < count; ++index) {
            const std::string path = DroppedPath(drop, index);
            appState.trace.WriteLine(kTraceDropped, DoubleBackslashes(path));
            // Checked as fetched: doubling would break a name whose second byte is 0x5C.
            if (IsDirectory(path))
                SetParentDirectory(window, path.c_str());
            else if (IsDirectoryTooLongToEnter(path))
                ShowMessage(window, kTextDroppedPathTooLong, kCaptionError, MB_ICONWARNING);
        }
    }
    DragFinish(drop);
}
