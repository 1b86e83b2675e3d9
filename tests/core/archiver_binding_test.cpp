// Loading archiver libraries by file name and calling their entry point.
#include <gtest/gtest.h>

#include <future>

#include "app/texts.h"
#include "compress/archiver_binding.h"
#include "tests/fake_archiver/fake_archiver.h"
#include "tests/support/temp_tree.h"
#include "tests/support/ui_driver.h"

namespace {

// A library and entry name that cannot be loaded, with the message box expected for them. The name
// becomes part of the test's name, so it holds letters only.
struct LoadFailureCase {
    const char* name;
    const char* library;
    const char* entry;
    const char* text;
    const char* caption;
};

// The entry-point name is checked before the library name.
const LoadFailureCase kLoadFailures[] = {
    {"BothNamesEmpty", "", "", kTextNoFormat, kCaptionInternalError},
    {"EntryNameEmpty", "zip32j.dll", "", kTextNoFormat, kCaptionInternalError},
    {"LibraryNameEmpty", "", "Zip", kTextNoLibraryName, kCaptionInternalError},
    {"LibraryMissing", "no-such-archiver.dll", "Zip", kTextLibraryNotFound, kCaptionError},
    {"EntryMissing", "kernel32.dll", "Zip", kTextLibraryNotFound, kCaptionError},
    {"OtherArchiversEntry", "zip32j.dll", "SevenZip", kTextLibraryNotFound, kCaptionError},
};

// GoogleTest finds this by the argument's type, so it has to be in the same namespace as the
// struct.
void PrintTo(const LoadFailureCase& c, std::ostream* out) {
    *out << c.name;
}

class LoadFailureTest : public ::testing::TestWithParam<LoadFailureCase> {};

TEST_P(LoadFailureTest, ShowsWhyAndFails) {
    const LoadFailureCase& c = GetParam();
    ArchiverBinding binding;
    // Load does not return while its message box is open, so it runs on a second thread and this
    // one takes the box. Called directly, it would block the test.
    auto loaded = std::async(std::launch::async, [&] { return binding.Load(c.library, c.entry); });
    MessageBoxSeen box = TakeMessageBox();
    EXPECT_EQ(box.caption, c.caption);
    EXPECT_EQ(box.text, c.text);
    // Waits for Load to return, which it can do only after the box was taken above.
    EXPECT_EQ(loaded.get(), 0);
}

INSTANTIATE_TEST_SUITE_P(Binding, LoadFailureTest, ::testing::ValuesIn(kLoadFailures),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ArchiverBinding, LoadsAPresentLibrarySilentlyAndAgain) {
    ArchiverBinding binding;
    EXPECT_EQ(binding.Load("zip32j.dll", "Zip"), 1);
    // Loading the same pair again has to succeed like the first time, with no message.
    EXPECT_EQ(binding.Load("zip32j.dll", "Zip"), 1);
    EXPECT_FALSE(MessageBoxShowing());
    EXPECT_NE(GetModuleHandleA("zip32j.dll"), nullptr);
}

TEST(ArchiverBinding, ReleasesTheModuleItReplaces) {
    {
        // The inner scope ends the binding's life before the last check, which looks at what its
        // destructor released.
        ArchiverBinding binding;
        ASSERT_EQ(binding.Load("zip32j.dll", "Zip"), 1);
        ASSERT_EQ(binding.Load("7-zip32.dll", "SevenZip"), 1);
        EXPECT_EQ(GetModuleHandleA("zip32j.dll"), nullptr);
        EXPECT_NE(GetModuleHandleA("7-zip32.dll"), nullptr);
    }
    EXPECT_EQ(GetModuleHandleA("7-zip32.dll"), nullptr) << "released at destruction";
}

TEST(ArchiverBinding, RunHandsOverTheCommandLineAndReturnsTheResultUnchanged) {
    TempTree tree;
    // The test archiver picks its result by the name of the folder it is called in, so the current
    // directory must be the one named five for the 5 to come back.
    ASSERT_TRUE(SetCurrentDirectoryA(tree.MakeDir("five").c_str()));
    FakeArchiver archiver("7-zip32.dll");
    archiver.SetResult("five", 5);
    ArchiverBinding binding;
    ASSERT_EQ(binding.Load("7-zip32.dll", "SevenZip"), 1);
    EXPECT_EQ(binding.Run("u -tzip -mx=5 -r0 \"..\\five.zip\" \"*\""), 5);
    std::vector<ArchiverCall> calls = archiver.Calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].commandLine, "u -tzip -mx=5 -r0 \"..\\five.zip\" \"*\"");
    // Windows does not remove a directory that is a process's current one, so the test steps out
    // before the tree goes out of scope.
    SetCurrentDirectoryA("C:\\");
}

} // namespace
