// Checking, on all cores, the data of the entries an update takes over from the existing
// archive, before any of it is copied into the new one.
#pragma once

#include "archivers/common/archiver_result.h"
#include "archivers/deflate/entry_check.h"
#include "archivers/zip/existing_archive.h"

#include <vector>

// Decompresses the data of each entry at `kept` (indices into archive.Entries(), measured by
// CheckKept) and compares its CRC-32 and sizes with its record; `faults` gets one result per
// index, in the same order. Fails only when memory runs out.
bool CheckKeptData(ExistingArchive& archive, const std::vector<size_t>& kept,
                   std::vector<EntryFault>& faults, Failure& failure);
