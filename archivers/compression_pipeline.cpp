// The parallel compression pipeline: the calling thread reads large files and writes the
// archive in order; worker threads read small files and deflate chunks.
#include "archivers/compression_pipeline.h"

#include "archivers/archiver_texts.h"
#include "archivers/handles.h"
#include "archivers/incompressible.h"
#include "archivers/source_file.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <new>

using namespace zip;

namespace {

// Larger chunks cost less in dictionaries set and blocks ended; smaller ones less memory.
constexpr size_t kChunkSize = 512 * 1024;
constexpr size_t kDictionarySize = 32 * 1024;
// A batch holds up to a chunk's worth of small files, and at most this many: enough that
// waking a worker costs little beside opening the files, few enough to spread over threads.
constexpr size_t kBatchFiles = 128;
// Each thread's deflate state and buffers cost memory in a 32-bit process; past this many
// threads a ZIP writer is limited by reading and writing anyway.
constexpr size_t kMaxThreads = 16;
// Enough chunks that every thread has the next one waiting while its last is written, within
// a fixed budget for their input and output buffers.
constexpr size_t kChunksPerThread = 2;
constexpr size_t kChunkBudget = 24 * 1024 * 1024;
constexpr size_t kStoredBlockSize = 65535;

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

// The bytes as deflate stored blocks, ended on a byte boundary like a deflated chunk; the last
// block is marked final when the chunk is. Returns the bytes written at `out` + `offset`.
size_t StoreInto(const unsigned char* data, size_t size, bool final,
                 std::vector<unsigned char>& out, size_t offset) {
    size_t blocks = std::max<size_t>(1, (size + kStoredBlockSize - 1) / kStoredBlockSize);
    size_t needed = size + 5 * blocks;
    if (out.size() < offset + needed)
        out.resize(offset + needed);
    unsigned char* p = out.data() + offset;
    size_t left = size;
    do {
        size_t length = std::min(left, kStoredBlockSize);
        left -= length;
        // BFINAL, then BTYPE 00, then nothing up to the byte boundary.
        *p++ = final && left == 0 ? 1 : 0;
        *p++ = static_cast<unsigned char>(length);
        *p++ = static_cast<unsigned char>(length >> 8);
        *p++ = static_cast<unsigned char>(~length);
        *p++ = static_cast<unsigned char>(~length >> 8);
        std::memcpy(p, data, length);
        p += length;
        data += length;
    } while (left > 0);
    return needed;
}

} // namespace

// A whole small file of a batch.
struct CompressionPipeline::SmallFile {
    FileState* file = nullptr;
    size_t inputOffset = 0; // where its bytes go in the batch's input
    size_t room = 0;        // its listed size and one byte more, which tells that it grew

    // Set by the worker.
    size_t inputSize = 0;
    size_t outputOffset = 0;
    size_t outputSize = 0;
    uint32_t crc = 0;
    bool grew = false; // longer than listed: written from the file again, on the writing thread
    bool failed = false;
    Failure failure;
};

struct CompressionPipeline::Chunk {
    // Set by the writing thread before the chunk is queued.
    std::vector<unsigned char> input; // a chunk's size and one byte more
    size_t inputSize = 0;             // of a large file's piece; of a batch, the room taken
    std::vector<unsigned char> dictionary; // the 32 KiB before this chunk; empty for a first
    bool final = false;
    std::vector<SmallFile> batch; // when not empty, the worker reads these files itself

    // Set by the worker.
    std::vector<unsigned char> output;
    size_t outputSize = 0;
    uint32_t crc = 0;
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
    FileState* file = nullptr; // of a large file's chunk; a batch names its own files
    bool first = false;        // the file's first chunk, which the local header goes before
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
    workers.reserve(maxThreads);
}

CompressionPipeline::~CompressionPipeline() {
    {
        std::lock_guard<std::mutex> guard(lock);
        stopping = true;
    }
    jobReady.notify_all();
    for (std::thread& worker : workers)
        worker.join();
    if (writerStreamReady)
        deflateEnd(&writerStream);
}

