// The program-wide state shared by the main window and the compression worker.
#pragma once

#include <windows.h>

#include <atomic>
#include <mutex>
#include <string>

#include "compress/archiver_binding.h"
#include "compress/worker_thread.h"
#include "trace/trace_stream.h"

// Posted by the worker to the main window as its last act, when it has stopped.
constexpr UINT kWorkerStoppedMessage = WM_APP + 1;
// Sent by the worker when a target or the listing failed, so that the title is decided on the
// window's own thread: the failure notice, unless the window is closing.
constexpr UINT kFailureNoticeMessage = WM_APP + 2;
// Sent by another thread to the main window for the status display to catch up with the
// status text on the window's own thread.
constexpr UINT kShowStatusMessage = WM_APP + 6;

struct AppState {
    // Constructed first and destroyed last, so every other part can trace.
    TraceStream trace;
    // The chosen parent directory exactly as received; empty until one is chosen.
    std::string parentDir;
    // The whole text of the status display, lines ending in CR LF. Guarded by statusLock.
    std::string statusText;
    // The same text as the display shows it, each name and path as the file system holds it
    // where the code page has no letter for a character of it. Guarded by statusLock.
    std::wstring statusShown;
    // Counts the times the status text was emptied, so that the display knows whether what it
    // shows is the start of the text or an earlier one. Guarded by statusLock.
    unsigned statusCleared = 0;
    std::mutex statusLock;
    // Read by the worker at each target, so a slider move applies to the targets that follow.
    std::atomic<int> level{0};
    // The profile row chosen at the last Compress command.
    int formatIndex = 0;
    std::atomic<HWND> mainWindow{nullptr};
    HWND levelSlider = nullptr;
    HWND levelLabel = nullptr;
    // The worker of the last run; kept until the next run or the window's end.
    WorkerThread workerThread;

    // A run is under way from the start of a worker until the main window has taken its
    // stopped message; set and cleared on the window's thread only. While it is, the binding,
    // the run's parent and its profile row below are the worker's alone.
    std::atomic<bool> running{false};
    // Set when the main window is closed during a run: the worker stops after its target and
    // the window waits for it.
    std::atomic<bool> stopRequested{false};
    std::string runParent;
    int runRow = 0;

    // Absolute path of the settings file, fixed at start-up.
    std::string settingsFile;

    ArchiverBinding binding;
};

extern AppState appState;
