// Threads that live as long as the library is loaded and run the compression's workers, so that
// a call does not start and end threads of its own: under Wine a new thread costs the server
// more requests than the whole archive of a folder of small files.
#pragma once

// Runs task(context) on a thread of the pool: one that is idle, or a new one. False, with
// nothing run, when no thread could take it; the caller then does the work itself. The task
// must not raise an exception.
//
// A thread that has been idle for a while ends. Each thread holds a reference to the module
// its code is in and releases it as it ends (FreeLibraryAndExitThread), so that a FreeLibrary
// of the caller never unloads the code a thread of the pool is still in, and no thread is ever
// waited for under the loader's lock.
bool RunOnPoolThread(void (*task)(void*), void* context);
