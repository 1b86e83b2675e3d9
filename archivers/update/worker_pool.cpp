// The pool of long-lived worker threads: a queue of tasks under a slim lock, and threads that
// wait on it until they have been idle for kIdleMilliseconds.
#include "archivers/update/worker_pool.h"

#include <windows.h>

#include <new>

namespace {

// Long enough to span the time the caller spends between two calls of a run over many folders,
// short enough that a library the caller has released goes soon after.
constexpr DWORD kIdleMilliseconds = 5000;

struct Task {
    void (*run)(void*);
    void* context;
    Task* next;
};

// Plain data only, so that nothing of the pool is destroyed at the process's end while a
// thread that the end stopped may have been in the middle of it.
SRWLOCK poolLock = SRWLOCK_INIT;
CONDITION_VARIABLE taskQueued = CONDITION_VARIABLE_INIT;
Task* firstTask = nullptr; // under poolLock
Task* lastTask = nullptr;  // under poolLock
unsigned idleThreads = 0;  // under poolLock, waiting for a task
unsigned queuedTasks = 0;  // under poolLock

// The module this code is in, with one more reference taken for the thread; null where it is
// the program itself, which is never unloaded.
HMODULE ReferenceOwnModule() {
    HMODULE module = nullptr;
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                            reinterpret_cast<LPCWSTR>(&ReferenceOwnModule), &module))
        return nullptr;
    if (module == GetModuleHandleW(nullptr)) {
        FreeLibrary(module);
        return nullptr;
    }
    return module;
}

DWORD WINAPI PoolThread(LPVOID parameter) {
    HMODULE module = static_cast<HMODULE>(parameter);
    AcquireSRWLockExclusive(&poolLock);
    for (;;) {
        if (!firstTask) {
            ++idleThreads;
            const BOOL woken =
                SleepConditionVariableSRW(&taskQueued, &poolLock, kIdleMilliseconds, 0);
            --idleThreads;
            if (!woken && !firstTask)
                break;
            continue;
        }
        Task* task = firstTask;
        firstTask = task->next;
        if (!firstTask)
            lastTask = nullptr;
        --queuedTasks;
        ReleaseSRWLockExclusive(&poolLock);
        void (*run)(void*) = task->run;
        void* context = task->context;
        delete task;
        run(context);
        AcquireSRWLockExclusive(&poolLock);
    }
    ReleaseSRWLockExclusive(&poolLock);
    if (module)
        FreeLibraryAndExitThread(module, 0);
    return 0;
}

} // namespace

bool RunOnPoolThread(void (*task)(void*), void* context) {
    Task* queued = new (std::nothrow) Task{task, context, nullptr};
    if (!queued)
        return false;
    AcquireSRWLockExclusive(&poolLock);
    if (lastTask)
        lastTask->next = queued;
    else
        firstTask = queued;
    lastTask = queued;
    ++queuedTasks;
    const bool idleThreadFree = idleThreads >= queuedTasks;
    ReleaseSRWLockExclusive(&poolLock);
    if (idleThreadFree) {
        WakeConditionVariable(&taskQueued);
        return true;
    }

    HMODULE module = ReferenceOwnModule();
    HANDLE thread = CreateThread(nullptr, 0, PoolThread, module, 0, nullptr);
    if (thread) {
        CloseHandle(thread);
        return true;
    }
    if (module)
        FreeLibrary(module);
    // No thread to take it: the task leaves the queue unrun, unless a thread of the pool that
    // came free meanwhile has taken it already.
    AcquireSRWLockExclusive(&poolLock);
    bool taken = true;
    for (Task** at = &firstTask; *at; at = &(*at)->next) {
        if (*at != queued)
            continue;
        *at = queued->next;
        if (lastTask == queued) {
            lastTask = nullptr;
            for (Task* rest = firstTask; rest; rest = rest->next)
                lastTask = rest;
        }
        --queuedTasks;
        taken = false;
        break;
    }
    ReleaseSRWLockExclusive(&poolLock);
    if (taken)
        return true;
    delete queued;
    return false;
}
