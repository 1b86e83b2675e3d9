// The file a new archive is written to: a temporary file beside the archive, buffered,
// put in the archive's place in one step once complete.
#pragma once

#include "archivers/common/archiver_result.h"
#include "archivers/windows/handles.h"

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class ArchiveOutput {
public:
    ArchiveOutput() = default;
    ~ArchiveOutput(); // a file never committed is deleted
    ArchiveOutput(const ArchiveOutput&) = delete;
    ArchiveOutput& operator=(const ArchiveOutput&) = delete;

    // Creates an empty, hidden temporary file, named after the archive, in the folder of
    // `archivePath`; on failure Error() says why. The first one a process creates for an
    // archive removes the temporary files that calls for it killed mid-write left there (and
    // the first in a folder those of earlier versions' names). With `expectAbsent`, Commit
    // puts the archive in place only where no file of its name is there by then.
    bool Create(const std::wstring& archivePath, bool expectAbsent);
    bool Write(const void* data, size_t size);
    bool Write(const std::string& bytes) { return Write(bytes.data(), bytes.size()); }
    // Overwrites bytes already written, such as a local header's CRC and sizes.
    bool Patch(uint64_t offset, const void* data, size_t size);
    uint64_t Offset() const { return flushed + used; }
    // Drops everything written from `offset` on, such as an entry whose file changed while it
    // was read, so that it can be written again there.
    bool Rewind(uint64_t offset);
    // Writes out the buffer and waits until the disk has everything.
    bool Finish();
    // Closes the file and moves it over the archive in one step. A false result with
    // Appeared() means an archive expected absent was there by then, and nothing was replaced.
    bool Commit();
    bool Appeared() const { return appeared; }

    DWORD Error() const { return error; }
    // Failures are reported against the archive, not its temporary file.
    const std::wstring& ArchivePath() const { return archivePath; }
    size_t BufferBytes() const { return buffer.size(); }

private:
    bool Flush();
    bool Fail();
    bool Wrote(size_t size);
    void FlushBehind();
    bool StopFlushing();

    FileHandle file;
    std::wstring archivePath;
    std::wstring path;
    std::vector<char> buffer;
    size_t used = 0;
    uint64_t flushed = 0; // bytes already in the file
    bool committed = false;
    bool replaceExisting = true;
    bool appeared = false;
    DWORD error = 0;

    // Write-behind: past every few MiB written, a thread of its own asks the system to put
    // them on disk, so that the disk writes while the archive is still being made and Finish
    // waits only for the last of it.
    std::thread flusher;
    std::mutex flushLock;
    std::condition_variable flushWanted;
    uint64_t flushRequested = 0; // under flushLock
    bool flushStopping = false;  // under flushLock
    DWORD flushError = 0;        // under flushLock; the first failure of a flush behind
};

// True when the listing of the archive's folder, made once per folder and process, holds no
// file of the archive's name (in any case). A false answer says nothing: the archive is
// looked up.
bool ListedAbsent(const std::wstring& archivePath);
// Records that a file of the archive's name is there now.
void NoteArchivePresent(const std::wstring& archivePath);

// Records that the new archive could not be written, against the archive's name and with the
// system's reason; always false.
bool WriteFailed(const ArchiveOutput& output, Failure& failure);
