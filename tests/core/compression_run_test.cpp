// Compression runs through the real main window, with the test archivers.
#include <gtest/gtest.h>

#include <windows.h>
#include <commctrl.h>

#include <algorithm>
#include <future>
#include <set>

#include "app/app_state.h"
#include "app/texts.h"
#include "compress/directory_identity.h"
#include "compress/stand_in_archive.h"
#include "compress/subdirectory_search.h"
#include "compress/working_directory.h"
#include "res/resource.h"
#include "tests/fake_archiver/fake_archiver.h"
#include "tests/support/program_fixture.h"
#include "tests/support/temp_tree.h"
#include "tests/support/title_recorder.h"

namespace {

std::string CompressingLine(const std::string& parent, const std::string& name) {
    return std::string(kStatusCompressing) + parent + "\\" + name + "\r\n";
}

// The reason stands on a line of its own, indented by two spaces. A reason of two lines has to
// bring the break and indent between them itself.
std::string FailureLines(const std::string& parent, const std::string& name,
                         const std::string& reason) {
    return std::string(kStatusFailed) + parent + "\\" + name + "\r\n  " + reason + "\r\n";
}

// The targets in the order the archiver was called.
std::vector<std::string> CalledTargets(const std::vector<ArchiverCall>& calls) {
    // The last part of the working directory is the target's name, as the archiver is called from
    // inside the target.
    std::vector<std::string> targets;
    for (const ArchiverCall& call : calls)
        targets.push_back(LastComponents(call.workingDirectory, 1)[0]);
    return targets;
}

// Both test archivers are set up for every test, so a test can also check that the profile it did
// not choose was never called.
class CompressionRunTest : public ProgramTest {
protected:
    FakeArchiver zip{"zip32j.dll"};
    FakeArchiver sevenZip{"7-zip32.dll"};
};

TEST_F(CompressionRunTest, CompressesEveryImmediateSubdirectoryBesideItself) {
    const std::string parent = tree.MakeDir("親 dir");
    // In code page 932 the second byte of 表, ソ and 能 is 0x5C, the same as a backslash, so code
    // that splits paths byte by byte would cut these names in two.
    const std::vector<std::string> names = {"A", "two words", "表", "ソ能", "hidden", "system"};
    for (const std::string& name : names)
        tree.MakeFile("親 dir\\" + name + "\\file.txt", "x");
    // A folder two levels down must not become a target of its own; the exact comparison of
    // targets below would show it.
    tree.MakeDir("親 dir\\A\\nested");
    SetFileAttributesA((parent + "\\hidden").c_str(), FILE_ATTRIBUTE_HIDDEN);
    SetFileAttributesA((parent + "\\system").c_str(), FILE_ATTRIBUTE_SYSTEM);
    tree.MakeFile("親 dir\\plain.txt", "not a target");
    // An archive already beside its folder is a plain file to the search, and is no target either.
    tree.MakeFile("親 dir\\A.zip", "an archive of an earlier run");
    TakeParent(parent);

    MessageBoxSeen end = CompressAndWait();
    EXPECT_EQ(end.caption, kCaptionFinished);
    EXPECT_EQ(end.text, kTextFinished);
    EXPECT_EQ(end.owner, window);

    std::vector<ArchiverCall> calls = zip.Calls();
    std::vector<std::string> targets = CalledTargets(calls);
    // The order the file system lists folders in is not fixed, so the names are compared without
    // it. A multiset still shows a folder compressed twice.
    EXPECT_EQ(std::multiset<std::string>(targets.begin(), targets.end()),
              std::multiset<std::string>(names.begin(), names.end()));
    EXPECT_TRUE(sevenZip.Calls().empty());

    std::string status;
    std::vector<std::string> expectedTrace;
    for (size_t i = 0; i < calls.size(); ++i) {
        EXPECT_EQ(calls[i].workingDirectory, parent + "\\" + targets[i]);
        EXPECT_EQ(calls[i].commandLine, "-Dqr -0 \"..\\" + targets[i] + ".zip\" \"*.*\"");
        // The expected status text is built in the order of the calls, so it also checks that the
        // lines follow the order of the work.
        status += CompressingLine(parent, targets[i]);
    }
    EXPECT_EQ(ControlText(window, IDC_STATUS), status + kStatusDone);
    // The start directory is traced once for the run, while the current directory and command line
    // are traced once for each target.
    EXPECT_EQ(TraceLines("dir:"), std::vector<std::string>{startDir});
    std::vector<std::string> currentDirs = TraceLines("currentdir:");
    std::vector<std::string> commandLines = TraceLines("cmdline:");
    ASSERT_EQ(currentDirs.size(), calls.size());
    ASSERT_EQ(commandLines.size(), calls.size());
    for (size_t i = 0; i < calls.size(); ++i) {
        EXPECT_EQ(currentDirs[i], calls[i].workingDirectory);
        EXPECT_EQ(commandLines[i], calls[i].commandLine);
    }
    EXPECT_EQ(GetWorkingDirectory(), startDir) << "the start directory is restored";
    EXPECT_EQ(WindowText(window), kMainWindowTitle);
}

TEST_F(CompressionRunTest, CompressWithoutAParentShowsWhyAndStartsNothing) {
    ClickButton(window, IDC_COMPRESS);
    MessageBoxSeen box = TakeMessageBox();
    EXPECT_EQ(box.caption, kCaptionError);
    EXPECT_EQ(box.text, kTextNoParent);
    EXPECT_EQ(box.owner, window);
    EXPECT_TRUE(zip.Calls().empty());
    // With no start directory traced, the run did not even begin.
    EXPECT_TRUE(TraceLines("dir:").empty());
}

TEST_F(CompressionRunTest, SevenZipProfileAtTheChosenLevel) {
    const std::string parent = tree.MakeDir("parent");
    tree.MakeDir("parent\\two words");
    TakeParent(parent);
    ChooseProfile(1);
    MoveSlider(7);
    // The slider has to reach both the label and the shared state, since the level is used later,
    // when the command line is put together.
    EXPECT_EQ(ControlText(window, IDC_LEVEL_VALUE), "現在値7");
    EXPECT_EQ(appState.level, 7);

    EXPECT_EQ(CompressAndWait().caption, kCaptionFinished);
    // The library is still loaded after the run has ended.
    EXPECT_NE(GetModuleHandleA("7-zip32.dll"), nullptr);
    std::vector<ArchiverCall> calls = sevenZip.Calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].commandLine, "u -tzip -mx=7 -r0 \"..\\two words.zip\" \"*\"");
    EXPECT_TRUE(zip.Calls().empty());
    EXPECT_EQ(appState.formatIndex, 1);
}

