// What happens inside Zip and SevenZip between the caller's command line and the result.
#include "archivers/update/entry_point.h"

#include "archivers/update/archive_update.h"
#include "archivers/update/call_progress.h"
#include "archivers/common/archiver_texts.h"
#include "archivers/common/exception_state.h"
#include "archivers/command/command_line.h"
#include "archivers/zip/name_encoding.h"
#include "archivers/windows/output_text.h"

#include <cstdio>
#include <new>
#include <stdexcept>
#include <string>

namespace {

bool ReadWorkingDirectory(std::wstring& directory, Failure& failure) {
    DWORD needed = GetCurrentDirectoryW(0, nullptr);
    directory.assign(needed, L'\0');
    DWORD length = needed ? GetCurrentDirectoryW(needed, directory.data()) : 0;
    if (length == 0 || length >= needed)
        return failure.Set(kResultSourceUnreadable, L"", kTextNoWorkingDirectory, GetLastError());
    directory.resize(length);
    return true;
}

int Report(const Failure& failure, LPSTR output, DWORD outputSize) {
    WriteOutputText(output, outputSize, FailureText(failure));
    return failure.result;
}

int Run(CommandStyle style, LPCSTR commandLine, LPSTR output, DWORD outputSize) {
    ArchiveRequest request;
    Failure failure;
    bool parsed = style == CommandStyle::Zip
                      ? ParseZipCommandLine(commandLine, request, failure)
                      : ParseSevenZipCommandLine(commandLine, request, failure);
    if (!parsed)
        return Report(failure, output, outputSize);
    BeginCallProgress();

    // Read once: everything that follows is relative to the folder current at the call.
    std::wstring workingDirectory;
    if (!ReadWorkingDirectory(workingDirectory, failure))
        return Report(failure, output, outputSize);
    UpdateSummary summary;
    if (!UpdateArchive(workingDirectory, request, summary, failure))
        return Report(failure, output, outputSize);

    char text[256];
    std::snprintf(text, sizeof text, kTextSummaryFormat, summary.entries, summary.added,
                  summary.replaced, summary.kept);
    std::string written = text;
    for (const std::wstring& name : summary.recompressed)
        written += std::string("\r\n") + kTextRecompressedEntry + ToAnsi(name);
    for (const std::wstring& name : summary.unencrypted)
        written += std::string("\r\n") + kTextUnencryptedEntry + ToAnsi(name);
    WriteOutputText(output, outputSize, written);
    return kResultSuccess;
}

} // namespace

int RunArchiverCommand(CommandStyle style, LPCSTR commandLine, LPSTR output, DWORD outputSize) {
    // No exception may cross into the caller, where the runtime would end the whole program.
    // The writer's own failures are results already; what arrives here is memory running out
    // (an allocation or a size too large for this process) or a fault of the runtime itself.
    // Whatever was half written is gone by now.
    if (!PrepareExceptionState()) {
        WriteOutputText(output, outputSize, kTextOutOfMemory);
        return kResultOutOfMemory;
    }
    try {
        return Run(style, commandLine, output, outputSize);
    } catch (const std::bad_alloc&) {
    } catch (const std::length_error&) {
    } catch (...) {
        WriteOutputText(output, outputSize, kTextUnexpectedError);
        return kResultWriteFailed;
    }
    WriteOutputText(output, outputSize, kTextOutOfMemory);
    return kResultOutOfMemory;
}
