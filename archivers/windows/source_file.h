// Opening the files to be archived: each as the file of exactly its name, and only if it is one.
#pragma once

#include "archivers/common/archiver_result.h"
#include "archivers/windows/handles.h"

#include <cstdint>
#include <string>

// Opens the file at `fullPath` for reading in its \\?\ form, so that "x." or "x " is that file
// and not "x", and "nul.txt" or "aux.txt" a file and not a device. Other programs may read it
// meanwhile but not write it: a file that is being written, or that another program holds
// without sharing, is locked and fails. So does anything that is not a disk file (a device, a
// pipe, a socket), before a byte of it is read. Failures are kResultSourceUnreadable.
bool OpenSourceFile(const std::wstring& fullPath, FileHandle& file, Failure& failure);

// A file's size and last-write time (100 ns) at one moment. A file read between two equal
// moments, to at least the size they give, was read as it was at one moment: any write in
// between moves its time. (More than the size comes only from files that report none, such as
// those of /proc, and is taken whole.)
struct FileMoment {
    uint64_t size = 0;
    uint64_t lastWrite = 0;
    bool operator==(const FileMoment& other) const {
        return size == other.size && lastWrite == other.lastWrite;
    }
    bool operator!=(const FileMoment& other) const { return !(*this == other); }
};

// Failures are kResultSourceUnreadable, against `fullPath`.
bool ReadFileMoment(HANDLE file, const std::wstring& fullPath, FileMoment& moment,
                    Failure& failure);
