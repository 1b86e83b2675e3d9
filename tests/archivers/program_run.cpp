// The whole program in its real window, compressing a parent folder with the bundled
// archivers beside it. test_program_compress.py builds the folder, runs this and checks the
// archives with independent readers.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdlib>
#include <string>

#include "app/texts.h"
#include "tests/support/program_fixture.h"

namespace {

std::string Environment(const char* name) {
    char value[1024];
    DWORD length = GetEnvironmentVariableA(name, value, sizeof value);
    return length > 0 && length < sizeof value ? std::string(value, length) : std::string();
}

class BundledArchiverRun : public ProgramTest {};

TEST_F(BundledArchiverRun, CompressesTheParentGiven) {
    const std::string parent = Environment("FOLDCRATE_ARCHIVER_PARENT");
    ASSERT_FALSE(parent.empty()) << "FOLDCRATE_ARCHIVER_PARENT names the parent folder";
    TakeParent(parent);
    ChooseProfile(std::atoi(Environment("FOLDCRATE_ARCHIVER_ROW").c_str()));
    MoveSlider(std::atoi(Environment("FOLDCRATE_ARCHIVER_LEVEL").c_str()));
    MessageBoxSeen end = CompressAndWait();
    EXPECT_EQ(end.caption, kCaptionFinished);
}

} // namespace
