// Test tool: drives the archiver DLLs the way the program does, plus the few platform steps
// the tests need from inside Windows (holding a file open, setting attributes).
//
//   archiver_call call DLL ENTRY FOLDER COMMANDLINE [--output-size N] [--null-command-line]
//                 [--then FOLDER COMMANDLINE] [--leave-free MIB]
//       (with --leave-free: the call is made with all the process's free address space
//        reserved but one hole of MIB MiB, so that the archiver runs out of memory there)
//       (with --then: after the first call prints "paused", a line on stdin makes a second
//        call in the same process, whose figures follow)
//   archiver_call threads DLL ENTRY FOLDER COMMANDLINE [FOLDER COMMANDLINE]...
//       (the calls one after another in one process, the process's threads listed before
//        and after each; then the library is released, and the tool waits until the module
//        is gone from the process, for at most a minute)
//   archiver_call exports DLL NAME...
//   archiver_call hold FILE          (opens FILE with no sharing until a line arrives on stdin)
//   archiver_call attributes FILE hidden|system|readonly...
//   archiver_call code-page-932     (prints, for every lead byte of code page 932 and every
//                                    trail byte, the character the platform reads them as, for
//                                    tools/make-code-page-932.py)
#include <windows.h>
#include <psapi.h>
#include <tlhelp32.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

typedef int(WINAPI* ArchiverEntry)(HWND window, LPCSTR commandLine, LPSTR output, DWORD outputSize);

constexpr int kExitUsage = 100;
constexpr int kExitLoadFailed = 101;
constexpr int kExitOutputContractBroken = 102;
constexpr int kExitPlatformFailed = 103;

// The buffer the program passes, and the size it declares.
constexpr size_t kBufferBytes = 4096;
constexpr DWORD kProgramOutputSize = 1024;
constexpr unsigned char kUntouched = 0xcd;

template <typename Function> Function GetProcAddressAs(HMODULE module, const char* name) {
    return reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

class Module {
public:
    explicit Module(HMODULE module) : module(module) {}
    ~Module() {
        if (module)
            FreeLibrary(module);
    }
    Module(const Module&) = delete;
    Module& operator=(const Module&) = delete;
    HMODULE Get() const { return module; }

private:
    HMODULE module;
};

PROCESS_MEMORY_COUNTERS MemoryCounters() {
    PROCESS_MEMORY_COUNTERS counters{};
    counters.cb = sizeof counters;
    GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters);
    return counters;
}

// The most private memory the process held while it lived. Wine reports the current value as
// the peak, so a thread samples it as well.
class PrivateMemoryPeak {
public:
    PrivateMemoryPeak()
        : sampler([this] {
              while (!stop) {
                  Sample();
                  Sleep(2);
              }
          }) {}
    ~PrivateMemoryPeak() { Stop(); }
    PrivateMemoryPeak(const PrivateMemoryPeak&) = delete;
    PrivateMemoryPeak& operator=(const PrivateMemoryPeak&) = delete;

    size_t Stop() {
        stop = true;
        if (sampler.joinable())
            sampler.join();
        Sample();
        return peak;
    }

private:
    void Sample() {
        PROCESS_MEMORY_COUNTERS counters = MemoryCounters();
        size_t now = std::max(counters.PagefileUsage, counters.PeakPagefileUsage);
        if (now > peak)
            peak = now;
    }

    std::atomic<bool> stop{false};
    std::atomic<size_t> peak{0};
    std::thread sampler;
};

