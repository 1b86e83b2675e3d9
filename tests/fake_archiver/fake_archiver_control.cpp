// The test side of the test archiver.
#include "tests/fake_archiver/fake_archiver.h"

#include <stdexcept>

namespace {

// Loads an archiver DLL by name and drives it through exports that Resolve looks up again on each
// call. Windows maps a DLL once per process, so code in this process that loads the same one
// shares the state set here. The constructor therefore resets that state before a test uses it.
template <typename Function> Function Resolve(HMODULE module, const char* name) {
    auto function =
        reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(module, name)));
    if (!function)
        throw std::runtime_error(std::string("the test archiver lacks ") + name);
    return function;
}

} // namespace

FakeArchiver::FakeArchiver(const char* library) : module(LoadLibraryA(library)) {
    if (!module)
        throw std::runtime_error(std::string("cannot load ") + library);
    Resolve<void(WINAPI*)()>(module, "FakeReset")();
}

FakeArchiver::~FakeArchiver() {
    // Looks up its export in the module, so it has to run before FreeLibrary.
    Hold(false);
    FreeLibrary(module);
}

void FakeArchiver::SetResult(const std::string& target, int result) {
    Resolve<void(WINAPI*)(LPCSTR, int)>(module, "FakeSetResult")(target.c_str(), result);
}

void FakeArchiver::Hold(bool hold) {
    Resolve<void(WINAPI*)(BOOL)>(module, "FakeHold")(hold);
}

void FakeArchiver::Release(int calls) {
    Resolve<void(WINAPI*)(int)>(module, "FakeRelease")(calls);
}

bool FakeArchiver::WaitForCalls(int count, DWORD timeoutMs) {
    return Resolve<BOOL(WINAPI*)(int, DWORD)>(module, "FakeWaitForCalls")(count, timeoutMs);
}

std::vector<ArchiverCall> FakeArchiver::Calls() {
    // Taken once: calls that arrive during the loop are left out.
    int count = Resolve<int(WINAPI*)()>(module, "FakeCallCount")();
    auto get = Resolve<void(WINAPI*)(int, LPSTR, int, LPSTR, int)>(module, "FakeGetCall");
    std::vector<ArchiverCall> calls;
    for (int i = 0; i < count; ++i) {
        // Zero-filled, so a buffer left unwritten reads as an empty string.
        std::vector<char> line(8192), directory(8192);
        get(i, line.data(), 8192, directory.data(), 8192);
        calls.push_back({line.data(), directory.data()});
    }
    return calls;
}
