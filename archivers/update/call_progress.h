// How far a call has come, for a caller that asked to be told: the bytes of the files read and
// compressed against the bytes listed, posted to the caller's window from whichever thread
// counts them.
#pragma once

#include <windows.h>

#include <cstdint>

// The message's wParam: how far the call has come, in ten-thousandths (0 to 10000).
constexpr WPARAM kProgressScale = 10000;
// At most one message in this many milliseconds, so that the caller's window is never flooded.
constexpr DWORD kProgressIntervalMs = 100;

// The caller's window and message for the calls that follow; a null window stops the messages.
void RegisterProgressWindow(HWND window, UINT message);

// At the start of a call: nothing counted yet, the registration as it stands now.
void BeginCallProgress();
// Once the files to compress are known: the bytes they were listed with.
void ExpectProgressBytes(uint64_t listed);
// From any thread, when `bytes` of file data have been read and compressed.
void CountProgressBytes(uint64_t bytes);
