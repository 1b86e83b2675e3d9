// Owning the worker's thread handle.
#include "compress/worker_thread.h"

WorkerThread::~WorkerThread() {
    Reset();
}

void WorkerThread::Reset(HANDLE thread) {
    if (handle)
        CloseHandle(handle);
    handle = thread;
}

void WorkerThread::WaitForEnd() const {
    if (!handle)
        return;
    // A worker still at work sends to this thread's window (the status display, its title);
    // those sends are answered while waiting, so that neither thread waits for the other.
    while (MsgWaitForMultipleObjects(1, &handle, FALSE, INFINITE, QS_SENDMESSAGE) ==
           WAIT_OBJECT_0 + 1) {
        MSG message;
        PeekMessageA(&message, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
    }
}
