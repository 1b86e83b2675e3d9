// The program-wide state shared by the main window and the compression worker.
#pragma once

#include <windows.h>

#include <atomic>
#include <mutex>
#include <string>

#include "compress/archiver_binding.h"
#include "trace/trace_stream.h"

// Posted by the worker to the main window as its last act, when it has stopped.
constexpr UINT kWorkerStoppedMessage = WM_APP + 1;

struct AppState {
    // Constructed first and destroyed last, so every other part can trace.
    TraceStream trace;
    // The chosen parent directory exactly as received; empty until one is chosen.
    std::string parentDir;
    // The whole text of the status display, lines ending in CR LF. Guarded by statusLock.
    std::string statusText;
    std::mutex statusLock;
    // Read by the worker at each target, so a slider move applies to the targets that follow.
    std::atomic<int> level{0};
    // The profile row chosen at the last Compress command.
    int formatIndex = 0;
    std::atomic<HWND> mainWindow{nullptr};
    HWND levelSlider = nullptr;
    HWND levelLabel = nullptr;
    HANDLE workerThread = nullptr;

    // A run is under way from the start of a worker until it has stopped. While it is, the
    // binding, the run's parent and its profile row below are the worker's alone.
    std::atomic<bool> running{false};
    // Set when the main window is closed during a run: the worker stops after its target.
    std::atomic<bool> stopRequested{false};
    std::string runParent;
    int runRow = 0;

    // Absolute path of the settings file, fixed at start-up.
    std::string settingsFile;

    ArchiverBinding binding;
};

extern AppState appState;
