// The file a new archive is written to: a temporary file beside the archive, put in the
// archive's place in one step once complete.
#pragma once

#include "archivers/windows/handles.h"
#include "archivers/zip/archive_output.h"

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

class TemporaryArchive final : public ArchiveSink {
public:
    TemporaryArchive() = default;
    ~TemporaryArchive(); // a file never committed is deleted
    TemporaryArchive(const TemporaryArchive&) = delete;
    TemporaryArchive& operator=(const TemporaryArchive&) = delete;

    // Creates an empty, hidden temporary file, named after the archive, in the folder of
    // `archivePath`; on failure Error() says why. The first one a process creates for an
    // archive removes the temporary files that calls for it killed mid-write left there (and
    // the first in a folder those of earlier versions' names). With `expectAbsent`, Commit
    // puts the archive in place only where no file of its name is there by then.
    bool Create(const std::wstring& archivePath, bool expectAbsent);
    bool Write(const void* data, size_t size) override;
    bool WriteAt(uint64_t offset, const void* data, size_t size) override;
    bool Truncate(uint64_t size) override;
    bool ReadAt(uint64_t offset, void* data, size_t size) override;
    // Waits until the disk has everything.
    bool Finish() override;
    uint32_t Error() const override { return error; }
    // Closes the file and moves it over the archive in one step. A false result with
    // Appeared() means an archive expected absent was there by then, and nothing was replaced.
    bool Commit();
    bool Appeared() const { return appeared; }

private:
    bool Fail();
    bool Wrote(size_t size);
    void FlushBehind();
    bool StopFlushing();

    FileHandle file;
    std::wstring archivePath;
    std::wstring path;
    uint64_t written = 0; // the file's size, where the next write goes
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
