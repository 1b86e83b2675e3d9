// The compression worker's thread handle, with its one owner: closed once, whichever way the
// window or the next run lets it go.
#pragma once

#include <windows.h>

class WorkerThread {
public:
    WorkerThread() = default;
    ~WorkerThread();
    WorkerThread(const WorkerThread&) = delete;
    WorkerThread& operator=(const WorkerThread&) = delete;

    // Takes `thread` (or nothing), closing the handle held before.
    void Reset(HANDLE thread = nullptr);
    // Returns when the thread held has ended; at once when none is held.
    void WaitForEnd() const;
    // The handle held, null when none is; still owned here.
    HANDLE Get() const { return handle; }

private:
    HANDLE handle = nullptr;
};
