// Measures a bundled archiver's call alone over a parent of many folders, the way the program
// makes it: one process loads the library once and calls it once per folder, from inside the
// folder, with the program's own command line. Between calls it makes an event whose name says
// which call comes next ("call-cost-mark-N"), so that a trace of the server's requests can be
// cut call by call.
//
//   call_cost DLL PARENT LEVEL [COUNT]     (DLL zip32j.dll or 7-zip32.dll; COUNT folders at most)
//
// Prints one line of key=value figures: the first call's time, and the mean, median and
// slowest of the others.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/bench_clock.h"

namespace {

typedef int(WINAPI* ArchiverEntry)(HWND window, LPCSTR commandLine, LPSTR output, DWORD outputSize);

std::vector<std::string> Folders(const std::string& parent) {
    std::vector<std::string> names;
    WIN32_FIND_DATAA data;
    HANDLE search = FindFirstFileA((parent + "\\*").c_str(), &data);
    if (search == INVALID_HANDLE_VALUE)
        return names;
    do {
        if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && data.cFileName[0] != '.')
            names.push_back(data.cFileName);
    } while (FindNextFileA(search, &data));
    FindClose(search);
    std::sort(names.begin(), names.end());
    return names;
}

void Mark(size_t call) {
    CloseHandle(
        CreateEventA(nullptr, FALSE, FALSE, ("call-cost-mark-" + std::to_string(call)).c_str()));
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: call_cost DLL PARENT LEVEL [COUNT]\n");
        return 2;
    }
    const std::string library = argv[1];
    const std::string parent = argv[2];
    const int level = std::atoi(argv[3]);
    const bool sevenZip = library == "7-zip32.dll";
    HMODULE module = LoadLibraryA(library.c_str());
    if (!module) {
        std::fprintf(stderr, "call_cost: %s cannot be loaded\n", library.c_str());
        return 1;
    }
    const auto entry = reinterpret_cast<ArchiverEntry>(
        reinterpret_cast<void*>(GetProcAddress(module, sevenZip ? "SevenZip" : "Zip")));
    if (!entry)
        return 1;
    std::vector<std::string> folders = Folders(parent);
    if (argc > 4)
        folders.resize(std::min<size_t>(folders.size(), std::strtoul(argv[4], nullptr, 10)));

    std::vector<double> seconds;
    int failed = 0;
    char output[4096];
    for (size_t i = 0; i < folders.size(); ++i) {
        const std::string& name = folders[i];
        Mark(i);
        if (!SetCurrentDirectoryA((parent + "\\" + name).c_str()))
            return 1;
        const std::string line =
            sevenZip
                ? "u -tzip -mx=" + std::to_string(level) + " -r0 \"..\\" + name + ".zip\" \"*\""
                : "-Dqr -" + std::to_string(level) + " \"..\\" + name + ".zip\" \"*.*\"";
        const LARGE_INTEGER started = Now();
        const int result = entry(nullptr, line.c_str(), output, 1024);
        seconds.push_back(Seconds(started, Now()));
        failed += result != 0;
    }
    Mark(folders.size());
    SetCurrentDirectoryA(parent.c_str());
    FreeLibrary(module);
    Mark(folders.size() + 1);

    if (seconds.empty())
        return 1;
    std::vector<double> further(seconds.begin() + 1, seconds.end());
    std::sort(further.begin(), further.end());
    double sum = 0;
    for (double s : further)
        sum += s;
    const size_t n = further.size();
    std::printf("calls=%zu failed=%d first_ms=%.3f further_mean_ms=%.3f further_median_ms=%.3f "
                "further_max_ms=%.3f\n",
                seconds.size(), failed, seconds[0] * 1e3, n ? sum / n * 1e3 : 0.0,
                n ? further[n / 2] * 1e3 : 0.0, n ? further.back() * 1e3 : 0.0);
    return failed ? 1 : 0;
}
