// The DBWIN protocol: the writer waits for DBWIN_BUFFER_READY, puts its process id and text
// into the shared buffer and signals DBWIN_DATA_READY.
#include "tests/support/debug_output_listener.h"

#include "tests/support/ui_driver.h"

#include <cstring>
#include <stdexcept>

namespace {
// Collects the debugger output of this process on a background thread, for tests to poll. The
// constructor sets up the shared buffer and its events and starts Read, which appends each text to
// `messages`. Messages copies that list, Text joins the copy, Lines splits the joined text, and
// the waits repeat one of these until it satisfies them. `lock` guards `messages` and `stopping`,
// which the reader shares with its callers.
constexpr DWORD kBufferSize = 4096;
}

DebugOutputListener::DebugOutputListener() {
    mapping = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, kBufferSize,
                                 "DBWIN_BUFFER");
    // Both events reset themselves, so one signal releases one waiter and the buffer changes hands
    // one text at a time.
    bufferReady = CreateEventA(nullptr, FALSE, FALSE, "DBWIN_BUFFER_READY");
    dataReady = CreateEventA(nullptr, FALSE, FALSE, "DBWIN_DATA_READY");
    if (!mapping || !bufferReady || !dataReady)
        throw std::runtime_error("cannot listen to the debugger output");
    view = static_cast<const char*>(MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, kBufferSize));
    // Started last, because Read uses the view and both events at once.
    reader = std::thread([this] { Read(); });
}

DebugOutputListener::~DebugOutputListener() {
    {
        std::lock_guard<std::mutex> hold(lock);
        stopping = true;
    }
    // The lock is released by now, as Read needs it to see `stopping`. The view and handles may go
    // only after the join, since the thread uses them until it returns.
    reader.join();
    UnmapViewOfFile(view);
    CloseHandle(dataReady);
    CloseHandle(bufferReady);
    CloseHandle(mapping);
}

void DebugOutputListener::Read() {
    const DWORD self = GetCurrentProcessId();
    SetEvent(bufferReady);
    for (;;) {
        {
            std::lock_guard<std::mutex> hold(lock);
            if (stopping)
                return;
        }
        // The 50 ms limit brings the loop back to the `stopping` test even when nobody writes.
        if (WaitForSingleObject(dataReady, 50) != WAIT_OBJECT_0)
            continue;
        DWORD writer;
        std::memcpy(&writer, view, sizeof writer);
        // The text follows the 4-byte process id, which leaves 4092 bytes at most; strnlen stops
        // there if no terminator comes earlier.
        std::string text(view + sizeof writer, strnlen(view + sizeof writer, kBufferSize - 4));
        if (writer == self) {
            std::lock_guard<std::mutex> hold(lock);
            messages.push_back(text);
        }
        // Signalled for texts of other processes too, or their writers would be held up.
        SetEvent(bufferReady);
    }
}

std::vector<std::string> DebugOutputListener::Messages() {
    std::lock_guard<std::mutex> hold(lock);
    return messages;
}

std::string DebugOutputListener::Text() {
    std::string joined;
    for (const std::string& message : Messages())
        joined += message;
    return joined;
}

std::vector<std::string> DebugOutputListener::Lines() {
    std::vector<std::string> lines;
    // Splitting the joined text lets a line span several messages: "a" and "b\nc" give the one
    // line "ab".
    std::string text = Text();
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(text.substr(start, end - start));
    return lines;
}

bool DebugOutputListener::WaitForText(const std::string& needle, DWORD timeoutMs) {
    return WaitUntil([&] { return Text().find(needle) != std::string::npos; }, timeoutMs);
}

bool DebugOutputListener::WaitForMessages(size_t count, DWORD timeoutMs) {
    return WaitUntil([&] { return Messages().size() >= count; }, timeoutMs);
}

bool DebugOutputListener::WaitForLines(size_t count, DWORD timeoutMs) {
    return WaitUntil([&] { return Lines().size() >= count; }, timeoutMs);
}
