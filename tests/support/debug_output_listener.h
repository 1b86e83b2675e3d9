// Reads this process's debugger output the way a debug viewer does: through the
// DBWIN_BUFFER mapping and its two events. The names are global to a Wine prefix, so tests
// that listen hold the CTest resource lock "dbwin".
#pragma once

#include <windows.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

class DebugOutputListener {
public:
    DebugOutputListener();
    ~DebugOutputListener();
    DebugOutputListener(const DebugOutputListener&) = delete;
    DebugOutputListener& operator=(const DebugOutputListener&) = delete;

    // Every OutputDebugStringA text of this process so far, one entry per call.
    std::vector<std::string> Messages();
    // All of it joined, and split into lines at line feeds (the last, open line dropped).
    std::string Text();
    std::vector<std::string> Lines();
    // Waits until the joined text contains `needle`.
    bool WaitForText(const std::string& needle, DWORD timeoutMs = 10000);
    // Waits until at least `count` messages, or `count` whole lines, have arrived.
    bool WaitForMessages(size_t count, DWORD timeoutMs = 10000);
    bool WaitForLines(size_t count, DWORD timeoutMs = 10000);

private:
    void Read();

    HANDLE mapping = nullptr;
    HANDLE bufferReady = nullptr;
    HANDLE dataReady = nullptr;
    const char* view = nullptr;
    bool stopping = false;
    std::mutex lock;
    std::vector<std::string> messages;
    std::thread reader;
};