// Reserves every free range of the address space of 1 MiB or more but one hole of `leftMiB`
// MiB, so that the call that follows has that much, what the heaps hold free and the smaller
// gaps to allocate in. Reserving takes no memory, so this is fast and the ceiling the same in
// every run. Under Wine the smaller gaps must stay: its own side of a file call (listing a
// folder, say) maps its buffers there, and fails the call for lack of memory before the
// archiver's own allocations come near the ceiling. A negative size reserves nothing.
class AddressSpaceSqueeze {
public:
    explicit AddressSpaceSqueeze(long leftMiB) {
        if (leftMiB < 0)
            return;
        size_t leftBytes = static_cast<size_t>(leftMiB) << 20;
        blocks.reserve(kMaxBlocks);
        void* hole =
            leftBytes ? VirtualAlloc(nullptr, leftBytes, MEM_RESERVE, PAGE_NOACCESS) : nullptr;
        for (size_t size = size_t{1} << 30; size >= kGranularity; size /= 2) {
            while (blocks.size() < kMaxBlocks) {
                void* block = VirtualAlloc(nullptr, size, MEM_RESERVE, PAGE_NOACCESS);
                if (!block)
                    break;
                blocks.push_back(block);
                reserved += size;
            }
        }
        if (hole)
            VirtualFree(hole, 0, MEM_RELEASE);
    }
    ~AddressSpaceSqueeze() { Release(); }
    AddressSpaceSqueeze(const AddressSpaceSqueeze&) = delete;
    AddressSpaceSqueeze& operator=(const AddressSpaceSqueeze&) = delete;

    void Release() {
        for (void* block : blocks)
            VirtualFree(block, 0, MEM_RELEASE);
        blocks.clear();
    }
    size_t Reserved() const { return reserved; }

private:
    static constexpr size_t kGranularity = 1024 * 1024;
    static constexpr size_t kMaxBlocks = 1 << 17;
    std::vector<void*> blocks;
    size_t reserved = 0;
};

// Bytes go to stdout unchanged, so the caller decodes the archivers' code-page-932 text.
void Print(const std::string& text) {
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text.data(), static_cast<DWORD>(text.size()),
              &written, nullptr);
}

std::string Ansi(const wchar_t* text) {
    int needed = WideCharToMultiByte(CP_ACP, 0, text, -1, nullptr, 0, nullptr, nullptr);
    std::string bytes(static_cast<size_t>(needed), '\0');
    WideCharToMultiByte(CP_ACP, 0, text, -1, bytes.data(), needed, nullptr, nullptr);
    bytes.resize(bytes.size() - 1);
    return bytes;
}

// One call of the entry point, as the program makes it; prints its figures.
int CallOnce(ArchiverEntry entry, const wchar_t* folder, const wchar_t* line, DWORD outputSize,
             bool nullCommandLine, long leaveFreeMiB) {
    if (!SetCurrentDirectoryW(folder)) {
        Print("cannot enter folder\n");
        return kExitPlatformFailed;
    }

    std::string commandLine = Ansi(line);
    std::vector<unsigned char> buffer(kBufferBytes, kUntouched);
    PrivateMemoryPeak privatePeak;
    LARGE_INTEGER frequency, started, ended;
    QueryPerformanceFrequency(&frequency);
    AddressSpaceSqueeze squeeze(leaveFreeMiB);
    QueryPerformanceCounter(&started);
    int result = entry(nullptr, nullCommandLine ? nullptr : commandLine.c_str(),
                       reinterpret_cast<LPSTR>(buffer.data()), outputSize);
    QueryPerformanceCounter(&ended);
    size_t squeezed = squeeze.Reserved();
    squeeze.Release();
    size_t peakPrivate = privatePeak.Stop();
    PROCESS_MEMORY_COUNTERS counters = MemoryCounters();

    // Never past the declared size, and zero-terminated within it.
    bool contractKept = true;
    for (size_t i = outputSize; i < kBufferBytes; ++i)
        if (buffer[i] != kUntouched)
            contractKept = false;
    size_t length = 0;
    while (length < outputSize && buffer[length] != 0)
        ++length;
    if (outputSize > 0 && length == outputSize)
        contractKept = false;

    char figures[240];
    std::snprintf(figures, sizeof figures,
                  "result=%d\npeak_private_bytes=%lu\npeak_working_set=%lu\ncall_seconds=%.4f\n"
                  "reserved_bytes=%lu\n",
                  result, static_cast<unsigned long>(peakPrivate),
                  static_cast<unsigned long>(counters.PeakWorkingSetSize),
                  double(ended.QuadPart - started.QuadPart) / double(frequency.QuadPart),
                  static_cast<unsigned long>(squeezed));
    Print(figures);
    Print("output=" + std::string(reinterpret_cast<char*>(buffer.data()), length) + "\n");
    if (!contractKept) {
        Print("output buffer contract broken\n");
        return kExitOutputContractBroken;
    }
    return result;
}

