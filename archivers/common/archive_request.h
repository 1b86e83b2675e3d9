// What a command line asks of the ZIP writer, whichever entry point it came through.
#pragma once

#include <string>
#include <vector>

// Which entries of an existing archive are written anew from the files on disk.
enum class UpdateRule {
    ReplacePresent, // every entry whose file is on disk
    ReplaceChanged, // only entries whose file differs in modification time or size
};

struct ArchiveRequest {
    std::wstring archivePath;        // as given: relative to the working directory, or absolute
    std::vector<std::wstring> masks; // file name patterns; a file is archived if one matches
    int level = 6;                   // 0 stores, 1-9 deflate at that zlib level
    bool recurse = false;            // descend into folders
    bool writeDirectories = true;    // write an entry for every folder
    UpdateRule updateRule = UpdateRule::ReplacePresent;
};
