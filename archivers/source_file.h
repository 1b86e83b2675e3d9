// Opening the files to be archived: each as the file of exactly its name, and only if it is one.
#pragma once

#include "archivers/archiver_result.h"
#include "archivers/handles.h"

#include <string>

// Opens the file at `fullPath` for reading in its \\?\ form, so that "x." or "x " is that file
// and not "x", and "nul.txt" or "aux.txt" a file and not a device. Other programs may read it
// meanwhile but not write it: a file that is being written, or that another program holds
// without sharing, is locked and fails. So does anything that is not a disk file (a device, a
// pipe, a socket), before a byte of it is read. Failures are kResultSourceUnreadable.
bool OpenSourceFile(const std::wstring& fullPath, FileHandle& file, Failure& failure);