int Call(int argc, wchar_t** argv) {
    if (argc < 6)
        return kExitUsage;
    DWORD outputSize = kProgramOutputSize;
    bool nullCommandLine = false;
    long leaveFreeMiB = -1;
    const wchar_t* thenFolder = nullptr;
    const wchar_t* thenLine = nullptr;
    for (int i = 6; i < argc; ++i) {
        if (wcscmp(argv[i], L"--output-size") == 0 && i + 1 < argc)
            outputSize = wcstoul(argv[++i], nullptr, 10);
        else if (wcscmp(argv[i], L"--leave-free") == 0 && i + 1 < argc)
            leaveFreeMiB = wcstol(argv[++i], nullptr, 10);
        else if (wcscmp(argv[i], L"--null-command-line") == 0)
            nullCommandLine = true;
        else if (wcscmp(argv[i], L"--then") == 0 && i + 2 < argc) {
            thenFolder = argv[++i];
            thenLine = argv[++i];
        } else
            return kExitUsage;
    }
    if (outputSize > kBufferBytes)
        return kExitUsage;

    Module library(LoadLibraryA(Ansi(argv[2]).c_str()));
    if (!library.Get()) {
        Print("load failed\n");
        return kExitLoadFailed;
    }
    auto entry = GetProcAddressAs<ArchiverEntry>(library.Get(), Ansi(argv[3]).c_str());
    if (!entry) {
        Print("entry point missing\n");
        return kExitLoadFailed;
    }
    int result = CallOnce(entry, argv[4], argv[5], outputSize, nullCommandLine, leaveFreeMiB);
    if (!thenFolder || result >= kExitUsage)
        return result;
    // The test changes the folders from outside between the calls.
    Print("paused\n");
    char line[16];
    DWORD read = 0;
    ReadFile(GetStdHandle(STD_INPUT_HANDLE), line, sizeof line, &read, nullptr);
    return CallOnce(entry, thenFolder, thenLine, outputSize, nullCommandLine, -1);
}

// The identifiers of this process's threads, in rising order, separated by commas.
std::string ThreadList() {
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE)
        return "none";
    THREADENTRY32 thread{};
    thread.dwSize = sizeof thread;
    std::vector<DWORD> ids;
    for (BOOL more = Thread32First(snapshot, &thread); more;
         more = Thread32Next(snapshot, &thread)) {
        if (thread.th32OwnerProcessID == GetCurrentProcessId())
            ids.push_back(thread.th32ThreadID);
    }
    CloseHandle(snapshot);
    std::sort(ids.begin(), ids.end());
    std::string list;
    for (DWORD id : ids)
        list += (list.empty() ? "" : ",") + std::to_string(id);
    return list;
}

int Threads(int argc, wchar_t** argv) {
    if (argc < 6 || (argc - 4) % 2 != 0)
        return kExitUsage;
    HMODULE module = LoadLibraryA(Ansi(argv[2]).c_str());
    if (!module) {
        Print("load failed\n");
        return kExitLoadFailed;
    }
    auto entry = GetProcAddressAs<ArchiverEntry>(module, Ansi(argv[3]).c_str());
    if (!entry) {
        Print("entry point missing\n");
        return kExitLoadFailed;
    }
    const std::string threadsBefore = ThreadList();
    std::string figures = "threads_before=" + threadsBefore + "\n";
    for (int i = 4, call = 1; i + 1 < argc; i += 2, ++call) {
        if (!SetCurrentDirectoryW(argv[i])) {
            Print("cannot enter folder\n");
            return kExitPlatformFailed;
        }
        std::vector<char> output(kBufferBytes);
        const int result =
            entry(nullptr, Ansi(argv[i + 1]).c_str(), output.data(), kProgramOutputSize);
        const std::string number = std::to_string(call);
        figures += "result_" + number + "=" + std::to_string(result) + "\nthreads_after_" + number +
                   "=" + ThreadList() + "\n";
    }
    SetCurrentDirectoryW(L"\\");
    wchar_t path[MAX_PATH * 2] = {};
    GetModuleFileNameW(module, path, MAX_PATH * 2);
    FreeLibrary(module);
    LARGE_INTEGER frequency, released, now;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&released);
    // The library goes when its last thread leaves it through FreeLibraryAndExitThread, which
    // still has that thread's end to run: the threads are listed once they are all gone, or
    // within the same minute.
    bool loaded = true;
    std::string threads;
    for (;;) {
        loaded = GetModuleHandleW(path) != nullptr;
        threads = ThreadList();
        QueryPerformanceCounter(&now);
        if ((!loaded && threads == threadsBefore) ||
            now.QuadPart - released.QuadPart > 60 * frequency.QuadPart)
            break;
        Sleep(50);
    }
    figures += "unloaded=" + std::to_string(!loaded) + "\nthreads_after_unload=" + threads + "\n";
    Print(figures);
    return 0;
}

