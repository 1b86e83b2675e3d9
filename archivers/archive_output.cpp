// Writing the archive through a temporary file.
#include "archivers/archive_output.h"

#include "archivers/archiver_texts.h"
#include "archivers/file_paths.h"

#include <cstdio>
#include <cstring>

namespace {

constexpr size_t kBufferSize = 1 << 20;

bool WriteAll(HANDLE file, const char* data, size_t size) {
    while (size > 0) {
        DWORD chunk = static_cast<DWORD>(size > (1u << 30) ? (1u << 30) : size);
        DWORD written = 0;
        if (!WriteFile(file, data, chunk, &written, nullptr))
            return false;
        if (written == 0) {
            SetLastError(ERROR_DISK_FULL);
            return false;
        }
        data += written;
        size -= written;
    }
    return true;
}

bool Seek(HANDLE file, uint64_t offset) {
    LARGE_INTEGER position;
    position.QuadPart = static_cast<LONGLONG>(offset);
    return SetFilePointerEx(file, position, nullptr, FILE_BEGIN) != 0;
}

} // namespace

ArchiveOutput::~ArchiveOutput() {
    file.Close();
    if (!path.empty() && !committed)
        DeleteFileW(ExtendedPath(path).c_str());
}

bool ArchiveOutput::Fail() {
    error = GetLastError();
    if (error == 0)
        error = ERROR_WRITE_FAULT;
    return false;
}

bool ArchiveOutput::Create(const std::wstring& target) {
    archivePath = target;
    std::wstring folder = target.substr(0, target.find_last_of(L"\\/") + 1);
    // CREATE_NEW makes the name ours alone; a name another writer took is skipped.
    DWORD seed = GetTickCount() ^ (GetCurrentProcessId() << 16) ^ GetCurrentThreadId();
    for (DWORD attempt = 0; attempt < 100; ++attempt) {
        wchar_t name[32];
        swprintf(name, 32, L"fcz%08lx.tmp", static_cast<unsigned long>(seed + attempt * 7919));
        std::wstring candidate = JoinPath(folder, name);
        file = FileHandle(CreateFileW(ExtendedPath(candidate).c_str(), GENERIC_READ | GENERIC_WRITE,
                                      0, nullptr, CREATE_NEW,
                                      FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
        if (file.IsOpen()) {
            path = candidate;
            buffer.resize(kBufferSize);
            return true;
        }
        if (GetLastError() != ERROR_FILE_EXISTS && GetLastError() != ERROR_ALREADY_EXISTS)
            break;
    }
    return Fail();
}

bool ArchiveOutput::Flush() {
    if (used == 0)
        return true;
    if (!WriteAll(file.Get(), buffer.data(), used))
        return Fail();
    flushed += used;
    used = 0;
    return true;
}

bool ArchiveOutput::Write(const void* data, size_t size) {
    const char* bytes = static_cast<const char*>(data);
    if (used + size > buffer.size()) {
        if (!Flush())
            return false;
        if (size >= buffer.size()) {
            if (!WriteAll(file.Get(), bytes, size))
                return Fail();
            flushed += size;
            return true;
        }
    }
    std::memcpy(buffer.data() + used, bytes, size);
    used += size;
    return true;
}

bool ArchiveOutput::Patch(uint64_t offset, const void* data, size_t size) {
    if (offset >= flushed && offset + size <= Offset()) {
        std::memcpy(buffer.data() + (offset - flushed), data, size);
        return true;
    }
    uint64_t end = Offset();
    if (!Flush() || !Seek(file.Get(), offset) ||
        !WriteAll(file.Get(), static_cast<const char*>(data), size) || !Seek(file.Get(), end))
        return Fail();
    return true;
}

bool ArchiveOutput::Finish() {
    if (!Flush() || !FlushFileBuffers(file.Get()))
        return Fail();
    return true;
}

bool ArchiveOutput::Commit() {
    file.Close();
    if (!MoveFileExW(ExtendedPath(path).c_str(), ExtendedPath(archivePath).c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return Fail();
    committed = true;
    return true;
}

bool WriteFailed(const ArchiveOutput& output, Failure& failure) {
    return failure.Set(kResultWriteFailed, output.ArchivePath(), kTextCannotWriteArchive,
                       output.Error());
}