TEST_F(CompressionRunTest, FailedTargetsAreCountedInTheEndMessage) {
    const std::string parent = tree.MakeDir("parent");
    for (const char* name : {"bad1", "good", "bad2"})
        tree.MakeDir(std::string("parent\\") + name);
    // The two results differ so that the trace can show that each target is reported with its own
    // code, and not with the last one or a common one.
    zip.SetResult("bad1", 1);
    zip.SetResult("bad2", 5);
    TakeParent(parent);

    MessageBoxSeen end = CompressAndWait();
    EXPECT_EQ(end.caption, kCaptionFinishedWithFailures);
    EXPECT_EQ(end.text, FailuresEndText(2));

    std::vector<std::string> targets = CalledTargets(zip.Calls());
    ASSERT_EQ(targets.size(), 3u);
    std::string status;
    std::vector<std::string> failedTrace;
    for (const std::string& target : targets) {
        status += CompressingLine(parent, target);
        if (target == "good")
            continue;
        // The test archiver writes "test archiver" as its output text.
        status += FailureLines(parent, target, "test archiver");
        // A trace line starts with the archiver's result: bad1 gives 1 and the path, bad2 gives 5
        // and the path.
        failedTrace.push_back((target == "bad1" ? "1 " : "5 ") + parent + "\\" + target);
    }
    EXPECT_EQ(ControlText(window, IDC_STATUS), status + kStatusDone);
    EXPECT_EQ(TraceLines("failed:"), failedTrace);
    // The title keeps the failure even when a target that went well came after it.
    EXPECT_EQ(WindowText(window), kTextArchiverFailed) << "the failure shows in the title";
}

TEST_F(CompressionRunTest, ParentWithoutSubdirectoriesEndsWithDoneAlone) {
    const std::string parent = tree.MakeDir("parent");
    tree.MakeFile("parent\\only-a-file.txt", "x");
    TakeParent(parent);
    EXPECT_EQ(CompressAndWait().caption, kCaptionFinished);
    // No target line comes before the closing line, and the run still counts as finished without
    // failures.
    EXPECT_EQ(ControlText(window, IDC_STATUS), kStatusDone);
    EXPECT_TRUE(zip.Calls().empty());
}

TEST_F(CompressionRunTest, ParentGoneBeforeCompressSearchesNothing) {
    const std::string parent = tree.MakeDir("parent");
    tree.MakeDir("parent\\A");
    TakeParent(parent);
    // RemoveDirectory takes empty folders only, so the subfolder goes first.
    RemoveDirectoryA((parent + "\\A").c_str());
    ASSERT_TRUE(RemoveDirectoryA(parent.c_str()));
    // The start directory has a subdirectory of its own that must not be compressed.
    tree.MakeDir("start\\not-a-target");

    ClickButton(window, IDC_COMPRESS);
    MessageBoxSeen box = TakeMessageBox();
    EXPECT_EQ(box.caption, kCaptionFailure);
    EXPECT_EQ(box.text, kTextParentUnreachable);
    EXPECT_EQ(box.owner, window);
    ASSERT_TRUE(WaitUntil([] { return !appState.running; }));
    // The run is already over here, so the short wait is for an end message that might still be on
    // its way.
    EXPECT_FALSE(WaitUntil(MessageBoxShowing, 500)) << "no end message follows";
    EXPECT_TRUE(zip.Calls().empty());
    // Falling back to the start directory would have compressed not-a-target; the empty call list
    // and this check together rule that out.
    EXPECT_EQ(GetWorkingDirectory(), startDir);
}

