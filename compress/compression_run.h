// A compression run: the Compress command, the worker thread and its walk over the targets.
#pragma once

#include <windows.h>

#include <string>

#include "compress/directory_identity.h"

// On the user-interface thread: 1 when a worker was started, 0 when the command was refused
// or the archiver library failed to load (a message box has said why).
int StartCompression(HWND window);

// On the user-interface thread, when the worker's stopped message has arrived: the run is
// over, and another may start.
void EndCompression();
// On the user-interface thread as the main window ends: returns when the worker of the last
// run, if any, has ended (it has posted its stopped message by then, and waits for nothing),
// and releases its handle.
void WaitForWorkerEnd();

// The worker thread. Its parameter is the main window and is not used. Returns 1.
DWORD WINAPI CompressionWorker(LPVOID parameter);

// Compresses every immediate subdirectory of the working directory, which the worker has
// entered as the run's parent of identity `parent`, then reports the end. Each target is
// entered as itself or not at all, gets an archive of its own, and the walk stops once the
// parent is no longer that directory.
void CompressAllTargets(const DirectoryIdentity& parent);
