// The counter behind the progress messages: a few atomics that the pipeline's threads add to,
// and a post (never a send, which would wait for the caller's thread) at most every
// kProgressIntervalMs.
#include "archivers/update/call_progress.h"

#include <algorithm>
#include <atomic>

namespace {

std::atomic<HWND> registeredWindow{nullptr};
std::atomic<UINT> registeredMessage{0};

// Of the call under way; a caller makes one call at a time.
std::atomic<HWND> callWindow{nullptr};
UINT callMessage = 0;
std::atomic<uint64_t> listedBytes{0};
std::atomic<uint64_t> countedBytes{0};
std::atomic<DWORD> lastPost{0};

} // namespace

void RegisterProgressWindow(HWND window, UINT message) {
    registeredMessage = message;
    registeredWindow = window;
}

void BeginCallProgress() {
    callWindow = nullptr;
    callMessage = registeredMessage;
    listedBytes = 0;
    countedBytes = 0;
    callWindow = registeredWindow.load();
}

void ExpectProgressBytes(uint64_t listed) {
    listedBytes = listed;
    countedBytes = 0;
    lastPost = GetTickCount();
}

void CountProgressBytes(uint64_t bytes) {
    const HWND window = callWindow;
    if (!window)
        return;
    const uint64_t counted = countedBytes.fetch_add(bytes) + bytes;
    const DWORD now = GetTickCount();
    DWORD last = lastPost;
    if (now - last < kProgressIntervalMs || !lastPost.compare_exchange_strong(last, now))
        return;
    const uint64_t listed = listedBytes;
    if (listed == 0)
        return;
    // A file that grew since it was listed can take the count past the listed bytes.
    const uint64_t done = std::min(counted, listed);
    const WPARAM fraction =
        static_cast<WPARAM>(done / static_cast<double>(listed) * kProgressScale);
    PostMessageW(window, callMessage, fraction, 0);
}