// A name outside the code page comes back from the 8-bit search as "??": the folder is
// entered by its exact name, shown as the 8-bit calls give it, and archived under a stand-in
// name. Stand-ins that killed runs left in the parent go; files of other names, and files of
// that form that hold no archive, stay.
TEST_F(CompressionRunTest, NameOutsideTheCodePageIsEnteredByItsExactName) {
    const std::string parent = tree.MakeDir("parent");
    tree.MakeDir("parent\\A");
    // Hangul has no place in code page 932, so neither character survives the way through an 8-bit
    // call.
    const std::wstring hangul = L"\uD55C\uAE00";
    const std::wstring exactParent = ExactPath(parent);
    ASSERT_TRUE(CreateDirectoryW(ExactChild(exactParent, hangul).c_str(), nullptr));
    const std::string leftover = parent + "\\~foldcrate-0123456789ABCDEF..zip";
    const std::vector<std::string> kept = {parent + "\\~foldcrate-0123456789ABCDEF.zip",
                                           parent + "\\~foldcrate-notes..zip", parent + "\\A.zip",
                                           parent + "\\~foldcrate-FEDCBA9876543210..zip"};
    // MakeFile takes a path inside the tree, so the tree's own path and the backslash after it are
    // cut off.
    for (const std::string& path : kept)
        tree.MakeFile(path.substr(tree.Path().size() + 1), "the user's");
    tree.MakeFile(leftover.substr(tree.Path().size() + 1), "PK\3\4 left by a killed run");
    TakeParent(parent);

    EXPECT_EQ(CompressAndWait().caption, kCaptionFinished);
    std::vector<ArchiverCall> calls = zip.Calls();
    ASSERT_EQ(calls.size(), 2u);
    // Either folder may be listed first, so the call that was not made in A is picked.
    const ArchiverCall& call = calls[0].workingDirectory == parent + "\\A" ? calls[1] : calls[0];
    EXPECT_EQ(call.workingDirectory, parent + "\\??");
    const std::string standIn = StandInName(hangul);
    // The question marks are for showing only: neither the archive's name nor the command line may
    // contain them, as Windows allows no such character in a file name.
    EXPECT_EQ(call.commandLine, "-Dqr -0 \"..\\" + standIn + ".zip\" \"*.*\"");
    // 11 is the length of the prefix ~foldcrate-.
    EXPECT_EQ(standIn.compare(0, 11, "~foldcrate-"), 0) << standIn;
    EXPECT_NE(ControlText(window, IDC_STATUS).find(CompressingLine(parent, "??")),
              std::string::npos);
    EXPECT_TRUE(TraceLines("failed:").empty());
    EXPECT_FALSE(FileExists(leftover));
    for (const std::string& path : kept)
        EXPECT_EQ(FileBytes(path), "the user's") << path;
}

// A user's file that happens to have the target's stand-in name is never removed or written:
// the target fails with its reason and no archiver is called for it.
TEST_F(CompressionRunTest, UsersFileUnderTheStandInNameStaysAndTheTargetFails) {
    const std::string parent = tree.MakeDir("parent");
    const std::wstring hangul = L"\uD55C\uAE00";
    ASSERT_TRUE(CreateDirectoryW(ExactChild(ExactPath(parent), hangul).c_str(), nullptr));
    const std::string standIn = StandInName(hangul) + ".zip";
    tree.MakeFile("parent\\" + standIn, "the user's");
    TakeParent(parent);

    CompressAndWait();
    EXPECT_TRUE(zip.Calls().empty());
    // The refusal is a failed target like others: traced once, with its reason in the status text.
    EXPECT_EQ(TraceLines("failed:").size(), 1u);
    EXPECT_NE(ControlText(window, IDC_STATUS).find(kReasonStandInNameTaken), std::string::npos);
    EXPECT_EQ(FileBytes(parent + "\\" + standIn), "the user's");
}

