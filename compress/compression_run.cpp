// The Compress command and the worker that calls the archiver once per target.
//
// While a run is under way the worker owns the binding, its own copies of the parent
// directory and profile row, and the process's working directory; the user-interface thread
// refuses anything that would change them (another Compress, a new parent directory).
#include "compress/compression_run.h"

#include "app/app_state.h"
#include "app/message_box.h"
#include "app/run_progress.h"
#include "app/status_display.h"
#include "app/texts.h"
#include "compress/archiver_profiles.h"
#include "compress/command_line.h"
#include "compress/directory_identity.h"
#include "compress/stand_in_archive.h"
#include "compress/subdirectory_search.h"
#include "compress/target_failure.h"
#include "compress/working_directory.h"
#include "res/resource.h"
#include "trace/trace_tags.h"

#include <algorithm>
#include <cstdio>
#include <cwchar>
#include <map>
#include <memory>
#include <vector>

namespace {

void ShowEndMessage(HWND window, int failures) {
    if (failures == 0) {
        ShowMessage(window, kTextFinished, kCaptionFinished, MB_ICONINFORMATION);
        return;
    }
    // Whatever failed (a target, the listing), the title says so until the next run.
    ShowFailureNotice();
    char text[512];
    std::snprintf(text, sizeof text, kTextFinishedWithFailuresFormat, failures);
    ShowMessage(window, text, kCaptionFinishedWithFailures, MB_ICONWARNING);
}

// A device name with or without an extension ("aux", "nul.txt", "com1"), which the path layer
// takes for the device.
bool IsDeviceName(const std::wstring& name) {
    std::wstring base = name.substr(0, name.find(L'.'));
    while (!base.empty() && base.back() == L' ')
        base.pop_back();
    if (base.empty())
        return false;
    CharUpperBuffW(&base[0], static_cast<DWORD>(base.size()));
    for (const wchar_t* device : {L"CON", L"PRN", L"AUX", L"NUL", L"CONIN$", L"CONOUT$"}) {
        if (base == device)
            return true;
    }
    return base.size() == 4 &&
           (base.compare(0, 3, L"COM") == 0 || base.compare(0, 3, L"LPT") == 0) &&
           base[3] >= L'1' && base[3] <= L'9';
}

// Whether the 8-bit path calls would open another thing than the folder of this exact name:
// they drop trailing dots and spaces ("abc." is "abc", "..." and " " the parent) and take
// device names for devices. Chooses the reason shown; the identity check decides.
bool IsNameThePathLayerAlters(const std::wstring& name) {
    return name.empty() || name.back() == L'.' || name.back() == L' ' || IsDeviceName(name);
}

// Whether `name` holds a character that Windows file names cannot (a Linux folder may): a
// control character, one the path syntax uses, or half of a surrogate pair. Such a name is
// never used as a path, where ':' would name a stream and '*' match other files.
bool HasCharacterWindowsNamesLack(const std::wstring& name) {
    for (size_t i = 0; i < name.size(); ++i) {
        const wchar_t c = name[i];
        if (c < 0x20 || std::wcschr(L"\\/:*?\"<>|", c))
            return true;
        if (c >= 0xD800 && c <= 0xDBFF) {
            if (i + 1 == name.size() || name[i + 1] < 0xDC00 || name[i + 1] > 0xDFFF)
                return true;
            ++i;
        } else if (c >= 0xDC00 && c <= 0xDFFF) {
            return true;
        }
    }
    return false;
}

// The parent is entered as the folder that was chosen, by identity, or not at all: "photos "
// would otherwise enter "photos", and "..." the folder above or the parent's own parent.
bool EnterRunParent(DirectoryIdentity& parent) {
    if (!SetWorkingDirectory(appState.runParent))
        return false;
    DirectoryIdentity entered;
    return IdentifyDirectory(ExactPath(appState.runParent), parent) &&
           IdentifyWorkingDirectory(entered) && entered == parent;
}

// What the walk keeps from target to target.
struct RunWalk {
    DirectoryIdentity parent;
    std::wstring exactParent;
    // Every folder above the parent, up to its root.
    std::vector<DirectoryIdentity> above;
    // The archive names compressed into so far, in upper case since Windows names ignore
    // case, with the path of each in the code page and as the display shows it.
    std::map<std::wstring, std::pair<std::string, std::wstring>> archives;
};

// A target as the walk listed it, with the identity of the folder of its exact name taken
// then, so that whatever takes its place later is not entered as it.
struct ListedTarget {
    Subdirectory entry;
    DirectoryIdentity identity;
    bool identified = false;
};

enum class TargetOutcome { kCompressed, kFailed, kParentGone };

std::string TargetPath(const Subdirectory& target) {
    return appState.runParent + "\\" + target.name;
}

// The target's path as the status display shows it, with the folder's exact name.
std::wstring ShownTargetPath(const Subdirectory& target) {
    return WideText(appState.runParent) + L"\\" + target.exactName;
}

bool ParentStillThere(const RunWalk& walk) {
    DirectoryIdentity now;
    return IdentifyDirectory(walk.exactParent, now) && now == walk.parent;
}

std::wstring ArchiveKey(const Subdirectory& target) {
    std::wstring key = target.exactName + L".zip";
    CharUpperBuffW(&key[0], static_cast<DWORD>(key.size()));
    return key;
}

// The reason a target fails when it is the parent or a folder above it, whose archive would
// hold the parent's own folders and the archives of the run; null for any other target. A
// file system that numbers no file makes every identity alike and tells nothing here.
const char* AncestorReason(const ListedTarget& listed, const RunWalk& walk) {
    if (!listed.identified || !listed.identity.HasFileIndex())
        return nullptr;
    if (listed.identity == walk.parent)
        return kReasonParentItself;
    if (std::find(walk.above.begin(), walk.above.end(), listed.identity) != walk.above.end())
        return kReasonFolderAboveParent;
    return nullptr;
}

// Archives the target into parent\name.zip, if it can be entered as itself and its archive
// is its own. A name the ANSI code page cannot hold is entered by its exact name, and its
// archive written under a stand-in name and put in place.
TargetOutcome CompressTarget(const ListedTarget& listed, RunWalk& walk) {
    const Subdirectory& entry = listed.entry;
    const HWND window = appState.mainWindow;
    const std::string target = TargetPath(entry);
    const std::wstring shownTarget = ShownTargetPath(entry);
    const std::string statusLine = kStatusCompressing + target + "\r\n";
    const std::wstring shownLine = WideText(kStatusCompressing) + shownTarget + L"\r\n";

    // The archiver is never called for a target not entered as itself: it would archive
    // another folder under this name, or write its archive beside the parent.
    auto notEntered = [&](const char* why) {
        if (!ParentStillThere(walk))
            return TargetOutcome::kParentGone;
        // Shown first so the user can see which target the message is about.
        AppendStatus(statusLine, shownLine);
        std::string reason = kTextChdirFailed;
        if (why)
            reason += std::string("\r\n") + kStatusReasonIndent + why;
        ReportTargetFailure(target, shownTarget, kNotEnteredResult, reason);
        ShowStatus(window);
        ShowMessage(window, kTextChdirFailed, kCaptionFailure, MB_ICONERROR);
        return TargetOutcome::kFailed;
    };
    auto failed = [&](int result, const std::string& reason, const std::wstring& shownReason) {
        AppendStatus(statusLine, shownLine);
        ReportTargetFailure(target, shownTarget, result, reason, shownReason);
        return TargetOutcome::kFailed;
    };
    const bool altered = IsNameThePathLayerAlters(entry.exactName);
    if (!entry.nameKept && HasCharacterWindowsNamesLack(entry.exactName))
        return notEntered(kReasonNameNotForWindows);
    if (!entry.nameKept && altered)
        return notEntered(kReasonNameAltered);
    const std::wstring key = ArchiveKey(entry);
    const auto shared = walk.archives.find(key);
    if (shared != walk.archives.end())
        return failed(kNotEnteredResult,
                      kReasonSharedArchiveBefore + shared->second.first + kReasonSharedArchiveAfter,
                      WideText(kReasonSharedArchiveBefore) + shared->second.second +
                          WideText(kReasonSharedArchiveAfter));
    if (const char* reason = AncestorReason(listed, walk))
        return failed(kNotEnteredResult, reason, std::wstring());
    // The 8-bit call cannot name a folder whose name the code page lacks; the wide one takes
    // the same path with its exact name, which the path layer leaves as it is.
    const bool entered =
        entry.nameKept
            ? SetWorkingDirectory(target)
            : SetWorkingDirectory(WideText(appState.runParent) + L"\\" + entry.exactName);
    if (!entered)
        return notEntered(altered ? kReasonNameAltered : nullptr);
    DirectoryIdentity identity;
    if (!listed.identified || !IdentifyWorkingDirectory(identity) || identity != listed.identity)
        return notEntered(altered ? kReasonNameAltered : kReasonOtherDirectory);
    // A file system that numbers no file (some network shares) makes every identity alike;
    // there a name the path layer alters is never taken for the folder it names.
    if (!identity.HasFileIndex() && altered)
        return notEntered(kReasonNameAltered);

    walk.archives.emplace(key, std::make_pair(target + ".zip", shownTarget + L".zip"));
    appState.trace.WriteLine(kTraceCurrentDir, GetWorkingDirectory());
    AppendStatus(statusLine, shownLine);
    // The dialog shows it within a refresh period; the end of the run shows it in any case.
    MarkStatusChanged();

    std::string archiveName = entry.name;
    std::unique_ptr<StandInArchive> standIn;
    if (!entry.nameKept) {
        standIn = std::make_unique<StandInArchive>(walk.exactParent, entry.exactName);
        std::string reason;
        if (!standIn->Prepare(reason)) {
            ReportTargetFailure(target, shownTarget, kNotEnteredResult, reason);
            return TargetOutcome::kFailed;
        }
        archiveName = StandInName(entry.exactName);
    }
    const std::string commandLine =
        ComposeCommandLine(appState.runRow, appState.level, archiveName);
    appState.trace.WriteLine(kTraceCmdline, commandLine);
    std::string output;
    const int result = appState.binding.Run(commandLine, output);
    if (result != 0) {
        ReportTargetFailure(target, shownTarget, result, ArchiverReason(output));
        return TargetOutcome::kFailed;
    }
    std::string reason;
    if (standIn && !standIn->PutInPlace(reason)) {
        ReportTargetFailure(target, shownTarget, kNotPutInPlaceResult, reason);
        return TargetOutcome::kFailed;
    }
    return TargetOutcome::kCompressed;
}

} // namespace

