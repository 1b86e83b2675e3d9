// Result codes of Zip and SevenZip, and what a run that fails reports.
#pragma once

#include "archivers/common/archiver_texts.h"

#include <cstdint>
#include <string>

// The entry points return one of these; only 0 means the archive was written.
enum ArchiverResult : int {
    kResultSuccess = 0,
    kResultBadCommandLine = 1,   // refused before anything was read or written
    kResultSourceUnreadable = 2, // a file or folder to archive could not be listed, opened or read
    kResultBadArchive = 3,       // the existing archive could not be read as a ZIP archive
    kResultWriteFailed = 4,      // the new archive could not be written or put in place
    kResultOutOfMemory = 5,
};

// Whether a platform call failed for want of memory: Windows' ERROR_NOT_ENOUGH_MEMORY,
// ERROR_OUTOFMEMORY, ERROR_NO_SYSTEM_RESOURCES and ERROR_COMMITMENT_LIMIT (winerror.h; the
// Windows side checks that they are these).
constexpr bool IsOutOfMemoryError(uint32_t error) {
    return error == 8 || error == 14 || error == 1450 || error == 1455;
}

// Why a run stopped: the result code, the file or argument concerned and a reason.
struct Failure {
    int result = kResultSuccess;
    std::wstring subject;    // a path or an argument; empty when none applies
    const char* reason = ""; // one of the texts of archiver_texts.h
    // The platform's code for why the failing call failed (GetLastError() on Windows), 0 when
    // none; a fixed width, so that the format's code builds on any platform.
    uint32_t platformError = 0;

    bool Set(int resultCode, std::wstring what, const char* why, uint32_t error = 0) {
        // A platform call stopped by the system's lack of memory is the run running out of
        // memory, whichever call it was.
        if (IsOutOfMemoryError(error)) {
            resultCode = kResultOutOfMemory;
            why = kTextOutOfMemory;
        }
        result = resultCode;
        subject = std::move(what);
        reason = why;
        platformError = error;
        return false;
    }
};