// While the archiver works on the stand-in, another program puts a file of its own in the
// archive's place: that file stays, the target fails, and no stand-in is left.
TEST_F(CompressionRunTest, ArchiveReplacedDuringTheCallIsLeftAsItIs) {
    const std::string parent = tree.MakeDir("parent");
    const std::wstring name = L"Bj\u00F6rk";
    const std::wstring exactParent = ExactPath(parent);
    ASSERT_TRUE(CreateDirectoryW(ExactChild(exactParent, name).c_str(), nullptr));
    const std::wstring archive = ExactChild(exactParent, name + L".zip");
    const std::wstring standIn = ExactChild(exactParent, WideText(StandInName(name)) + L".zip");
    // These helpers use the wide calls because the archive's exact name cannot be passed through
    // the 8-bit ones. Both close their handle before returning, so they do not block the rename
    // further down.
    auto write = [](const std::wstring& path, const std::string& bytes) {
        HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
        DWORD written = 0;
        WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
        CloseHandle(file);
    };
    auto read = [](const std::wstring& path) {
        HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        char buffer[64];
        DWORD got = 0;
        ReadFile(file, buffer, sizeof buffer, &got, nullptr);
        CloseHandle(file);
        return std::string(buffer, got);
    };
    write(archive, "old archive");
    TakeParent(parent);
    zip.Hold(true);
    ClickButton(window, IDC_COMPRESS);
    ASSERT_TRUE(zip.WaitForCalls(1));
    EXPECT_EQ(read(standIn), "old archive") << "the archiver is given the archive to update";
    const std::wstring theirs = ExactChild(exactParent, L"theirs.tmp");
    write(theirs, "another program's");
    // The replacement is a different file under the same name. A check of the name alone would not
    // notice it, and the archiver's result would overwrite it.
    ASSERT_TRUE(MoveFileExW(theirs.c_str(), archive.c_str(), MOVEFILE_REPLACE_EXISTING));
    zip.Release(1);

    MessageBoxSeen end = TakeMessageBox();
    EXPECT_EQ(end.caption, kCaptionFinishedWithFailures);
    ASSERT_TRUE(WaitUntil([] { return !appState.running; }));
    EXPECT_EQ(read(archive), "another program's");
    EXPECT_EQ(GetFileAttributesW(standIn.c_str()), INVALID_FILE_ATTRIBUTES);
    // AnsiName needs this argument, but the test uses just the name it returns, which is how the
    // status and trace show the folder.
    bool kept = true;
    const std::string shown = AnsiName(name, kept);
    EXPECT_NE(ControlText(window, IDC_STATUS)
                  .find(FailureLines(parent, shown, kReasonArchiveReplacedMeanwhile)),
              std::string::npos)
        << ControlText(window, IDC_STATUS);
    // The code is -2 here because the archiver itself reported no failure; a target given up when
    // the walk stops has -1 instead.
    EXPECT_EQ(TraceLines("failed:"), std::vector<std::string>{"-2 " + parent + "\\" + shown});
}

// Names the 8-bit path calls would take for another folder, made through exact paths: each is
// a failed target, and every archiver call runs in the folder of its own name.
struct NameCase {
    const wchar_t* name;
    // The reason after kTextChdirFailed; null for a target that is compressed.
    const char* reason;
};

// Folders are made whose names differ only in ways the 8-bit path calls lose. Five of the nine
// must fail with their reason, and four must be compressed, with the run going on past the
// failures.
TEST_F(CompressionRunTest, EveryTargetIsEnteredAsItselfOrNotAtAll) {
    const std::string parent = tree.MakeDir("parent");
    const std::wstring exactParent = ExactPath(parent);
    // Windows drops dots and spaces at the end of an ordinary path, so "abc." and "abc " would
    // both lead into abc, which exists here and would be compressed in their stead. The name aux
    // stands for a device. The folder café must not be taken for cafe beside it.
    const std::vector<NameCase> cases = {
        {L"abc", nullptr},
        {L"abc.", kReasonNameAltered},
        {L"abc ", kReasonNameAltered},
        {L"...", kReasonNameAltered},
        {L" ", kReasonNameAltered},
        {L"cafe", nullptr},
        {L"caf\u00E9", nullptr},
        {L"aux", kReasonNameAltered},
        {L"ordinary", nullptr},
    };
    for (const NameCase& name : cases)
        ASSERT_TRUE(CreateDirectoryW(ExactChild(exactParent, name.name).c_str(), nullptr));
    TakeParent(parent);
    ClickButton(window, IDC_COMPRESS);
    int boxes = 0;
    // Each folder that cannot be entered brings a message box that holds up the run. This takes
    // them one by one, counts them, and returns the end message.
    const MessageBoxSeen box = TakeNotEnteredBoxes(boxes);
    EXPECT_EQ(boxes, 5);
    EXPECT_EQ(box.caption, kCaptionFinishedWithFailures);
    EXPECT_EQ(box.text, FailuresEndText(5));
    ASSERT_TRUE(WaitUntil([] { return !appState.running; }));

    std::vector<ArchiverCall> calls = zip.Calls();
    std::vector<std::string> directories;
    for (const ArchiverCall& call : calls)
        directories.push_back(call.workingDirectory);
    // Sorted because the listing order is not fixed; the two equal entries for cafe then stand
    // side by side.
    std::sort(directories.begin(), directories.end());
    // "café" is shown as the 8-bit calls give it.
    EXPECT_EQ(directories, (std::vector<std::string>{parent + "\\abc", parent + "\\cafe",
                                                     parent + "\\cafe", parent + "\\ordinary"}));
    const std::string status = ControlText(window, IDC_STATUS);
    for (const NameCase& name : cases) {
        if (!name.reason)
            continue;
        bool kept = true;
        // The status shows names after conversion, so the expected lines have to be built from the
        // converted name and not from the exact one.
        const std::string shown = AnsiName(name.name, kept);
        const std::string lines =
            CompressingLine(parent, shown) +
            FailureLines(parent, shown, std::string(kTextChdirFailed) + "\r\n  " + name.reason);
        EXPECT_NE(status.find(lines), std::string::npos) << shown << "\n" << status;
    }
    // Five failures traced for the five boxes counted above: none is reported twice and none is
    // left out.
    EXPECT_EQ(TraceLines("failed:").size(), 5u);
    EXPECT_EQ(GetWorkingDirectory(), startDir);
    // The names with trailing dots and spaces can be reached only through exact paths, so the
    // folder is removed by that way.
    RemoveTree(exactParent);
}