int Exports(int argc, wchar_t** argv) {
    if (argc < 4)
        return kExitUsage;
    Module library(LoadLibraryA(Ansi(argv[2]).c_str()));
    if (!library.Get())
        return kExitLoadFailed;
    int missing = 0;
    for (int i = 3; i < argc; ++i) {
        bool found = GetProcAddress(library.Get(), Ansi(argv[i]).c_str()) != nullptr;
        Print(Ansi(argv[i]) + (found ? " found\n" : " missing\n"));
        missing += found ? 0 : 1;
    }
    return missing;
}

int Hold(int argc, wchar_t** argv) {
    if (argc < 3)
        return kExitUsage;
    HANDLE file = CreateFileW(argv[2], GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        Print("cannot open\n");
        return kExitPlatformFailed;
    }
    Print("held\n");
    char line[16];
    DWORD read = 0;
    ReadFile(GetStdHandle(STD_INPUT_HANDLE), line, sizeof line, &read, nullptr);
    CloseHandle(file);
    return 0;
}

int Attributes(int argc, wchar_t** argv) {
    if (argc < 4)
        return kExitUsage;
    DWORD attributes = 0;
    for (int i = 3; i < argc; ++i) {
        if (wcscmp(argv[i], L"hidden") == 0)
            attributes |= FILE_ATTRIBUTE_HIDDEN;
        else if (wcscmp(argv[i], L"system") == 0)
            attributes |= FILE_ATTRIBUTE_SYSTEM;
        else if (wcscmp(argv[i], L"readonly") == 0)
            attributes |= FILE_ATTRIBUTE_READONLY;
        else
            return kExitUsage;
    }
    DWORD existing = GetFileAttributesW(argv[2]);
    if (existing == INVALID_FILE_ATTRIBUTES ||
        !SetFileAttributesW(argv[2], (existing & FILE_ATTRIBUTE_DIRECTORY) | attributes))
        return kExitPlatformFailed;
    return (GetFileAttributesW(argv[2]) & attributes) == attributes ? 0 : kExitPlatformFailed;
}

// One line per lead byte: the byte, then for each trail byte 0x40-0xFC but 0x7F the UTF-16
// code of the pair, or "-" where the pair is no character; all in hex.
int CodePage932() {
    for (int lead = 0x80; lead <= 0xff; ++lead) {
        if (!IsDBCSLeadByteEx(932, static_cast<BYTE>(lead)))
            continue;
        std::printf("%02x", lead);
        for (int trail = 0x40; trail <= 0xfc; ++trail) {
            if (trail == 0x7f)
                continue;
            const char pair[2] = {static_cast<char>(lead), static_cast<char>(trail)};
            wchar_t wide[2];
            int length = MultiByteToWideChar(932, MB_ERR_INVALID_CHARS, pair, 2, wide, 2);
            if (length == 1)
                std::printf(" %04x", static_cast<unsigned>(wide[0]));
            else
                std::printf(" -");
        }
        std::printf("\n");
    }
    return 0;
}

} // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 2)
        return kExitUsage;
    std::wstring command = argv[1];
    if (command == L"call")
        return Call(argc, argv);
    if (command == L"threads")
        return Threads(argc, argv);
    if (command == L"exports")
        return Exports(argc, argv);
    if (command == L"hold")
        return Hold(argc, argv);
    if (command == L"attributes")
        return Attributes(argc, argv);
    if (command == L"code-page-932")
        return CodePage932();
    return kExitUsage;
}
