// The folder browser.
#include "parent/folder_browser.h"

#include <shlobj.h>

#include "app/app_state.h"
#include "parent/parent_directory.h"
#include "parent/settings_file.h"
#include "trace/trace_tags.h"

namespace {

// Owns the shell allocator and frees item lists through it.
class ShellAllocator {
public:
    ShellAllocator() {
        if (FAILED(SHGetMalloc(&malloc)))
            malloc = nullptr;
    }
    ~ShellAllocator() {
        if (malloc)
            malloc->Release();
    }
    ShellAllocator(const ShellAllocator&) = delete;
    ShellAllocator& operator=(const ShellAllocator&) = delete;

    explicit operator bool() const { return malloc != nullptr; }
    void Free(void* block) { malloc->Free(block); }

private:
    IMalloc* malloc = nullptr;
};

} // namespace

int SelectParent(HWND window) {
    if (RefuseParentChangeDuringRun(window))
        return 1;
    char buffer[kSavedParentSize] = {};
    LoadSavedParent(buffer);
    std::wstring exact;
    if (BrowseForParent(window, buffer, buffer, &exact) != 1)
        return 1;
    appState.trace.WriteLine(kTraceSet, buffer);
    return SetParentDirectory(window, buffer, exact.empty() ? nullptr : exact.c_str());
}

int BrowseForParent(HWND owner, const char* initial, char* out, std::wstring* exact) {
    ShellAllocator allocator;
    if (!allocator)
        return 0;

    char displayName[MAX_PATH];
    BROWSEINFOA info = {};
    info.hwndOwner = owner;
    info.pidlRoot = nullptr;
    info.pszDisplayName = displayName;
    info.lpszTitle = nullptr;
    info.ulFlags = BIF_RETURNONLYFSDIRS;
    info.lpfn = BrowseCallback;
    info.lParam = reinterpret_cast<LPARAM>(initial);
    info.iImage = 0;

    LPITEMIDLIST item = SHBrowseForFolderA(&info);
    if (!item) {
        lstrcpyA(out, "");
        return 0;
    }
    BOOL converted = SHGetPathFromIDListA(item, out);
    // The 8-bit path gives a character the code page lacks as "?"; the window shows the folder
    // chosen as it is.
    wchar_t shown[MAX_PATH] = {};
    if (converted && exact && SHGetPathFromIDListW(item, shown))
        *exact = shown;
    allocator.Free(item);
    if (!converted) {
        lstrcpyA(out, "");
        return 0;
    }
    return 1;
}

int CALLBACK BrowseCallback(HWND window, UINT message, LPARAM, LPARAM data) {
    // The selection can be set only once the dialog exists; TRUE marks data as a path string, not
    // an item list.
    if (message == BFFM_INITIALIZED && data)
        SendMessageA(window, BFFM_SETSELECTIONA, TRUE, data);
    return 0;
}