int StartCompression(HWND window) {
    if (appState.running) {
        ShowMessage(window, kTextBusy, kCaptionError, MB_ICONWARNING);
        return 0;
    }
    if (appState.parentDir.empty()) {
        ShowMessage(window, kTextNoParent, kCaptionError, MB_ICONERROR);
        return 0;
    }
    appState.binding.SetOwner(window);

    int row = static_cast<int>(SendDlgItemMessageA(window, IDC_FORMAT_LIST, CB_GETCURSEL, 0, 0));
    if (row < 0 || row >= kArchiverProfileCount)
        row = 0;
    appState.formatIndex = row;
    const ArchiverProfile& profile = kArchiverProfiles[row];
    if (!appState.binding.Load(profile.libraryFile, profile.entryPoint))
        return 0;
    const bool archiverReports =
        appState.binding.ReportProgressTo(window, kArchiverProgressMessage);

    appState.runParent = appState.parentDir;
    appState.runRow = row;
    appState.stopRequested = false;
    appState.running = true;
    // An earlier run may have put its failure notice in the title, which stays if no run
    // starts after all.
    char title[256] = {};
    GetWindowTextA(window, title, sizeof title);
    SetWindowTextA(window, kMainWindowTitle);
    // Before the worker, whose messages may come as soon as it runs.
    BeginRunProgress(window, archiverReports);

    HANDLE thread = CreateThread(nullptr, 0, CompressionWorker, window, 0, nullptr);
    if (!thread) {
        appState.running = false;
        EndRunProgress(window);
        SetWindowTextA(window, title);
        ShowMessage(window, kTextNoWorker, kCaptionError, MB_ICONERROR);
        return 0;
    }
    appState.workerThread.Reset(thread);
    return 1;
}

