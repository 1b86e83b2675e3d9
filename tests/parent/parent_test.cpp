// Shared helpers of the parent-directory tests.
#include "tests/parent/parent_test.h"

#include <commctrl.h>

#include <algorithm>
#include <cstring>

#include "app/texts.h"
#include "res/resource.h"

namespace {

// Drives the shell's folder browser from the test thread and builds the texts that tests compare
// with the program's files and status display. The browser is found among the process's top-level
// windows, and its handles are kept in a FolderBrowser whose methods query the tree and press the
// buttons by window messages. The program and the dialog answer in their own time, so an action is
// followed by polling for its effect: a trace line, a window that appears or one that goes away.
constexpr int kValueSize = 2048;

struct BrowserSearch {
    HWND owner;
    HWND found;
};

// Message boxes share the dialog class "#32770", so the tree view among the direct children is
// what tells the folder browser apart. FALSE ends the enumeration at the first match; without a
// match `found` keeps the null it was given in Find.
BOOL CALLBACK FindBrowserWindow(HWND window, LPARAM data) {
    auto* search = reinterpret_cast<BrowserSearch*>(data);
    DWORD process = 0;
    GetWindowThreadProcessId(window, &process);
    char className[32] = {};
    GetClassNameA(window, className, sizeof className);
    if (process == GetCurrentProcessId() && std::strcmp(className, "#32770") == 0 &&
        IsWindowVisible(window) && GetWindow(window, GW_OWNER) == search->owner &&
        FindWindowExA(window, nullptr, WC_TREEVIEWA, nullptr)) {
        search->found = window;
        return FALSE;
    }
    return TRUE;
}

std::string ItemText(HWND tree, HTREEITEM item) {
    char text[kValueSize] = {};
    TVITEMA entry = {};
    entry.mask = TVIF_TEXT;
    entry.hItem = item;
    entry.pszText = text;
    entry.cchTextMax = sizeof text;
    // The message writes through a plain pointer, which works because FindBrowserWindow accepts
    // only windows of this process. The buffer starts zeroed, so a query that fails yields an
    // empty string.
    SendMessageA(tree, TVM_GETITEMA, 0, reinterpret_cast<LPARAM>(&entry));
    return text;
}

HTREEITEM NextItem(HWND tree, UINT relation, HTREEITEM item) {
    return reinterpret_cast<HTREEITEM>(
        SendMessageA(tree, TVM_GETNEXTITEM, relation, reinterpret_cast<LPARAM>(item)));
}

} // namespace

std::string SettingsFileIn(const std::string& directory) {
    return directory + "\\foldcrate.ini";
}

std::string SavedParentIn(const std::string& file) {
    char value[kValueSize] = {};
    // A missing file, section or key gives kNoValue, while a "dir=" line with nothing after it
    // gives an empty string, so a test can tell the two apart.
    GetPrivateProfileStringA("option", "dir", kNoValue, value, sizeof value, file.c_str());
    return value;
}

std::string SettingsText(const std::string& parent) {
    return "[option]\r\ndir=" + parent + "\r\n";
}

std::string Listing(const std::vector<std::string>& names) {
    std::string text;
    for (const std::string& name : names)
        text += kStatusTarget + name + "\r\n";
    return text;
}

std::string DoubledAscii(const std::string& path) {
    std::string doubled;
    // Goes byte by byte: "T:\a" becomes "T:\\a". A double-byte character whose second byte is 0x5C
    // would get an extra backslash too, hence the limit on the paths it takes.
    for (char c : path) {
        doubled += c;
        if (c == '\\')
            doubled += '\\';
    }
    return doubled;
}