// The parent chosen as "photos " beside "photos", or as "...": the 8-bit calls would enter
// another folder and walk its subfolders.
TEST_F(CompressionRunTest, ParentThatCannotBeEnteredAsItselfCompressesNothing) {
    const std::string above = tree.MakeDir("above");
    // This is the wrong folder that an ordinary path to "photos " leads to. If it were entered,
    // inner would turn up in the listing or among the archiver's calls.
    tree.MakeDir("above\\photos\\inner");
    const std::wstring exactAbove = ExactPath(above);
    for (const wchar_t* name : {L"photos ", L"..."}) {
        ASSERT_TRUE(CreateDirectoryW(ExactChild(exactAbove, name).c_str(), nullptr));
        // A subfolder of its own gives each chosen folder something to list, and tells it apart
        // from the folder that would be entered by mistake.
        ASSERT_TRUE(
            CreateDirectoryW(ExactChild(ExactChild(exactAbove, name), L"sub").c_str(), nullptr));
    }
    for (const char* name : {"photos ", "..."}) {
        SCOPED_TRACE(name);
        const std::string parent = above + "\\" + name;
        TakeParent(parent);
        // The listing reads the folder by its exact path and so works, though the same folder
        // cannot be made the current directory. The run therefore has to find that out for itself.
        EXPECT_EQ(ControlText(window, IDC_STATUS), std::string(kStatusTarget) + "sub\r\n")
            << "the listing is the chosen folder's";
        ClickButton(window, IDC_COMPRESS);
        MessageBoxSeen box = TakeMessageBox();
        EXPECT_EQ(box.caption, kCaptionFailure);
        EXPECT_EQ(box.text, kTextParentUnreachable);
        ASSERT_TRUE(WaitUntil([] { return !appState.running; }));
        EXPECT_FALSE(WaitUntil(MessageBoxShowing, 300)) << "no end message follows";
    }
    EXPECT_TRUE(zip.Calls().empty());
    EXPECT_EQ(GetWorkingDirectory(), startDir);
    RemoveTree(exactAbove);
}

// A folder put in a target's place after the run listed it is another folder: not entered as
// the target, and the run goes on.
TEST_F(CompressionRunTest, FolderPutInATargetsPlaceDuringARunIsNotEnteredAsIt) {
    const std::string parent = tree.MakeDir("parent");
    tree.MakeDir("parent\\A");
    tree.MakeDir("parent\\B");
    tree.MakeDir("parent\\C");
    // The walk is expected to take the folders in this same order, so it tells which target comes
    // second. Taken before the run, it still lists the original folders.
    const std::vector<std::string> order = Subdirectories(parent);
    TakeParent(parent);
    zip.Hold(true);
    ClickButton(window, IDC_COMPRESS);
    // By now the targets have been listed and the first is in the archiver, so the swap below
    // falls between listing the second target and entering it.
    ASSERT_TRUE(zip.WaitForCalls(1));
    const std::string replaced = parent + "\\" + order[1];
    // Moving the folder away and making a new one leaves the same path with another folder behind
    // it, so a comparison of names would find nothing changed.
    ASSERT_TRUE(MoveFileA(replaced.c_str(), (parent + "\\moved away").c_str()));
    ASSERT_TRUE(CreateDirectoryA(replaced.c_str(), nullptr));
    // Two calls are let through, for the first and third targets. With only one, the third would
    // stay held and the end message would never come.
    zip.Release(2);

    MessageBoxSeen failed = TakeMessageBox();
    EXPECT_EQ(failed.caption, kCaptionFailure);
    EXPECT_EQ(failed.text, kTextChdirFailed);
    MessageBoxSeen end = TakeMessageBox();
    EXPECT_EQ(end.caption, kCaptionFinishedWithFailures);
    ASSERT_TRUE(WaitUntil([] { return !appState.running; }));
    // The second target is missing from the calls and the third is there, so one folder that
    // cannot be entered does not stop the walk.
    EXPECT_EQ(CalledTargets(zip.Calls()), (std::vector<std::string>{order[0], order[2]}));
    EXPECT_NE(
        ControlText(window, IDC_STATUS)
            .find(FailureLines(parent, order[1],
                               std::string(kTextChdirFailed) + "\r\n  " + kReasonOtherDirectory)),
        std::string::npos)
        << ControlText(window, IDC_STATUS);
}

