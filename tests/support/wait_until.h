// Polling for a condition that another thread or process brings about: the test programs and
// the demonstration driver wait this way for windows to appear, change and go.
#pragma once

#include <windows.h>

#include <functional>

// Polls `condition` every 10 ms until it holds; false once `timeoutMs` have passed.
inline bool WaitUntil(const std::function<bool()>& condition, DWORD timeoutMs = 20000) {
    const DWORD begin = GetTickCount();
    while (!condition()) {
        if (GetTickCount() - begin > timeoutMs)
            return false;
        Sleep(10);
    }
    return true;
}