CompressionPipeline::Chunk* CompressionPipeline::AcquireChunk(Failure& failure) {
    while (freeChunks.empty()) {
        if (chunks.size() < maxChunks) {
            chunks.push_back(std::make_unique<Chunk>());
            Chunk* chunk = chunks.back().get();
            chunk->input.resize(kChunkSize + 1);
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
    chunk->batch.clear();
    chunk->dictionary.clear();
    chunk->inputSize = 0;
    chunk->done = false;
    chunk->failed = false;
    freeChunks.push_back(chunk);
}

void CompressionPipeline::Submit(Chunk* chunk) {
    bool wake;
    {
        std::lock_guard<std::mutex> guard(lock);
        jobs.push_back(chunk);
        wake = waitingWorkers > 0;
        // Threads start as work arrives, so a folder of a few small files costs one thread.
        // One that cannot be started means fewer workers; with none, the writer compresses
        // each chunk itself as it comes to write it.
        if (waitingWorkers < jobs.size() && workers.size() < maxThreads) {
            try {
                workers.emplace_back(&CompressionPipeline::Work, this);
            } catch (const std::exception&) {
                maxThreads = workers.size();
            }
        }
    }
    if (wake)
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
        Compress(*chunk, stream, streamReady);
        guard.lock();
        chunk->done = true;
        if (awaited == chunk)
            chunkDone.notify_one();
    }
    guard.unlock();
    if (streamReady)
        deflateEnd(&stream);
}

size_t CompressionPipeline::Deflate(z_stream& stream, bool& streamReady,
                                    const unsigned char* data, size_t size,
                                    const std::vector<unsigned char>& dictionary, bool final,
                                    std::vector<unsigned char>& out, size_t offset) {
    // Already compressed data would only come out of deflate as stored blocks, slowly.
    if (LooksIncompressible(data, size))
        return StoreInto(data, size, final, out, offset);
    if (!streamReady) {
        if (deflateInit2(&stream, level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
            throw std::bad_alloc();
        streamReady = true;
    } else {
        deflateReset(&stream);
    }
    if (!dictionary.empty())
        deflateSetDictionary(&stream, dictionary.data(), static_cast<uInt>(dictionary.size()));
    // Room for the worst case in one call; the sync flush adds its few bytes on top.
    size_t bound = deflateBound(&stream, static_cast<uLong>(size)) + 64;
    if (out.size() < offset + bound)
        out.resize(offset + bound);
    stream.next_in = const_cast<unsigned char*>(data);
    stream.avail_in = static_cast<uInt>(size);
    stream.next_out = out.data() + offset;
    stream.avail_out = static_cast<uInt>(out.size() - offset);
    int status = deflate(&stream, final ? Z_FINISH : Z_SYNC_FLUSH);
    while (stream.avail_out == 0 && status != Z_STREAM_END) {
        size_t used = out.size();
        out.resize(used * 2);
        stream.next_out = out.data() + used;
        stream.avail_out = static_cast<uInt>(out.size() - used);
        status = deflate(&stream, final ? Z_FINISH : Z_SYNC_FLUSH);
    }
    return out.size() - stream.avail_out - offset;
}

// An exception leaving a thread would end the caller's whole process: it becomes the chunk's
// failure, which the writer reports when it comes to the chunk.
void CompressionPipeline::Compress(Chunk& chunk, z_stream& stream, bool& streamReady) {
    try {
        if (chunk.batch.empty())
            CompressChunk(chunk, stream, streamReady);
        else
            CompressBatch(chunk, stream, streamReady);
    } catch (const std::bad_alloc&) {
        chunk.failed = true;
        chunk.failure.Set(kResultOutOfMemory, L"", kTextOutOfMemory);
    } catch (...) {
        chunk.failed = true;
        chunk.failure.Set(kResultWriteFailed, L"", kTextUnexpectedError);
    }
}

void CompressionPipeline::CompressChunk(Chunk& chunk, z_stream& stream, bool& streamReady) {
    chunk.crc =
        static_cast<uint32_t>(crc32(0, chunk.input.data(), static_cast<uInt>(chunk.inputSize)));
    chunk.outputSize = level == 0 ? 0
                                  : Deflate(stream, streamReady, chunk.input.data(),
                                            chunk.inputSize, chunk.dictionary, chunk.final,
                                            chunk.output, 0);
}

void CompressionPipeline::CompressBatch(Chunk& chunk, z_stream& stream, bool& streamReady) {
    size_t used = 0;
    for (SmallFile& small : chunk.batch) {
        const std::wstring& path = small.file->fullPath;
        unsigned char* data = chunk.input.data() + small.inputOffset;
        FileHandle file;
        // The writer stops at the first file that fails; those after it are not needed.
        if (!OpenSourceFile(path, file, small.failure)) {
            small.failed = true;
            return;
        }
        if (!ReadFully(file.Get(), data, small.room, small.inputSize)) {
            small.failed = true;
            small.failure.Set(kResultSourceUnreadable, path, kTextCannotReadSource,
                              GetLastError());
            return;
        }
        if (small.inputSize == small.room) {
            small.grew = true;
            continue;
        }
        small.crc = static_cast<uint32_t>(crc32(0, data, static_cast<uInt>(small.inputSize)));
        if (level == 0)
            continue;
        small.outputOffset = used;
        // A batch has no dictionary: every file is a deflate stream of its own.
        small.outputSize = Deflate(stream, streamReady, data, small.inputSize, chunk.dictionary,
                                   true, chunk.output, used);
        used += small.outputSize;
    }
}

bool CompressionPipeline::AddFile(const std::wstring& fullPath, uint64_t listedSize,
                                  EntryRecord& record, Failure& failure) {
    files.push_back({fullPath, listedSize, &record, listedSize >= kZip64LocalThreshold});
    FileState* file = &files.back();
    if (listedSize <= kChunkSize)
        return AddSmallFile(file, failure);

    CloseBatch();
    FileHandle source;
    if (!OpenSourceFile(fullPath, source, failure))
        return false;
    // A file that keeps growing is stopped as soon as its entry cannot hold it, not when the
    // disk is full.
    uint64_t readBytes = 0;
    auto read = [&](Chunk* chunk) {
        if (!ReadFully(source.Get(), chunk->input.data(), kChunkSize, chunk->inputSize))
            return failure.Set(kResultSourceUnreadable, fullPath, kTextCannotReadSource,
                               GetLastError());
        readBytes += chunk->inputSize;
        if (!file->zip64Sizes && readBytes >= kZip64Marker32)
            return failure.Set(kResultSourceUnreadable, fullPath, kTextSourceGrew);
        return true;
    };

    Chunk* current = AcquireChunk(failure);
    if (!current || !read(current))
        return false;
    std::vector<unsigned char> dictionary;
    for (bool first = true;; first = false) {
        // A full chunk is the last only if nothing follows it, which one more read tells.
        Chunk* next = nullptr;
        if (current->inputSize == kChunkSize) {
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

bool CompressionPipeline::AddSmallFile(FileState* file, Failure& failure) {
    size_t room = static_cast<size_t>(file->listedSize) + 1;
    if (openBatch && openBatch->inputSize + room > openBatch->input.size())
        CloseBatch();
    if (!openBatch) {
        openBatch = AcquireChunk(failure);
        if (!openBatch)
            return false;
        order.push_back(Item::OfChunk(openBatch, nullptr, true));
    }
    SmallFile small;
    small.file = file;
    small.inputOffset = openBatch->inputSize;
    small.room = room;
    openBatch->batch.push_back(std::move(small));
    openBatch->inputSize += room;
    if (openBatch->batch.size() == kBatchFiles)
        CloseBatch();
    return true;
}

void CompressionPipeline::CloseBatch() {
    if (!openBatch)
        return;
    Chunk* batch = openBatch;
    openBatch = nullptr;
    batch->final = true;
    Submit(batch);
}

bool CompressionPipeline::AddDirectory(EntryRecord& record, Failure&) {
    CloseBatch(); // entries are written in the order they were added
    Item item{Item::Kind::Directory, nullptr, nullptr, false, nullptr, {}};
    item.record = &record;
    order.push_back(std::move(item));
    return true;
}

bool CompressionPipeline::AddCopy(std::function<bool(Failure&)> copy, Failure&) {
    CloseBatch();
    Item item{Item::Kind::Copy, nullptr, nullptr, false, nullptr, {}};
    item.copy = std::move(copy);
    order.push_back(std::move(item));
    return true;
}

bool CompressionPipeline::Finish(Failure& failure) {
    CloseBatch();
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
    if (item.chunk == openBatch)
        CloseBatch();
    {
        std::unique_lock<std::mutex> guard(lock);
        // Without a worker the jobs wait in the queue, this chunk's and those before it.
        while (!item.chunk->done && workers.empty() && !jobs.empty()) {
            Chunk* job = jobs.front();
            jobs.pop_front();
            guard.unlock();
            Compress(*job, writerStream, writerStreamReady);
            guard.lock();
            job->done = true;
        }
        if (!item.chunk->done) {
            awaited = item.chunk;
            chunkDone.wait(guard, [&] { return item.chunk->done; });
            awaited = nullptr;
        }
    }
    bool written = WriteChunk(item, failure);
    ReleaseChunk(item.chunk);
    return written;
}

bool CompressionPipeline::WriteChunk(Item& item, Failure& failure) {
    Chunk& chunk = *item.chunk;
    if (chunk.failed) {
        failure = chunk.failure;
        return false;
    }
    if (chunk.batch.empty())
        return WritePiece(*item.file, chunk.input.data(), chunk.inputSize, chunk.output.data(),
                          chunk.outputSize, chunk.crc, item.first, chunk.final, failure);
    for (SmallFile& small : chunk.batch) {
        FileState& file = *small.file;
        if (small.failed) {
            failure = small.failure;
            return false;
        }
        bool written =
            small.grew
                ? serial.WriteFileEntry(file.fullPath, file.listedSize, output, *file.record,
                                        failure)
                : WritePiece(file, chunk.input.data() + small.inputOffset, small.inputSize,
                             chunk.output.data() + small.outputOffset, small.outputSize,
                             small.crc, true, true, failure);
        if (small.grew)
            files.pop_front();
        if (!written)
            return false;
    }
    return true;
}

// One piece of a file's data: its local header goes first when it is the first piece, and its
// CRC and sizes are filled in after the last.
bool CompressionPipeline::WritePiece(FileState& file, const unsigned char* input,
                                     size_t inputSize, const unsigned char* packed,
                                     size_t packedSize, uint32_t crc, bool first, bool final,
                                     Failure& failure) {
    EntryRecord& record = *file.record;
    const unsigned char* data = level == 0 ? input : packed;
    size_t size = level == 0 ? inputSize : packedSize;
    if (first) {
        // A file that deflate cannot shrink and that fits in one chunk is stored instead.
        if (final && record.method == kMethodDeflated && size >= inputSize) {
            record.method = kMethodStored;
            record.versionNeeded = kVersionStored;
            record.flags &= ~0x6;
        }
        if (record.method == kMethodStored) {
            data = input;
            size = inputSize;
        }
        record.localHeaderOffset = output.Offset();
        if (!output.Write(LocalHeaderBytes(record, file.zip64Sizes)))
            return WriteFailed(output, failure);
    } else if (record.method == kMethodStored) {
        data = input;
        size = inputSize;
    }
    if (!output.Write(data, size))
        return WriteFailed(output, failure);
    file.crc = static_cast<uint32_t>(
        crc32_combine(file.crc, crc, static_cast<z_off_t>(inputSize)));
    file.readBytes += inputSize;
    file.writtenBytes += size;
    if (!final)
        return true;
    bool finished = FinishFileEntry(file.fullPath, output, record, file.zip64Sizes, file.crc,
                                    file.readBytes, file.writtenBytes, failure);
    files.pop_front();
    return finished;
}
