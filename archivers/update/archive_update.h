// Writing an archive from the working directory's tree, updating the one already there.
#pragma once

#include "archivers/common/archive_request.h"
#include "archivers/common/archiver_result.h"

#include <string>
#include <vector>

struct UpdateSummary {
    unsigned entries = 0;
    unsigned added = 0;    // new entries
    unsigned replaced = 0; // entries written anew from their files
    unsigned kept = 0;     // entries copied unchanged from the existing archive
    // Entries kept for an unchanged file whose old data failed its check, and that were
    // compressed again from the file (counted as replaced).
    std::vector<std::wstring> recompressed;
    // Files that replaced an encrypted entry with their plain bytes.
    std::vector<std::wstring> unencrypted;
};

// Builds the new archive in a temporary file beside the target and moves it into place only
// when it is whole; on any failure the existing archive is left as it was and the temporary
// file is removed.
bool UpdateArchive(const std::wstring& workingDirectory, const ArchiveRequest& request,
                   UpdateSummary& summary, Failure& failure);
