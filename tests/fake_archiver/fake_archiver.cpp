// The test archiver library: records every call, optionally holds it, and returns the result
// chosen for the target it is called in.
#include <windows.h>

#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace {

struct Recorded {
    std::string commandLine;
    std::string workingDirectory;
};

// Guards all the state below; waiting on the condition variable gives it up, so the control
// functions can run while a call is held.
std::mutex lock;
std::condition_variable changed;
std::vector<Recorded> calls;
std::map<std::string, int> results;
bool holding = false;
// Passes not yet used: a held call takes one as it leaves, so releasing 2 with three calls waiting
// leaves one waiting.
int released = 0;

std::string WorkingDirectory() {
    // With no buffer the size returned counts the terminator, but the second call returns the
    // length without it: 8, then 7 for C:\work.
    DWORD size = GetCurrentDirectoryA(0, nullptr);
    std::string path(size, '\0');
    path.resize(GetCurrentDirectoryA(size, &path[0]));
    return path;
}

std::string LastComponent(const std::string& path) {
    size_t cut = 0;
    for (size_t i = 0; i < path.size(); ++i) {
        // The second byte of a double-byte character can be 0x5C, so it is skipped lest it pass
        // for a separator.
        if (IsDBCSLeadByte(static_cast<BYTE>(path[i])))
            ++i;
        else if (path[i] == '\\')
            cut = i + 1;
    }
    return path.substr(cut);
}

int Call(LPCSTR commandLine, LPSTR output, DWORD outputSize) {
    std::unique_lock<std::mutex> hold(lock);
    const std::string directory = WorkingDirectory();
    // Recorded before the wait, so a test can see that a call has arrived while it is still held.
    calls.push_back({commandLine ? commandLine : "", directory});
    changed.notify_all();
    changed.wait(hold, [] { return !holding || released > 0; });
    if (holding)
        --released;
    if (output && outputSize)
        lstrcpynA(output, "test archiver", outputSize);
    // Looked up after the wait, so a result set while the call is held still applies; the
    // directory was read on entry.
    auto found = results.find(LastComponent(directory));
    return found == results.end() ? 0 : found->second;
}

} // namespace

extern "C" {

int WINAPI Zip(HWND, LPCSTR commandLine, LPSTR output, DWORD outputSize) {
    return Call(commandLine, output, outputSize);
}

int WINAPI SevenZip(HWND, LPCSTR commandLine, LPSTR output, DWORD outputSize) {
    return Call(commandLine, output, outputSize);
}

void WINAPI FakeReset() {
    std::lock_guard<std::mutex> hold(lock);
    calls.clear();
    results.clear();
    holding = false;
    released = 0;
}

void WINAPI FakeSetResult(LPCSTR target, int result) {
    std::lock_guard<std::mutex> hold(lock);
    results[target] = result;
}

// Ending the hold lets every waiting call through without using up passes.
void WINAPI FakeHold(BOOL hold) {
    std::lock_guard<std::mutex> guard(lock);
    holding = hold != FALSE;
    changed.notify_all();
}

void WINAPI FakeRelease(int count) {
    std::lock_guard<std::mutex> hold(lock);
    released += count;
    changed.notify_all();
}

// Returns at once if enough calls are already recorded, and FALSE if the time runs out first.
BOOL WINAPI FakeWaitForCalls(int count, DWORD timeoutMs) {
    std::unique_lock<std::mutex> hold(lock);
    return changed.wait_for(hold, std::chrono::milliseconds(timeoutMs),
                            [count] { return static_cast<int>(calls.size()) >= count; });
}

int WINAPI FakeCallCount() {
    std::lock_guard<std::mutex> hold(lock);
    return static_cast<int>(calls.size());
}

// The index counts from 0 in order of arrival and must be below the call count; text too long for
// its buffer is cut.
void WINAPI FakeGetCall(int index, LPSTR commandLine, int commandSize, LPSTR directory,
                        int directorySize) {
    std::lock_guard<std::mutex> hold(lock);
    lstrcpynA(commandLine, calls[index].commandLine.c_str(), commandSize);
    lstrcpynA(directory, calls[index].workingDirectory.c_str(), directorySize);
}
}