void EndCompression() {
    appState.running = false;
}

void WaitForWorkerEnd() {
    appState.workerThread.WaitForEnd();
    appState.workerThread.Reset();
}

DWORD WINAPI CompressionWorker(LPVOID) {
    const std::string startDir = GetWorkingDirectory();
    appState.trace.WriteLine(kTraceDir, startDir);

    // Everything below is relative to the working directory: if the parent cannot be entered
    // as itself, the walk would compress the subdirectories of some other directory.
    DirectoryIdentity parent;
    if (EnterRunParent(parent))
        CompressAllTargets(parent);
    else
        ShowMessage(appState.mainWindow, kTextParentUnreachable, kCaptionFailure, MB_ICONERROR);

    SetWorkingDirectory(startDir);
    // Nothing after this waits for the window's thread, which may now wait for this one.
    PostMessageA(appState.mainWindow, kWorkerStoppedMessage, 0, 0);
    return 1;
}

void CompressAllTargets(const DirectoryIdentity& parent) {
    const HWND window = appState.mainWindow;
    RunWalk walk;
    walk.parent = parent;
    walk.exactParent = ExactPath(appState.runParent);
    // The targets are listed whole first, so that a walk that has to stop knows how many it
    // leaves undone. Archives written into the parent during the walk are files anyway.
    std::vector<ListedTarget> targets;
    bool listingFailed = false;
    {
        SubdirectorySearch search;
        if (!search.Start("*.*"))
            return;
        ListedTarget target;
        while (search.Next(target.entry)) {
            target.identified = IdentifyDirectory(
                ExactChild(walk.exactParent, target.entry.exactName), target.identity);
            targets.push_back(target);
        }
        listingFailed = search.Failed();
    }
    walk.above = IdentifyFoldersAbove(walk.exactParent);
    RemoveLeftoverStandIns(walk.exactParent);
    ClearStatus();
    int failures = 0;
    const int all = static_cast<int>(targets.size());
    // Sent, so the title counts the targets before the first call; posted after that, so a run
    // over many small folders never waits for the window's thread.
    if (all > 0)
        SendMessageA(window, kTargetsProgressMessage, 0, all);
    for (size_t i = 0; i < targets.size() && !appState.stopRequested; ++i) {
        if (i > 0)
            PostMessageA(window, kTargetsProgressMessage, i, all);
        const TargetOutcome outcome = CompressTarget(targets[i], walk);
        if (outcome == TargetOutcome::kCompressed)
            continue;
        if (outcome == TargetOutcome::kFailed) {
            ++failures;
            continue;
        }
        // Every target from here on would fail the same way, each with a box to dismiss: one
        // message says why the run stops, and the status display names what is in no archive.
        for (size_t undone = i; undone < targets.size(); ++undone)
            ReportTargetFailure(TargetPath(targets[undone].entry),
                                ShownTargetPath(targets[undone].entry), kNotEnteredResult,
                                kReasonRunStopped);
        failures += static_cast<int>(targets.size() - i);
        ShowStatus(window);
        ShowMessage(window, kTextParentGone, kCaptionFailure, MB_ICONERROR);
        break;
    }
    // A listing that broke off may have left targets out; that is a failure too.
    if (listingFailed)
        ++failures;
    // The window is closing and nobody is left to read the end of the run.
    if (appState.stopRequested)
        return;

    SendMessageA(window, kWalkEndedMessage, 0, 0);
    AppendStatus(kStatusDone);
    ShowStatus(window);
    ShowEndMessage(window, failures);
}
