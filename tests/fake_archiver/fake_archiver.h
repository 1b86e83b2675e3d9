// The test archiver: a library with the archivers' call form that records each call and
// returns what the test chose. Tests reach its controls through FakeArchiver.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

struct ArchiverCall {
    std::string commandLine;
    std::string workingDirectory;
};

class FakeArchiver {
public:
    // Loads the test archiver `library` (zip32j.dll or 7-zip32.dll beside the tests) and
    // clears what it recorded.
    explicit FakeArchiver(const char* library);
    ~FakeArchiver();

    // Calls made while the working directory's last component is `target` return `result`;
    // all others return 0.
    void SetResult(const std::string& target, int result);
    // While held, each call waits (after recording itself) until released.
    void Hold(bool hold);
    void Release(int calls);
    // Waits until at least `count` calls have been recorded.
    bool WaitForCalls(int count, DWORD timeoutMs = 20000);
    std::vector<ArchiverCall> Calls();

private:
    HMODULE module;
};