// The parent renamed while the first target is compressed: the next target cannot be entered,
// the walk stops with one message, and every target left undone is named and counted.
TEST_F(CompressionRunTest, ParentGoneDuringARunStopsTheWalkWithOneMessage) {
    const std::string parent = tree.MakeDir("parent");
    for (const char* name : {"A", "B", "C", "D"})
        tree.MakeDir(std::string("parent\\") + name);
    const std::vector<std::string> order = Subdirectories(parent);
    TakeParent(parent);
    zip.Hold(true);
    ClickButton(window, IDC_COMPRESS);
    ASSERT_TRUE(zip.WaitForCalls(1));
    ASSERT_TRUE(MoveFileA(parent.c_str(), (parent + " renamed").c_str()));
    // One release is enough, as no second call may follow once the parent is gone.
    zip.Release(1);

    MessageBoxSeen gone = TakeMessageBox();
    EXPECT_EQ(gone.caption, kCaptionFailure);
    EXPECT_EQ(gone.text, kTextParentGone);
    EXPECT_EQ(gone.owner, window);
    MessageBoxSeen end = TakeMessageBox();
    EXPECT_EQ(end.caption, kCaptionFinishedWithFailures);
    // Of four targets the first was compressed, which leaves three.
    EXPECT_EQ(end.text, FailuresEndText(3));
    ASSERT_TRUE(WaitUntil([] { return !appState.running; }));
    EXPECT_FALSE(WaitUntil(MessageBoxShowing, 500)) << "one message, then the end";

    EXPECT_EQ(zip.Calls().size(), 1u);
    // Only the first target was started. The others get failure lines without a compressing line
    // before them, as no work on them began.
    std::string status = CompressingLine(parent, order[0]);
    std::vector<std::string> failed;
    for (size_t i = 1; i < order.size(); ++i) {
        status += FailureLines(parent, order[i], kReasonRunStopped);
        // -1 marks a target that was never handed to the archiver.
        failed.push_back("-1 " + parent + "\\" + order[i]);
    }
    EXPECT_EQ(ControlText(window, IDC_STATUS), status + kStatusDone);
    EXPECT_EQ(TraceLines("failed:"), failed);
    EXPECT_EQ(WindowText(window), kTextArchiverFailed);
    EXPECT_EQ(GetWorkingDirectory(), startDir);
}

TEST_F(CompressionRunTest, DriveRootParentGivesADoubleBackslash) {
    TempTree drive{TempTree::OnTestDrive{}};
    drive.MakeDir("A");
    TakeParent("T:\\");
    MessageBoxSeen end = CompressAndWait();

    EXPECT_EQ(end.caption, kCaptionFinished);
    std::vector<ArchiverCall> calls = zip.Calls();
    ASSERT_EQ(calls.size(), 1u);
    // The status joins the parent and the name with one more backslash, while the directory really
    // entered is traced below with a single one.
    EXPECT_EQ(ControlText(window, IDC_STATUS), CompressingLine("T:\\", "A") + kStatusDone);
    EXPECT_EQ(TraceLines("currentdir:"), std::vector<std::string>{"T:\\A"});
    EXPECT_EQ(calls[0].commandLine, "-Dqr -0 \"..\\A.zip\" \"*.*\"");
}

// Japanese names take two bytes a character, so a path well within the platform's limit of
// characters can pass 260 bytes.
TEST_F(CompressionRunTest, PathsLongerThan260BytesAreTracedAndRestoredWhole) {
    // Twenty characters, and forty bytes in code page 932. Six levels with their separators come
    // to 126 characters but 246 bytes, and the temporary folder's path and start take the bytes
    // past 260.
    const std::string component = "表示能力ソ表示能力ソ表示能力ソ表示能力ソ";
    std::string relative = "start";
    for (int depth = 0; depth < 6; ++depth)
        relative += "\\" + component;
    const std::string longStart = tree.MakeDir(relative);
    const std::string parent = tree.MakeDir(relative + "\\親");
    tree.MakeDir(relative + "\\親\\ソ");
    // Guards the test itself: with a shorter path the checks below would pass without trying the
    // long case.
    ASSERT_GT(longStart.size(), size_t(MAX_PATH));
    // The start directory is a long path too, so saving and restoring it is tested along with the
    // targets' paths.
    ASSERT_TRUE(SetCurrentDirectoryA(longStart.c_str()));
    TakeParent(parent);

    EXPECT_EQ(CompressAndWait().caption, kCaptionFinished);
    EXPECT_EQ(TraceLines("dir:"), std::vector<std::string>{longStart});
    EXPECT_EQ(TraceLines("currentdir:"), std::vector<std::string>{parent + "\\ソ"});
    EXPECT_EQ(zip.Calls().at(0).workingDirectory, parent + "\\ソ");
    EXPECT_EQ(GetWorkingDirectory(), longStart);
}

