// Owning the worker's thread handle.
#include "compress/worker_thread.h"

WorkerThread::~WorkerThread() {
    Reset();
}

void WorkerThread::Reset(HANDLE thread) {
    // Closing a handle neither stops nor awaits its thread; after this, WaitForEnd no longer sees
    // it.
    if (handle)
        CloseHandle(handle);
    handle = thread;
}

void WorkerThread::WaitForEnd() const {
    if (handle)
        WaitForSingleObject(handle, INFINITE);
}
