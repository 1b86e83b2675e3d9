// Loading and calling an archiver library.
#include "compress/archiver_binding.h"

#include "app/message_box.h"
#include "app/texts.h"
#include "compress/path_text.h"

#include <cstring>

namespace {

// GetProcAddress hands back a generic function pointer; the cast to the real type lives here
// alone, through void* so that no cast-function-type warning is needed anywhere.
template <typename Function> Function GetProcAddressAs(HMODULE module, const char* name) {
    return reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

std::string ModuleDirectory() {
    char path[MAX_PATH * 2] = {};
    return DirectoryOf(std::string(path, GetModuleFileNameA(nullptr, path, sizeof path)));
}

std::string SystemFolder(UINT(WINAPI* get)(LPSTR, UINT)) {
    char path[MAX_PATH * 2] = {};
    return std::string(path, get(path, sizeof path));
}

// Finds a library given by file name alone in the program's folder, the system folders and
// PATH, in that order, but never in the working directory: a library planted beside the
// user's folders must not be loaded. (SetDllDirectoryA("") at start-up asks the same of the
// platform's own search.)
std::string FindLibrary(const std::string& name) {
    std::string folders = ModuleDirectory() + ";" + SystemFolder(GetSystemDirectoryA) + ";" +
                          SystemFolder(GetWindowsDirectoryA);
    DWORD pathLength = GetEnvironmentVariableA("PATH", nullptr, 0);
    if (pathLength > 0) {
        std::string path(pathLength, '\0');
        path.resize(GetEnvironmentVariableA("PATH", &path[0], pathLength));
        folders += ";" + path;
    }
    char found[MAX_PATH * 2] = {};
    DWORD length =
        SearchPathA(folders.c_str(), name.c_str(), nullptr, sizeof found, found, nullptr);
    if (length == 0 || length >= sizeof found)
        return std::string();
    return std::string(found, length);
}

} // namespace

ArchiverBinding::~ArchiverBinding() {
    if (module)
        FreeLibrary(module);
}

int ArchiverBinding::Load(std::string libraryName, std::string entryName) {
    if (entryName.empty()) {
        ShowMessage(owner, kTextNoFormat, kCaptionInternalError, MB_ICONERROR);
        return 0;
    }
    if (libraryName.empty()) {
        ShowMessage(owner, kTextNoLibraryName, kCaptionInternalError, MB_ICONERROR);
        return 0;
    }

    // The new module is loaded before the old one is released, so loading the same library
    // again never unloads and reloads it.
    const std::string libraryPath = FindLibrary(libraryName);
    HMODULE loaded = libraryPath.empty() ? nullptr
                                         : LoadLibraryExA(libraryPath.c_str(), nullptr,
                                                          LOAD_WITH_ALTERED_SEARCH_PATH);
    if (module)
        FreeLibrary(module);
    module = loaded;
    entry = nullptr;
    progress = nullptr;
    if (!module) {
        ShowMessage(owner, kTextLibraryNotFound, kCaptionError, MB_ICONERROR);
        return 0;
    }

    entry = GetProcAddressAs<ArchiverEntry>(module, entryName.c_str());
    if (!entry) {
        ShowMessage(owner, kTextLibraryNotFound, kCaptionError, MB_ICONERROR);
        return 0;
    }
    progress = GetProcAddressAs<ArchiverProgressSetter>(module, kProgressExportName);
    return 1;
}

bool ArchiverBinding::ReportProgressTo(HWND window, UINT message) {
    return progress && progress(window, message);
}

int ArchiverBinding::Run(std::string commandLine) {
    std::string output;
    return Run(commandLine, output);
}

int ArchiverBinding::Run(std::string commandLine, std::string& output) {
    // The archiver may write up to the size it is told; the buffer is larger still, and its
    // last byte stays zero whatever the archiver leaves unterminated.
    char buffer[4096] = {};
    const int result = entry(nullptr, commandLine.c_str(), buffer, 1024);
    output.assign(buffer, strnlen(buffer, sizeof buffer - 1));
    return result;
}
