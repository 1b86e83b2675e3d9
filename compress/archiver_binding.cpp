// Loading and calling an archiver library.
#include "compress/archiver_binding.h"

#include "app/message_box.h"
#include "app/texts.h"

namespace {

// GetProcAddress hands back a generic function pointer; the cast to the real type lives here
// alone, through void* so that no cast-function-type warning is needed anywhere.
template <typename Function> Function GetProcAddressAs(HMODULE module, const char* name) {
    return reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(module, name)));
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
    HMODULE loaded = LoadLibraryA(libraryName.c_str());
    if (module)
        FreeLibrary(module);
    module = loaded;
    entry = nullptr;
    if (!module) {
        ShowMessage(owner, kTextLibraryNotFound, kCaptionError, MB_ICONERROR);
        return 0;
    }

    entry = GetProcAddressAs<ArchiverEntry>(module, entryName.c_str());
    if (!entry) {
        ShowMessage(owner, kTextLibraryNotFound, kCaptionError, MB_ICONERROR);
        return 0;
    }
    return 1;
}

int ArchiverBinding::Run(std::string commandLine) {
    // The archiver may write up to the size it is told; the buffer is larger still.
    char output[4096] = {};
    return entry(nullptr, commandLine.c_str(), output, 1024);
}
