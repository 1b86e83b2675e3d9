// Writing a new archive: a buffer in front of a sink that takes its bytes, which is the
// temporary file beside the archive on Windows (windows/temporary_archive.h) and memory in
// the native tests.
#pragma once

#include "archivers/common/archiver_result.h"
#include "archivers/zip/archive_source.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class ArchiveSink {
public:
    // Appends the bytes.
    virtual bool Write(const void* data, size_t size) = 0;
    // Overwrites bytes written before; writing then goes on at the end.
    virtual bool WriteAt(uint64_t offset, const void* data, size_t size) = 0;
    // Drops every byte from `size` on; writing goes on from there.
    virtual bool Truncate(uint64_t size) = 0;
    // Reads back bytes written before; writing then goes on at the end.
    virtual bool ReadAt(uint64_t offset, void* data, size_t size) = 0;
    // Returns once everything written is kept for good (on the disk, for a file).
    virtual bool Finish() = 0;
    // The platform's code for why the call that failed last failed; not 0 after a failure.
    virtual uint32_t Error() const = 0;

protected:
    ~ArchiveSink() = default;
};

// An archive written to memory.
class MemorySink final : public ArchiveSink {
public:
    bool Write(const void* data, size_t size) override {
        bytes.append(static_cast<const char*>(data), size);
        return true;
    }
    bool WriteAt(uint64_t offset, const void* data, size_t size) override {
        if (offset > bytes.size() || size > bytes.size() - offset)
            return false;
        bytes.replace(static_cast<size_t>(offset), size, static_cast<const char*>(data), size);
        return true;
    }
    bool Truncate(uint64_t size) override {
        if (size > bytes.size())
            return false;
        bytes.resize(static_cast<size_t>(size));
        return true;
    }
    bool ReadAt(uint64_t offset, void* data, size_t size) override {
        if (offset > bytes.size() || size > bytes.size() - offset)
            return false;
        bytes.copy(static_cast<char*>(data), size, static_cast<size_t>(offset));
        return true;
    }
    bool Finish() override { return true; }
    uint32_t Error() const override { return 1; } // only offsets past the end fail
    const std::string& Bytes() const { return bytes; }

private:
    std::string bytes;
};

class ArchiveOutput {
public:
    // Failures are reported against `archivePath`, not the sink's own name.
    ArchiveOutput(ArchiveSink& sink, std::wstring archivePath);
    ArchiveOutput(const ArchiveOutput&) = delete;
    ArchiveOutput& operator=(const ArchiveOutput&) = delete;

    bool Write(const void* data, size_t size);
    bool Write(const std::string& bytes) { return Write(bytes.data(), bytes.size()); }
    // Overwrites bytes already written, such as a local header's CRC and sizes.
    bool Patch(uint64_t offset, const void* data, size_t size);
    uint64_t Offset() const { return flushed + used; }
    // Drops everything written from `offset` on, such as an entry whose file changed while it
    // was read, so that it can be written again there.
    bool Rewind(uint64_t offset);
    // Writes out the buffer and waits until the sink keeps everything.
    bool Finish();

    uint32_t Error() const { return error; }
    const std::wstring& ArchivePath() const { return archivePath; }
    size_t BufferBytes() const { return buffer.size(); }

private:
    bool Flush();
    bool Fail();
    void Grow(size_t size);

    ArchiveSink& sink;
    std::wstring archivePath;
    std::vector<char> buffer;
    size_t used = 0;
    uint64_t flushed = 0; // bytes already in the sink
    uint32_t error = 0;
};

// What a sink holds once written out, read as an archive is, to check it before it replaces
// anything.
class WrittenArchive final : public ArchiveSource {
public:
    WrittenArchive(ArchiveSink& sink, uint64_t size) : sink(sink), size(size) {}
    uint64_t Size() const override { return size; }
    bool ReadAt(uint64_t offset, void* data, size_t bytes) override {
        return offset <= size && bytes <= size - offset && sink.ReadAt(offset, data, bytes);
    }
    uint32_t Error() const override { return sink.Error(); }

private:
    ArchiveSink& sink;
    uint64_t size;
};

// Records that the new archive could not be written, against the archive's name and with the
// system's reason; always false.
bool WriteFailed(const ArchiveOutput& output, Failure& failure);
