// Why: the command line comes from whatever program calls the DLL, in code page 932, where a
// second byte may be a backslash or a quote's neighbour. Arbitrary bytes go through both
// entry points' parsers and the name mask; none may crash, and what they accept must hold.
#include "archivers/command/command_line.h"
#include "archivers/command/name_mask.h"
#include "archivers/zip/code_pages.h"
#include "tests/native/native_code_pages.h"
#include "tests/fuzz/fuzz_expect.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

void CheckAccepted(const ArchiveRequest& request) {
    Expect(!request.archivePath.empty(), "an accepted line names an archive");
    Expect(request.level >= 0 && request.level <= 9, "the level is 0-9");
}

bool HasWildcard(std::wstring_view text) {
    return text.find_first_of(L"*?") != std::wstring_view::npos;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    UseAnsiCodePage("CP932"); // as the DLLs see command lines under Wine
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string bytes(reinterpret_cast<const char*>(data), size);
    // The line ends at its first NUL, as a C string does; the bytes after it are a mask and a
    // name for the mask's own checks.
    std::string line = bytes.substr(0, bytes.find('\0'));
    {
        ArchiveRequest request;
        Failure failure;
        if (ParseZipCommandLine(line.c_str(), request, failure))
            CheckAccepted(request);
        else
            Expect(failure.result == kResultBadCommandLine, "refused as a bad command line");
    }
    {
        ArchiveRequest request;
        Failure failure;
        if (ParseSevenZipCommandLine(line.c_str(), request, failure))
            CheckAccepted(request);
        else
            Expect(failure.result == kResultBadCommandLine, "refused as a bad command line");
    }

    size_t split = bytes.find('\0');
    std::string rest = split == std::string::npos ? std::string() : bytes.substr(split + 1);
    size_t second = rest.find('\0');
    std::wstring mask = FromCodePage932(rest.substr(0, second));
    std::wstring name =
        second == std::string::npos ? mask : FromCodePage932(rest.substr(second + 1));
    bool matches = MatchesMask(mask, name);
    // Every name matches "*" and itself (without wildcards), in any case.
    Expect(MatchesMask(L"*", name), "\"*\" matches every name");
    if (!HasWildcard(name)) {
        Expect(MatchesMask(name, name), "a name matches itself");
        Expect(MatchesMask(CaseFoldedKey(name), name), "a name matches itself in upper case");
    }
    Expect(MatchesAnyMask({mask}, name) == matches, "one mask among many matches the same");
    return 0;
}
