// Writing the archive through a buffer in front of its sink.
#include "archivers/zip/archive_output.h"

#include "archivers/common/archiver_texts.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace {

constexpr size_t kBufferSize = 1 << 20;
// The buffer starts at this size and grows up to kBufferSize as the archive needs it: a call
// over a few small files pays neither for a megabyte it never fills nor for zeroing it.
constexpr size_t kFirstBufferSize = 64 * 1024;
// Pieces at least this large go to the sink straight from the caller's memory: a stored chunk
// is not copied once more into the buffer.
constexpr size_t kDirectWriteSize = 128 * 1024;
// Windows' ERROR_INVALID_PARAMETER, for a rewind past what was written.
constexpr uint32_t kErrorInvalidParameter = 87;

} // namespace

ArchiveOutput::ArchiveOutput(ArchiveSink& sink, std::wstring archivePath)
    : sink(sink), archivePath(std::move(archivePath)), buffer(kFirstBufferSize) {}

bool ArchiveOutput::Fail() {
    error = sink.Error();
    return false;
}

bool ArchiveOutput::Flush() {
    if (used == 0)
        return true;
    if (!sink.Write(buffer.data(), used))
        return Fail();
    flushed += used;
    used = 0;
    return true;
}

void ArchiveOutput::Grow(size_t size) {
    // Short of memory, the buffer stays as it is and is written out more often.
    try {
        buffer.resize(size);
    } catch (const std::bad_alloc&) {
    }
}

bool ArchiveOutput::Write(const void* data, size_t size) {
    const char* bytes = static_cast<const char*>(data);
    if (used + size > buffer.size() && size < kDirectWriteSize && size <= kBufferSize - used)
        Grow(std::min(kBufferSize, std::max(used + size, 2 * buffer.size())));
    if (used + size > buffer.size() || size >= kDirectWriteSize) {
        if (!Flush())
            return false;
        if (size >= kDirectWriteSize) {
            if (!sink.Write(bytes, size))
                return Fail();
            flushed += size;
            return true;
        }
    }
    if (size > 0)
        std::memcpy(buffer.data() + used, bytes, size);
    used += size;
    return true;
}

bool ArchiveOutput::Patch(uint64_t offset, const void* data, size_t size) {
    if (offset >= flushed && offset <= Offset() && size <= Offset() - offset) {
        std::memcpy(buffer.data() + (offset - flushed), data, size);
        return true;
    }
    if (!Flush() || !sink.WriteAt(offset, data, size))
        return Fail();
    return true;
}

bool ArchiveOutput::Rewind(uint64_t offset) {
    if (offset > Offset()) {
        error = kErrorInvalidParameter;
        return false;
    }
    if (offset >= flushed) {
        used = static_cast<size_t>(offset - flushed);
        return true;
    }
    if (!sink.Truncate(offset))
        return Fail();
    used = 0;
    flushed = offset;
    return true;
}

bool ArchiveOutput::Finish() {
    if (!Flush() || !sink.Finish())
        return Fail();
    return true;
}

bool WriteFailed(const ArchiveOutput& output, Failure& failure) {
    return failure.Set(kResultWriteFailed, output.ArchivePath(), kTextCannotWriteArchive,
                       output.Error());
}