TEST_F(CompressionRunTest, SliderMoveDuringARunAppliesToTheTargetsThatFollow) {
    const std::string parent = tree.MakeDir("parent");
    tree.MakeDir("parent\\A");
    tree.MakeDir("parent\\B");
    TakeParent(parent);
    MoveSlider(3);
    zip.Hold(true);
    ClickButton(window, IDC_COMPRESS);
    ASSERT_TRUE(zip.WaitForCalls(1));
    // The first call's command line was put together before the archiver got it, so this move can
    // affect only the second target.
    MoveSlider(9);
    zip.Release(2);
    EXPECT_EQ(TakeMessageBox().caption, kCaptionFinished);

    std::vector<ArchiverCall> calls = zip.Calls();
    ASSERT_EQ(calls.size(), 2u);
    // Seven characters cover the switches up to the level digit, so the check does not depend on
    // which folder came first.
    EXPECT_EQ(calls[0].commandLine.substr(0, 7), "-Dqr -3");
    EXPECT_EQ(calls[1].commandLine.substr(0, 7), "-Dqr -9");
}

TEST_F(CompressionRunTest, StatusShowsTheTargetBeingCompressedWhileTheArchiverWorks) {
    const std::string parent = tree.MakeDir("parent");
    tree.MakeDir("parent\\A");
    TakeParent(parent);
    zip.Hold(true);
    ClickButton(window, IDC_COMPRESS);
    ASSERT_TRUE(zip.WaitForCalls(1));
    // The worker thread fills the status through the window, so the text may arrive a little later
    // than the call; the wait allows for that. The call is still held, so the closing line cannot
    // be there yet.
    EXPECT_TRUE(WaitUntil(
        [&] { return ControlText(window, IDC_STATUS) == CompressingLine(parent, "A"); }, 5000));
    zip.Release(1);
    EXPECT_EQ(TakeMessageBox().caption, kCaptionFinished);
    EXPECT_EQ(ControlText(window, IDC_STATUS), CompressingLine(parent, "A") + kStatusDone);
}

TEST_F(CompressionRunTest, CompressDuringARunIsRefusedAndTheRunGoesOn) {
    const std::string parent = tree.MakeDir("parent");
    tree.MakeDir("parent\\A");
    tree.MakeDir("parent\\B");
    TakeParent(parent);
    zip.Hold(true);
    ClickButton(window, IDC_COMPRESS);
    ASSERT_TRUE(zip.WaitForCalls(1));
    // Kept to show that the refused click does not start a second worker or put another handle in
    // the first one's place.
    HANDLE firstWorker = appState.workerThread.Get();

    // Another profile is chosen before the second click, so a run started by mistake would show
    // itself by calls to the other archiver.
    ChooseProfile(1);
    ClickButton(window, IDC_COMPRESS);
    MessageBoxSeen refused = TakeMessageBox();
    EXPECT_EQ(refused.caption, kCaptionError);
    EXPECT_EQ(refused.text, kTextBusy);
    EXPECT_EQ(appState.workerThread.Get(), firstWorker);
    // The check holds when the library is not loaded, and also when it is loaded but was never
    // called.
    EXPECT_EQ(GetModuleHandleA("7-zip32.dll") == nullptr || sevenZip.Calls().empty(), true);

    // One release for the call held now and one for the second target, which the first run still
    // has ahead of it.
    zip.Release(2);
    EXPECT_EQ(TakeMessageBox().caption, kCaptionFinished);
    EXPECT_EQ(zip.Calls().size(), 2u);
    EXPECT_TRUE(sevenZip.Calls().empty());
    EXPECT_FALSE(WaitUntil(MessageBoxShowing, 500)) << "only one run ended";
}

TEST_F(CompressionRunTest, ASecondRunReleasesTheFirstWorkerHandle) {
    const std::string parent = tree.MakeDir("parent");
    tree.MakeDir("parent\\A");
    TakeParent(parent);
    CompressAndWait();
    HANDLE first = appState.workerThread.Get();
    // The thread's id is read while the handle is still open. The handle's value alone would prove
    // nothing later, since Windows may give it to a new object.
    const DWORD firstThread = GetThreadId(first);
    ASSERT_NE(firstThread, 0u);
    CompressAndWait();
    // Closed, the handle's value no longer names the first worker: it is invalid, or has
    // been given to another object.
    EXPECT_NE(GetThreadId(first), firstThread);
}

