// Where the bytes of an existing archive come from: its file on Windows
// (windows/archive_file.h), memory in the native tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

class ArchiveSource {
public:
    virtual uint64_t Size() const = 0;
    // Exactly `size` bytes from `offset`, or false. Safe to call from several threads.
    virtual bool ReadAt(uint64_t offset, void* data, size_t size) = 0;
    // The platform's code for why the read that failed last on this thread failed; 0 when
    // none applies.
    virtual uint32_t Error() const = 0;

protected:
    ~ArchiveSource() = default;
};

// An archive held in memory; the bytes must outlive it.
class MemorySource final : public ArchiveSource {
public:
    explicit MemorySource(std::string_view bytes) : bytes(bytes) {}
    uint64_t Size() const override { return bytes.size(); }
    bool ReadAt(uint64_t offset, void* data, size_t size) override {
        if (offset > bytes.size() || size > bytes.size() - offset)
            return false;
        if (size > 0)
            std::memcpy(data, bytes.data() + offset, size);
        return true;
    }
    uint32_t Error() const override { return 0; }

private:
    std::string_view bytes;
};