HWND FolderBrowser::Find(HWND owner) {
    BrowserSearch search = {owner, nullptr};
    EnumWindows(FindBrowserWindow, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

FolderBrowser FolderBrowser::WaitFor(HWND owner) {
    FolderBrowser browser;
    // Each poll stores its result as it tests it, so after a timeout `window` is null and the
    // other two handles keep their null defaults.
    WaitUntil([&] { return (browser.window = Find(owner)) != nullptr; });
    if (browser.window) {
        browser.owner = GetWindow(browser.window, GW_OWNER);
        browser.tree = FindWindowExA(browser.window, nullptr, WC_TREEVIEWA, nullptr);
    }
    return browser;
}

std::vector<std::string> FolderBrowser::Selection() const {
    std::vector<std::string> folders;
    // Starts at the caret item, which is the selected one, and climbs until an item has no parent,
    // so the tree's root comes last.
    for (HTREEITEM item = NextItem(tree, TVGN_CARET, nullptr); item;
         item = NextItem(tree, TVGN_PARENT, item))
        folders.push_back(ItemText(tree, item));
    return folders;
}

bool FolderBrowser::WaitForSelection(const std::vector<std::string>& innermostFirst) const {
    return WaitUntil([&] {
        std::vector<std::string> folders = Selection();
        // The size test must come first, since std::equal reads as many folders as
        // `innermostFirst` has. Folders further up are not compared: {"b", "a"} matches a
        // selection of "b", "a" and a drive above them.
        return folders.size() >= innermostFirst.size() &&
               std::equal(innermostFirst.begin(), innermostFirst.end(), folders.begin());
    });
}

bool FolderBrowser::SelectSubfolder(const std::string& name) const {
    HTREEITEM selected = NextItem(tree, TVGN_CARET, nullptr);
    // Expanding comes before the search because a tree may add a folder's children only when it is
    // opened. The message is sent, not posted, so it has been handled before the first child is
    // asked for.
    SendMessageA(tree, TVM_EXPAND, TVE_EXPAND, reinterpret_cast<LPARAM>(selected));
    for (HTREEITEM child = NextItem(tree, TVGN_CHILD, selected); child;
         child = NextItem(tree, TVGN_NEXT, child)) {
        if (ItemText(tree, child) == name)
            return SendMessageA(tree, TVM_SELECTITEM, TVGN_CARET, reinterpret_cast<LPARAM>(child));
    }
    return false;
}

void FolderBrowser::Press(int button) const {
    // Posted so that this thread does not wait inside the click's handler; it polls for the end of
    // the dialog instead.
    PostMessageA(GetDlgItem(window, button), BM_CLICK, 0, 0);
    WaitUntil([&] { return !IsWindow(window); });
}

void FolderBrowser::Accept() const {
    Press(IDOK);
}

void FolderBrowser::Cancel() const {
    Press(IDCANCEL);
}

void ParentTest::DropAndWait(const std::vector<std::string>& paths) {
    size_t folders = 0;
    for (const std::string& path : paths) {
        const DWORD attributes = GetFileAttributesA(path.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
            ++folders;
    }
    // Both goals are fixed before the drop and include the lines already traced. After one folder
    // was dropped, dropping a second waits for 2 of each tag; a plain file raises only the
    // "dropped:" goal.
    const size_t dropped = TraceCount("dropped:") + paths.size();
    const size_t taken = TraceCount("directory:") + folders;
    DropFiles(window, paths);
    ASSERT_TRUE(WaitUntil([&] {
        return TraceCount("dropped:") >= dropped && TraceCount("directory:") >= taken;
    })) << "the program did not take the drop";
}

FolderBrowser ParentTest::OpenBrowser() {
    ClickButton(window, IDC_SELECT_PARENT);
    FolderBrowser browser = FolderBrowser::WaitFor(window);
    // The ASSERT macros need a function that returns void, so this one records the failure and
    // goes on. Callers must check `window` before they use the browser.
    EXPECT_NE(browser.window, nullptr) << "no folder browser owned by the main window";
    return browser;
}

void ParentTest::BrowseOnce() {
    FolderBrowser browser = OpenBrowser();
    if (browser.window)
        browser.Cancel();
}