// A library lying in the current directory must not be picked up. The copy is a working archiver
// with the right entry, so only the place it lies in can make the load fail.
TEST_F(CompressionRunTest, ArchiverInTheWorkingDirectoryIsNeverLoaded) {
    const std::string planted = tree.MakeDir("planted");
    char self[MAX_PATH];
    GetModuleFileNameA(nullptr, self, sizeof self);
    std::string fake = self;
    // The test archivers lie beside the test program. The copy gets a name that does not exist
    // there, or the load would succeed from the program's own folder.
    fake = fake.substr(0, fake.rfind('\\')) + "\\zip32j.dll";
    ASSERT_TRUE(CopyFileA(fake.c_str(), (planted + "\\planted.dll").c_str(), FALSE));
    ASSERT_TRUE(SetCurrentDirectoryA(planted.c_str()));

    auto loaded =
        std::async(std::launch::async, [] { return appState.binding.Load("planted.dll", "Zip"); });
    MessageBoxSeen box = TakeMessageBox();
    EXPECT_EQ(box.text, kTextLibraryNotFound);
    EXPECT_EQ(loaded.get(), 0);
    EXPECT_EQ(GetModuleHandleA("planted.dll"), nullptr);
}

// The test archivers have no progress export: the title counts the targets alone while a run is
// under way, each count as its target starts, and says at the end what the run came to.
struct CountedRunCase {
    const char* name;
    const char* failing; // the target whose call fails, or null
    const char* endTitle;
};
const CountedRunCase kCountedRunCases[] = {
    {"AllSucceed", nullptr, kMainWindowTitle},
    {"OneFails", "B", kTextArchiverFailed},
};

// CompressionRunTest is already a GoogleTest fixture, so only the parameter interface is added;
// TestWithParam would bring in a second test base.
class CountedRunTest : public CompressionRunTest,
                       public ::testing::WithParamInterface<CountedRunCase> {};

TEST_P(CountedRunTest, TitleCountsTheTargetsWithoutAPercentage) {
    const std::string parent = tree.MakeDir("parent");
    for (const char* name : {"A", "B", "C"})
        tree.MakeFile(std::string("parent\\") + name + "\\file.txt", "x");
    if (GetParam().failing)
        zip.SetResult(GetParam().failing, 1);
    TakeParent(parent);
    // Installed before the click, so that the title set at the start of the run is recorded as
    // well.
    TitleRecorder recorder(window);
    ASSERT_TRUE(recorder.Installed());
    zip.Hold(true);
    ClickButton(window, IDC_COMPRESS);
    for (int call = 1; call <= 3; ++call) {
        ASSERT_TRUE(zip.WaitForCalls(call));
        // The number is that of the targets finished, one less than the call now held: during the
        // first call the title reads 0/3, during the third 2/3.
        const std::string counted = "Foldcrate - " + std::to_string(call - 1) + "/3";
        EXPECT_TRUE(WaitUntil([&] { return WindowText(window) == counted; }))
            << "at call " << call << ": " << WindowText(window);
        EXPECT_EQ(ControlText(window, IDC_STATUS).find("Foldcrate"), std::string::npos);
        // Letting one call through at a time gives each count a moment in which it must be seen;
        // otherwise a quick run could pass it unnoticed.
        zip.Release(1);
    }
    MessageBoxSeen end = TakeMessageBox();
    EXPECT_EQ(end.caption, GetParam().failing ? kCaptionFinishedWithFailures : kCaptionFinished);
    ASSERT_TRUE(WaitUntil([] { return !appState.running; }));
    EXPECT_EQ(WindowText(window), GetParam().endTitle);

    // Every title of the run: "Foldcrate" as it starts, then counts only, rising, never a
    // percentage and never the failure notice while the run goes on; then its end (set again
    // when the end message names failures).
    std::vector<std::string> titles = recorder.Titles();
    // Drops repeats of the end title until one is left, so that the last entry is the end and
    // those between it and the first are counts. If the titles close with 2/3, end, end, one end
    // is removed.
    while (titles.size() > 1 && titles[titles.size() - 2] == GetParam().endTitle &&
           titles.back() == GetParam().endTitle)
        titles.pop_back();
    ASSERT_GE(titles.size(), 3u);
    EXPECT_EQ(titles.front(), kMainWindowTitle);
    EXPECT_EQ(titles.back(), GetParam().endTitle);
    // Starts below zero so that the first count, 0, passes as not falling. Equal counts in a row
    // are allowed, as the title may be set again for the same target.
    int last = -1;
    for (size_t i = 1; i + 1 < titles.size(); ++i) {
        RunTitle read;
        ASSERT_TRUE(ReadRunTitle(titles[i], read)) << titles[i];
        // ReadRunTitle gives -1 when the title has no percentage.
        EXPECT_EQ(read.percent, -1) << titles[i];
        EXPECT_EQ(read.all, 3);
        EXPECT_GE(read.done, last) << titles[i];
        last = read.done;
    }
    // The count stops at 2 because it rises when a target starts: after the third ends, the end
    // title comes and 3/3 is never shown.
    EXPECT_EQ(last, 2) << "the count reached the last target";
}

INSTANTIATE_TEST_SUITE_P(Cases, CountedRunTest, ::testing::ValuesIn(kCountedRunCases),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
