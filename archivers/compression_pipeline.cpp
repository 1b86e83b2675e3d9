// The parallel compression pipeline: the calling thread reads large files and writes the
// archive in order; worker threads read small files and deflate chunks.
#include "archivers/compression_pipeline.h"

#include "archivers/archiver_texts.h"
#include "archivers/file_paths.h"
#include "archivers/handles.h"

#include <algorithm>
#include <cstring>
#include <new>

using namespace zip;

namespace {

// Larger chunks cost less in dictionaries set and blocks ended; smaller ones less memory.
constexpr size_t kChunkSize = 512 * 1024;
constexpr size_t kDictionarySize = 32 * 1024;
// Each thread's deflate state and buffers cost memory in a 32-bit process; past this many
// threads a ZIP writer is limited by reading and writing anyway.
constexpr size_t kMaxThreads = 16;
// Enough chunks that every thread has the next one waiting while its last is written, within
// a fixed budget for their input and output buffers.
constexpr size_t kChunksPerThread = 2;
constexpr size_t kChunkBudget = 24 * 1024 * 1024;

bool WriteFailed(ArchiveOutput& output, Failure& failure) {
    return failure.Set(kResultWriteFailed, output.ArchivePath(), kTextCannotWriteArchive,
                       output.Error());
}

// Reads up to `size` bytes; fewer only at the end of the file.
bool ReadFully(HANDLE file, unsigned char* data, size_t size, size_t& got) {
    got = 0;
    while (got < size) {
        DWORD read = 0;
        if (!ReadFile(file, data + got, static_cast<DWORD>(size - got), &read, nullptr))
            return false;
        if (read == 0)
            break;
        got += read;
    }
    return true;
}

} // namespace

struct CompressionPipeline::Chunk {
    // Set by the writing thread before the chunk is queued.
    std::vector<unsigned char> input;
    size_t inputSize = 0;
    std::vector<unsigned char> dictionary; // the 32 KiB before this chunk; empty for a first
    bool final = false;
    std::wstring smallFile; // when set, the worker reads this whole file into `input` itself

    // Set by the worker.
    std::vector<unsigned char> output;
    size_t outputSize = 0;
    uint32_t crc = 0;
    bool grew = false; // the small file no longer fits in one chunk
    bool failed = false;
    Failure failure;
    bool done = false; // under `lock`
};

struct CompressionPipeline::FileState {
    std::wstring fullPath;
    uint64_t listedSize;
    EntryRecord* record;
    bool zip64Sizes;
    uint32_t crc = 0;
    uint64_t readBytes = 0;
    uint64_t writtenBytes = 0;
};

struct CompressionPipeline::Item {
    enum class Kind { Chunk, Directory, Copy } kind;
    Chunk* chunk = nullptr;
    FileState* file = nullptr;
    bool first = false; // the file's first chunk, which the local header goes before
    EntryRecord* record = nullptr;
    std::function<bool(Failure&)> copy;

    static Item OfChunk(Chunk* chunk, FileState* file, bool first) {
        return Item{Kind::Chunk, chunk, file, first, nullptr, {}};
    }
};

CompressionPipeline::CompressionPipeline(int level, ArchiveOutput& output)
    : level(level), output(output), serial(level) {
    unsigned cores = std::thread::hardware_concurrency();
    maxThreads = std::min<size_t>(std::max(cores, 1u), kMaxThreads);
    // The writing thread holds up to two chunks of its own while it reads ahead.
    maxChunks = std::min(maxThreads * kChunksPerThread + 2, kChunkBudget / (2 * kChunkSize));
}

CompressionPipeline::~CompressionPipeline() {
    {
        std::lock_guard<std::mutex> guard(lock);
        stopping = true;
    }
    jobReady.notify_all();
    for (std::thread& worker : workers)
        worker.join();
}

CompressionPipeline::Chunk* CompressionPipeline::AcquireChunk(Failure& failure) {
    while (freeChunks.empty()) {
        if (chunks.size() < maxChunks) {
            chunks.push_back(std::make_unique<Chunk>());
            Chunk* chunk = chunks.back().get();
            chunk->input.resize(kChunkSize);
            return chunk;
        }
        // Every chunk is queued: writing out the oldest entry frees its chunks.
        if (!WriteFront(failure))
            return nullptr;
    }
    Chunk* chunk = freeChunks.back();
    freeChunks.pop_back();
    return chunk;
}

void CompressionPipeline::ReleaseChunk(Chunk* chunk) {
    chunk->smallFile.clear();
    chunk->dictionary.clear();
    chunk->done = false;
    chunk->grew = chunk->failed = false;
    freeChunks.push_back(chunk);
}

