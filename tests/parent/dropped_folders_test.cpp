// Folders dropped onto the main window through a real drop handle and WM_DROPFILES.
#include <gtest/gtest.h>

#include "app/app_state.h"
#include "app/status_display.h"
#include "res/resource.h"
#include "tests/parent/parent_test.h"

namespace {

// Relative to the test tree; a name ending in ".txt" is made as a file, any other as a folder
// with one subfolder "sub of <name>".
struct DropCase {
    const char* label;
    std::vector<std::string> items;
    // The item that ends as the parent directory; -1 for none.
    int parent;
};

void PrintTo(const DropCase& drop, std::ostream* out) {
    *out << drop.label;
}

std::string SubfolderOf(const std::string& relative) {
    return "sub of " + LastComponents(relative, 1)[0];
}

bool IsFileItem(const std::string& relative) {
    return relative.size() > 4 && relative.compare(relative.size() - 4, 4, ".txt") == 0;
}

class DropTest : public ParentTest, public ::testing::WithParamInterface<DropCase> {};

TEST_P(DropTest, TakesTheLastDroppedFolderAndTracesEveryItem) {
    const DropCase& drop = GetParam();
    std::vector<std::string> paths;
    std::vector<std::string> dropped;
    std::vector<std::string> directories;
    for (const std::string& item : drop.items) {
        const std::string path = IsFileItem(item) ? tree.MakeFile(item, "x") : tree.MakeDir(item);
        if (!IsFileItem(item)) {
            tree.MakeDir(item + "\\" + SubfolderOf(item));
            directories.push_back(path + "\\*.*");
        }
        paths.push_back(path);
        // Double-byte names sit below the root only, and each one is one component.
        std::string traced = DoubledAscii(tree.Path());
        const std::vector<std::string> components = LastComponents(item, 99);
        for (auto component = components.rbegin(); component != components.rend(); ++component)
            traced += "\\\\" + *component;
        dropped.push_back(traced);
    }

    const HDROP handle = MakeDrop(paths);
    const size_t lines = drop.items.size() + directories.size();
    PostMessageA(window, WM_DROPFILES, reinterpret_cast<WPARAM>(handle), 0);
    ASSERT_TRUE(
        WaitUntil([&] { return TraceCount("dropped:") + TraceCount("directory:") >= lines; }));

    EXPECT_EQ(TraceLines("dropped:"), dropped);
    EXPECT_EQ(TraceLines("directory:"), directories);
    EXPECT_TRUE(WaitUntil([&] { return GlobalSize(handle) == 0; })) << "the drop is released";
    if (drop.parent < 0) {
        EXPECT_EQ(appState.parentDir, "");
        EXPECT_FALSE(FileExists(SettingsFile()));
        EXPECT_EQ(ControlText(window, IDC_PARENT_PATH), "");
        EXPECT_EQ(ControlText(window, IDC_STATUS), "");
        return;
    }
    const std::string& parent = paths[drop.parent];
    const std::string listing = Listing({SubfolderOf(drop.items[drop.parent])});
    EXPECT_EQ(appState.parentDir, parent);
    EXPECT_EQ(SavedParentIn(SettingsFile()), parent);
    EXPECT_EQ(FileBytes(SettingsFile()), SettingsText(parent));
    EXPECT_EQ(ControlText(window, IDC_PARENT_PATH), parent);
    EXPECT_EQ(ControlText(window, IDC_STATUS), listing);
    EXPECT_EQ(StatusSnapshot(), listing);
}

INSTANTIATE_TEST_SUITE_P(
    Drops, DropTest,
    ::testing::Values(DropCase{"OneFolder", {"a"}, 0},
                      DropCase{"FileThenFolder", {"notes.txt", "a"}, 1},
                      DropCase{"FolderThenFile", {"a", "notes.txt"}, 0},
                      DropCase{"TwoFolders", {"a", "b"}, 1},
                      DropCase{"FileOnly", {"notes.txt"}, -1},
                      // Second bytes 0x5C in the folder above and at the end of the name.
                      DropCase{"SecondByteBackslash", {"ソ\\能 表"}, 0}),
    [](const auto& info) { return std::string(info.param.label); });

} // namespace