void CompressionPipeline::Submit(Chunk* chunk) {
    {
        std::lock_guard<std::mutex> guard(lock);
        jobs.push_back(chunk);
        // Threads start as work arrives, so a folder of one small file costs one thread.
        if (waitingWorkers == 0 && workers.size() < maxThreads)
            workers.emplace_back(&CompressionPipeline::Work, this);
    }
    jobReady.notify_one();
}

void CompressionPipeline::Work() {
    z_stream stream{};
    bool streamReady = false;
    std::unique_lock<std::mutex> guard(lock);
    while (true) {
        ++waitingWorkers;
        jobReady.wait(guard, [&] { return stopping || !jobs.empty(); });
        --waitingWorkers;
        if (stopping)
            break;
        Chunk* chunk = jobs.front();
        jobs.pop_front();
        guard.unlock();
        try {
            Compress(*chunk, stream, streamReady);
        } catch (const std::bad_alloc&) {
            chunk->failed = true;
            chunk->failure.Set(kResultOutOfMemory, L"", kTextOutOfMemory);
        }
        guard.lock();
        chunk->done = true;
        chunkDone.notify_all();
    }
    guard.unlock();
    if (streamReady)
        deflateEnd(&stream);
}

void CompressionPipeline::Compress(Chunk& chunk, z_stream& stream, bool& streamReady) {
    if (!chunk.smallFile.empty()) {
        FileHandle file(CreateFileW(ExtendedPath(chunk.smallFile).c_str(), GENERIC_READ,
                                    FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
        if (!file.IsOpen()) {
            chunk.failed = true;
            chunk.failure.Set(kResultSourceUnreadable, chunk.smallFile, kTextCannotOpenSource,
                              GetLastError());
            return;
        }
        unsigned char probe;
        size_t extra = 0;
        if (!ReadFully(file.Get(), chunk.input.data(), chunk.input.size(), chunk.inputSize) ||
            (chunk.inputSize == chunk.input.size() && !ReadFully(file.Get(), &probe, 1, extra))) {
            chunk.failed = true;
            chunk.failure.Set(kResultSourceUnreadable, chunk.smallFile, kTextCannotReadSource,
                              GetLastError());
            return;
        }
        if (extra > 0) {
            chunk.grew = true;
            return;
        }
    }

    chunk.crc =
        static_cast<uint32_t>(crc32(0, chunk.input.data(), static_cast<uInt>(chunk.inputSize)));
    if (level == 0) {
        chunk.outputSize = 0;
        return;
    }
    if (!streamReady) {
        if (deflateInit2(&stream, level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
            throw std::bad_alloc();
        streamReady = true;
    } else {
        deflateReset(&stream);
    }
    if (!chunk.dictionary.empty())
        deflateSetDictionary(&stream, chunk.dictionary.data(),
                             static_cast<uInt>(chunk.dictionary.size()));
    // Room for the worst case in one call; the sync flush adds its few bytes on top.
    size_t bound = deflateBound(&stream, static_cast<uLong>(chunk.inputSize)) + 64;
    if (chunk.output.size() < bound)
        chunk.output.resize(bound);
    stream.next_in = chunk.input.data();
    stream.avail_in = static_cast<uInt>(chunk.inputSize);
    stream.next_out = chunk.output.data();
    stream.avail_out = static_cast<uInt>(chunk.output.size());
    int status = deflate(&stream, chunk.final ? Z_FINISH : Z_SYNC_FLUSH);
    while (stream.avail_out == 0 && status != Z_STREAM_END) {
        size_t used = chunk.output.size();
        chunk.output.resize(used * 2);
        stream.next_out = chunk.output.data() + used;
        stream.avail_out = static_cast<uInt>(chunk.output.size() - used);
        status = deflate(&stream, chunk.final ? Z_FINISH : Z_SYNC_FLUSH);
    }
    chunk.outputSize = chunk.output.size() - stream.avail_out;
}

bool CompressionPipeline::AddFile(const std::wstring& fullPath, uint64_t listedSize,
                                  EntryRecord& record, Failure& failure) {
    files.push_back({fullPath, listedSize, &record, listedSize >= kZip64LocalThreshold});
    FileState* file = &files.back();

    if (listedSize <= kChunkSize) {
        Chunk* chunk = AcquireChunk(failure);
        if (!chunk)
            return false;
        chunk->smallFile = fullPath;
        chunk->final = true;
        order.push_back(Item::OfChunk(chunk, file, true));
        Submit(chunk);
        return true;
    }

    FileHandle source(CreateFileW(ExtendedPath(fullPath).c_str(), GENERIC_READ, FILE_SHARE_READ,
                                  nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (!source.IsOpen())
        return failure.Set(kResultSourceUnreadable, fullPath, kTextCannotOpenSource,
                           GetLastError());
    auto read = [&](Chunk* chunk) {
        if (ReadFully(source.Get(), chunk->input.data(), chunk->input.size(), chunk->inputSize))
            return true;
        return failure.Set(kResultSourceUnreadable, fullPath, kTextCannotReadSource,
                           GetLastError());
    };

    Chunk* current = AcquireChunk(failure);
    if (!current || !read(current))
        return false;
    std::vector<unsigned char> dictionary;
    for (bool first = true;; first = false) {
        // A full chunk is the last only if nothing follows it, which one more read tells.
        Chunk* next = nullptr;
        if (current->inputSize == current->input.size()) {
            next = AcquireChunk(failure);
            if (!next || !read(next))
                return false;
            if (next->inputSize == 0) {
                ReleaseChunk(next);
                next = nullptr;
            }
        }
        current->final = next == nullptr;
        current->dictionary = dictionary;
        size_t tail = std::min(current->inputSize, kDictionarySize);
        dictionary.assign(current->input.data() + current->inputSize - tail,
                          current->input.data() + current->inputSize);
        order.push_back(Item::OfChunk(current, file, first));
        Submit(current);
        if (!next)
            return true;
        current = next;
    }
}

bool CompressionPipeline::AddDirectory(EntryRecord& record, Failure&) {
    Item item{Item::Kind::Directory, nullptr, nullptr, false, nullptr, {}};
    item.record = &record;
    order.push_back(std::move(item));
    return true;
}

bool CompressionPipeline::AddCopy(std::function<bool(Failure&)> copy, Failure&) {
    Item item{Item::Kind::Copy, nullptr, nullptr, false, nullptr, {}};
    item.copy = std::move(copy);
    order.push_back(std::move(item));
    return true;
}

bool CompressionPipeline::Finish(Failure& failure) {
    while (!order.empty())
        if (!WriteFront(failure))
            return false;
    return true;
}

bool CompressionPipeline::WriteFront(Failure& failure) {
    Item item = std::move(order.front());
    order.pop_front();
    switch (item.kind) {
    case Item::Kind::Directory:
        item.record->localHeaderOffset = output.Offset();
        if (!output.Write(LocalHeaderBytes(*item.record, false)))
            return WriteFailed(output, failure);
        return true;
    case Item::Kind::Copy:
        return item.copy(failure);
    case Item::Kind::Chunk:
        break;
    }
    {
        std::unique_lock<std::mutex> guard(lock);
        chunkDone.wait(guard, [&] { return item.chunk->done; });
    }
    bool written = WriteChunk(item, failure);
    ReleaseChunk(item.chunk);
    return written;
}

bool CompressionPipeline::WriteChunk(Item& item, Failure& failure) {
    Chunk& chunk = *item.chunk;
    FileState& file = *item.file;
    EntryRecord& record = *file.record;
    if (chunk.failed) {
        failure = chunk.failure;
        return false;
    }
    if (chunk.grew) {
        bool written =
            serial.WriteFileEntry(file.fullPath, file.listedSize, output, record, failure);
        files.pop_front();
        return written;
    }

    const unsigned char* data = level == 0 ? chunk.input.data() : chunk.output.data();
    size_t size = level == 0 ? chunk.inputSize : chunk.outputSize;
    if (item.first) {
        // A file that deflate cannot shrink and that fits in one chunk is stored instead.
        if (chunk.final && record.method == kMethodDeflated && size >= chunk.inputSize) {
            record.method = kMethodStored;
            record.versionNeeded = kVersionStored;
            record.flags &= ~0x6;
        }
        if (record.method == kMethodStored) {
            data = chunk.input.data();
            size = chunk.inputSize;
        }
        record.localHeaderOffset = output.Offset();
        if (!output.Write(LocalHeaderBytes(record, file.zip64Sizes)))
            return WriteFailed(output, failure);
    } else if (record.method == kMethodStored) {
        data = chunk.input.data();
        size = chunk.inputSize;
    }
    if (!output.Write(data, size))
        return WriteFailed(output, failure);
    file.crc = static_cast<uint32_t>(
        crc32_combine(file.crc, chunk.crc, static_cast<z_off_t>(chunk.inputSize)));
    file.readBytes += chunk.inputSize;
    file.writtenBytes += size;
    if (!chunk.final)
        return true;
    bool finished = FinishFileEntry(file.fullPath, output, record, file.zip64Sizes, file.crc,
                                    file.readBytes, file.writtenBytes, failure);
    files.pop_front();
    return finished;
}
