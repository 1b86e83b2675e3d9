// The parallel compression pipeline: worker threads read files, take their CRCs and deflate
// them; the calling thread queues the work and writes the archive in order.
#include "archivers/update/compression_pipeline.h"

#include "archivers/common/archiver_texts.h"
#include "archivers/common/exception_state.h"
#include "archivers/update/call_progress.h"
#include "archivers/update/worker_pool.h"
#include "archivers/deflate/deflate_joining.h"
#include "archivers/windows/handles.h"
#include "archivers/deflate/incompressible.h"
#include "archivers/windows/source_file.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <exception>
#include <new>
#include <thread>

using namespace zip;

namespace {

// A chunk deflated without the data before it loses the matches that data would have given its
// first 32 KiB: 0.12-0.17% of a chunk of 1 MiB, 0.5-0.6% of one of 256 KiB. At the levels where
// that pays, each chunk is read with the 32 KiB before it, which it refers back to. Larger
// chunks would spread less well over the threads and cost more memory.
constexpr size_t kChunkSize = 1024 * 1024;
constexpr size_t kPrecedingRoom = DeflateEngine::kPrecedingBytes;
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
// Level 9's engines take some 18.5 MiB each: two of them fit.
constexpr size_t kEngineBudget = 40 * 1024 * 1024;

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

// Reads up to `size` bytes from `offset` on, without moving the file pointer, so that workers
// read their chunks of one file at once; fewer only at the end of the file.
bool ReadAt(HANDLE file, uint64_t offset, unsigned char* data, size_t size, size_t& got) {
    got = 0;
    while (got < size) {
        OVERLAPPED at{};
        at.Offset = static_cast<DWORD>(offset + got);
        at.OffsetHigh = static_cast<DWORD>((offset + got) >> 32);
        DWORD read = 0;
        if (!ReadFile(file, data + got, static_cast<DWORD>(size - got), &read, &at)) {
            if (GetLastError() == ERROR_HANDLE_EOF)
                break;
            return false;
        }
        if (read == 0)
            break;
        got += read;
    }
    return true;
}

// The input buffer of a chunk, which a pipeline leaves for the next one: a megabyte allocated
// and zeroed for each call is, under Wine, a new mapping faulted in page by page, a fifth of a
// call over a folder of two small files. One is kept, enough for a run of calls over small
// folders. A chunk never reads what its buffer held before.
SRWLOCK keptInputLock = SRWLOCK_INIT;
std::vector<unsigned char>* keptInput = nullptr; // under keptInputLock

struct KeptInputRelease {
    ~KeptInputRelease() { delete keptInput; }
} keptInputRelease;

std::vector<unsigned char> TakeKeptInput() {
    AcquireSRWLockExclusive(&keptInputLock);
    std::vector<unsigned char>* kept = keptInput;
    keptInput = nullptr;
    ReleaseSRWLockExclusive(&keptInputLock);
    std::vector<unsigned char> input;
    if (kept) {
        input.swap(*kept);
        delete kept;
    }
    return input;
}

void KeepInput(std::vector<unsigned char>& input) {
    auto* kept = new (std::nothrow) std::vector<unsigned char>();
    if (!kept)
        return;
    kept->swap(input);
    AcquireSRWLockExclusive(&keptInputLock);
    std::swap(kept, keptInput);
    ReleaseSRWLockExclusive(&keptInputLock);
    delete kept;
}

// The bytes as deflate stored blocks, ended on a byte boundary like a deflated chunk. Returns
// the bytes written at `out` + `offset`.
size_t StoreInto(const unsigned char* data, size_t size, bool final,
                 std::vector<unsigned char>& out, size_t offset) {
    size_t needed = StoredBlocksSize(size);
    if (out.size() < offset + needed)
        out.resize(offset + needed);
    WriteStoredBlocks(data, size, final, out.data() + offset);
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
    // A piece of a large file lies in `input` after room for the bytes before it, with room for
    // one byte after it, which tells whether more follows. A batch uses the whole of `input`.
    std::vector<unsigned char> input;
    unsigned char* Piece() { return input.data() + kPrecedingRoom; }

    // Set by the writing thread before the chunk is queued.
    std::vector<SmallFile> batch; // when not empty, the worker reads these files itself
    size_t inputSize = 0;         // of a batch, the room taken; of a piece, set by the worker
    // Of a piece: the worker reads it from `offset` on.
    HANDLE source = nullptr;
    const std::wstring* sourcePath = nullptr;
    uint64_t offset = 0;

    // Set by the worker.
    size_t preceding = 0; // of a piece: the bytes before it read with it, which it refers to
    bool final = false;   // of a piece: the file ends with it
    std::vector<unsigned char> output;
    size_t outputSize = 0;
    uint32_t crc = 0;
    bool failed = false;
    Failure failure;
    bool done = false; // under `lock`
};

struct CompressionPipeline::FileState {
    std::wstring fullPath;
    uint64_t listedSize = 0;
    EntryRecord* record = nullptr;
    bool zip64Sizes = false;
    uint32_t crc = 0;
    uint64_t readBytes = 0;
    uint64_t writtenBytes = 0;
    // Of a large file, which workers read piece by piece.
    FileHandle source;
    FileMoment opened;  // its size and time when it was opened
    bool ended = false; // its last piece is written
    // The last bytes of the piece written last, which the next piece, read at another moment,
    // must have read before it: otherwise it refers back to bytes the entry does not hold.
    std::vector<unsigned char> tail;
};

struct CompressionPipeline::Item {
    enum class Kind { Chunk, Directory, Copy } kind;
    Chunk* chunk = nullptr;
    FileState* file = nullptr; // of a large file's chunk; a batch names its own files
    bool first = false;        // the file's first chunk, which the local header goes before
    bool last = false;         // the last chunk queued for a large file
    EntryRecord* record = nullptr;
    std::function<bool(Failure&)> copy;

    static Item OfChunk(Chunk* chunk, FileState* file, bool first, bool last) {
        return Item{Kind::Chunk, chunk, file, first, last, nullptr, {}};
    }
};

CompressionPipeline::CompressionPipeline(int level, ArchiveOutput& output)
    : level(level), output(output), serial(level), writerEngine(level) {
    // Asked once: under Wine each answer is a request to the server.
    static const unsigned cores = std::thread::hardware_concurrency();
    maxThreads = std::min<size_t>(std::max(cores, 1u), kMaxThreads);
    // Each thread's deflate state comes out of a budget of its own.
    maxThreads =
        std::min(maxThreads, std::max<size_t>(1, kEngineBudget / DeflateEngine::StateBytes(level)));
    // Two more for the batch being filled and the chunk being written; each chunk holds a
    // piece and what it deflates to.
    maxChunks = std::min(maxThreads * kChunksPerThread + 2, kChunkBudget / (2 * kChunkSize));
}

CompressionPipeline::~CompressionPipeline() {
    {
        std::lock_guard<std::mutex> guard(lock);
        stopping = true;
    }
    jobReady.notify_all();
    // The workers' threads are the pool's and live on. Each worker says it has stopped under
    // the lock, and then, as the last thing it does with the pipeline, counts itself out.
    {
        std::unique_lock<std::mutex> guard(lock);
        workerStopped.wait(guard, [&] { return stoppedWorkers == workers; });
    }
    while (runningWorkers.load(std::memory_order_acquire) != 0)
        SwitchToThread();
    if (!chunks.empty())
        KeepInput(chunks.front()->input);
}

CompressionPipeline::Chunk* CompressionPipeline::AcquireChunk(Failure& failure) {
    while (freeChunks.empty()) {
        if (chunks.size() < maxChunks) {
            chunks.push_back(std::make_unique<Chunk>());
            Chunk* chunk = chunks.back().get();
            chunk->input = TakeKeptInput();
            chunk->input.resize(kPrecedingRoom + kChunkSize + 1);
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
    chunk->source = nullptr;
    chunk->sourcePath = nullptr;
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
        // Workers start as work arrives, on threads of the pool. The last batch of a call that
        // has started none is compressed by the writer, which would only wait for it: a
        // folder of a few small files costs no thread at all. A worker that cannot be started
        // means fewer workers; with none, the writer compresses each chunk itself as it comes
        // to write it.
        if (waitingWorkers < jobs.size() && workers < maxThreads && !(finishing && workers == 0)) {
            ++workers;
            runningWorkers.fetch_add(1, std::memory_order_relaxed);
            if (!RunOnPoolThread(&CompressionPipeline::RunWorker, this)) {
                --workers;
                runningWorkers.fetch_sub(1, std::memory_order_relaxed);
                maxThreads = workers;
            }
        }
    }
    if (wake)
        jobReady.notify_one();
}

void CompressionPipeline::RunWorker(void* pipeline) {
    static_cast<CompressionPipeline*>(pipeline)->Work();
}

void CompressionPipeline::Work() {
    // A worker that cannot raise an exception fails every chunk it takes as out of memory,
    // running nothing that could raise one.
    bool canThrow = PrepareExceptionState();
    DeflateEngine engine(level);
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
        if (canThrow) {
            Compress(*chunk, engine);
        } else {
            chunk->failed = true;
            chunk->failure.Set(kResultOutOfMemory, L"", kTextOutOfMemory);
        }
        guard.lock();
        chunk->done = true;
        if (awaited == chunk)
            chunkDone.notify_one();
    }
    if (++stoppedWorkers == workers)
        workerStopped.notify_one();
    guard.unlock();
    // Once counted out, the pipeline may be gone.
    runningWorkers.fetch_sub(1, std::memory_order_release);
}

size_t CompressionPipeline::Deflate(DeflateEngine& engine, const unsigned char* data, size_t size,
                                    size_t preceding, bool final, std::vector<unsigned char>& out,
                                    size_t offset) {
    // Already compressed data would only come out of deflate as stored blocks, slowly.
    if (LooksIncompressible(data, size))
        return StoreInto(data, size, final, out, offset);
    return engine.Deflate(data, size, preceding, final, out, offset);
}

// An exception leaving a thread would end the caller's whole process: it becomes the chunk's
// failure, which the writer reports when it comes to the chunk.
void CompressionPipeline::Compress(Chunk& chunk, DeflateEngine& engine) {
    try {
        if (chunk.batch.empty())
            CompressChunk(chunk, engine);
        else
            CompressBatch(chunk, engine);
        CountProgressBytes(chunk.inputSize);
    } catch (const std::bad_alloc&) {
        chunk.failed = true;
        chunk.failure.Set(kResultOutOfMemory, L"", kTextOutOfMemory);
    } catch (...) {
        chunk.failed = true;
        chunk.failure.Set(kResultWriteFailed, L"", kTextUnexpectedError);
    }
}

void CompressionPipeline::CompressChunk(Chunk& chunk, DeflateEngine& engine) {
    if (ReadPiece(chunk))
        PackPiece(chunk, engine);
}

// Reads the piece at its offset and one byte more, which tells whether the file goes on after
// it; at the levels that use them, in the same read, the bytes before it.
bool CompressionPipeline::ReadPiece(Chunk& chunk) {
    size_t preceding = DeflateEngine::UsesPrecedingBytes(level)
                           ? static_cast<size_t>(std::min<uint64_t>(chunk.offset, kPrecedingRoom))
                           : 0;
    size_t got = 0;
    if (!ReadAt(chunk.source, chunk.offset - preceding, chunk.Piece() - preceding,
                preceding + kChunkSize + 1, got)) {
        chunk.failed = true;
        chunk.failure.Set(kResultSourceUnreadable, *chunk.sourcePath, kTextCannotReadSource,
                          GetLastError());
        return false;
    }
    // A file that shrank below the piece's start has nothing more; the writer finds that its
    // size or time is not what it was when opened, and reads it again whole.
    got = got > preceding ? got - preceding : 0;
    chunk.preceding = got > 0 ? preceding : 0;
    chunk.final = got <= kChunkSize;
    chunk.inputSize = std::min(got, kChunkSize);
    return true;
}

// The CRC of the piece and, above level 0, the piece deflated; a stored piece is written from
// `input` as it is.
void CompressionPipeline::PackPiece(Chunk& chunk, DeflateEngine& engine) {
    chunk.crc = DataCrc32(0, chunk.Piece(), chunk.inputSize);
    chunk.outputSize = level == 0 ? 0
                                  : Deflate(engine, chunk.Piece(), chunk.inputSize, chunk.preceding,
                                            chunk.final, chunk.output, 0);
}

void CompressionPipeline::CompressBatch(Chunk& chunk, DeflateEngine& engine) {
    size_t used = 0;
    for (SmallFile& small : chunk.batch) {
        unsigned char* data = chunk.input.data() + small.inputOffset;
        // The writer stops at the first file that fails; those after it are not needed.
        if (!ReadSmallFile(small, data)) {
            small.failed = true;
            return;
        }
        if (small.grew)
            continue;
        small.crc = DataCrc32(0, data, small.inputSize);
        if (level == 0)
            continue;
        small.outputOffset = used;
        // Every file of a batch is a deflate stream of its own.
        small.outputSize = Deflate(engine, data, small.inputSize, 0, true, chunk.output, used);
        used += small.outputSize;
    }
}

// Reads a small file whole, as it was at one moment: its size and time are taken when it is
// opened and after its last byte, and a file that changed in between is read once more.
bool CompressionPipeline::ReadSmallFile(SmallFile& small, unsigned char* data) {
    const std::wstring& path = small.file->fullPath;
    FileHandle file;
    if (!OpenSourceFile(path, file, small.failure))
        return false;
    for (int read = 0; read < 2; ++read) {
        FileMoment opened, ended;
        if (!ReadFileMoment(file.Get(), path, opened, small.failure))
            return false;
        LARGE_INTEGER start{};
        if (read > 0 && !SetFilePointerEx(file.Get(), start, nullptr, FILE_BEGIN))
            return small.failure.Set(kResultSourceUnreadable, path, kTextCannotReadSource,
                                     GetLastError());
        if (!ReadFully(file.Get(), data, small.room, small.inputSize))
            return small.failure.Set(kResultSourceUnreadable, path, kTextCannotReadSource,
                                     GetLastError());
        // Grown past what the batch holds for it: the writer writes it from the file itself.
        if (small.inputSize == small.room) {
            small.grew = true;
            return true;
        }
        if (!ReadFileMoment(file.Get(), path, ended, small.failure))
            return false;
        if (ended == opened && small.inputSize >= opened.size)
            return true;
    }
    return small.failure.Set(kResultSourceUnreadable, path, kTextSourceChanged);
}

bool CompressionPipeline::AddFile(const std::wstring& fullPath, uint64_t listedSize,
                                  EntryRecord& record, Failure& failure) {
    FileState* file = &files.emplace_back();
    file->fullPath = fullPath;
    file->listedSize = listedSize;
    file->record = &record;
    file->zip64Sizes = listedSize >= kZip64LocalThreshold;
    if (listedSize <= kChunkSize)
        return AddSmallFile(file, failure);

    CloseBatch();
    if (!OpenSourceFile(fullPath, file->source, failure) ||
        !ReadFileMoment(file->source.Get(), fullPath, file->opened, failure))
        return false;
    // The pieces the listed size takes are queued at once; workers read them side by side
    // through the one handle, at their offsets. A file that grew since it was listed is read
    // on by the writer from the last of them.
    uint64_t pieces = std::max<uint64_t>(1, (listedSize + kChunkSize - 1) / kChunkSize);
    for (uint64_t i = 0; i < pieces; ++i) {
        Chunk* chunk = AcquireChunk(failure);
        if (!chunk)
            return false;
        chunk->source = file->source.Get();
        chunk->sourcePath = &file->fullPath;
        chunk->offset = i * kChunkSize;
        order.push_back(Item::OfChunk(chunk, file, i == 0, i + 1 == pieces));
        Submit(chunk);
    }
    return true;
}

bool CompressionPipeline::AddSmallFile(FileState* file, Failure& failure) {
    size_t room = static_cast<size_t>(file->listedSize) + 1;
    if (openBatch && openBatch->inputSize + room > openBatch->input.size())
        CloseBatch();
    if (!openBatch) {
        openBatch = AcquireChunk(failure);
        if (!openBatch)
            return false;
        order.push_back(Item::OfChunk(openBatch, nullptr, true, true));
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

bool CompressionPipeline::AddDirectory(EntryRecord& record, Failure& failure) {
    CloseBatch(); // entries are written in the order they were added
    Item item{Item::Kind::Directory, nullptr, nullptr, false, false, nullptr, {}};
    item.record = &record;
    order.push_back(std::move(item));
    return WriteReady(failure);
}

bool CompressionPipeline::AddCopy(std::function<bool(Failure&)> copy, Failure& failure) {
    CloseBatch();
    Item item{Item::Kind::Copy, nullptr, nullptr, false, false, nullptr, {}};
    item.copy = std::move(copy);
    order.push_back(std::move(item));
    return WriteReady(failure);
}

// Writes the entries at the front that need no waiting, so that the copies and folders of a
// large update are written as they come rather than all held in the queue until Finish.
bool CompressionPipeline::WriteReady(Failure& failure) {
    while (!order.empty()) {
        const Item& front = order.front();
        if (front.kind == Item::Kind::Chunk) {
            if (front.chunk == openBatch)
                return true;
            std::lock_guard<std::mutex> guard(lock);
            if (!front.chunk->done)
                return true;
        }
        if (!WriteFront(failure))
            return false;
    }
    return true;
}

bool CompressionPipeline::Finish(Failure& failure) {
    finishing = true;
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
        while (!item.chunk->done && workers == 0 && !jobs.empty()) {
            Chunk* job = jobs.front();
            jobs.pop_front();
            guard.unlock();
            Compress(*job, writerEngine);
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
    if (chunk.batch.empty()) {
        bool written = WriteLargePiece(item, failure);
        if (item.last)
            files.pop_front();
        return written;
    }
    for (SmallFile& small : chunk.batch) {
        FileState& file = *small.file;
        if (small.failed) {
            failure = small.failure;
            return false;
        }
        bool written = small.grew
                           ? serial.WriteFileEntry(file.fullPath, file.listedSize, output,
                                                   *file.record, failure)
                           : WritePiece(file, chunk.input.data() + small.inputOffset,
                                        small.inputSize, chunk.output.data() + small.outputOffset,
                                        small.outputSize, small.crc, true, true, failure);
        files.pop_front();
        if (!written)
            return false;
    }
    return true;
}

// A piece of a large file that a worker read and packed. Pieces after the file's end are
// passed over; after the last piece queued, the writer reads on while the file goes on.
bool CompressionPipeline::WriteLargePiece(Item& item, Failure& failure) {
    Chunk& chunk = *item.chunk;
    FileState& file = *item.file;
    for (bool first = item.first; !file.ended; first = false) {
        if (!file.zip64Sizes && file.readBytes + chunk.inputSize >= kZip64Marker32)
            return failure.Set(kResultSourceUnreadable, file.fullPath, kTextSourceGrew);
        if (chunk.preceding > 0 &&
            (file.tail.size() < chunk.preceding ||
             std::memcmp(file.tail.data() + file.tail.size() - chunk.preceding,
                         chunk.Piece() - chunk.preceding, chunk.preceding) != 0))
            return WriteChangedFile(file, failure);
        if (!WritePiece(file, chunk.Piece(), chunk.inputSize, chunk.output.data(), chunk.outputSize,
                        chunk.crc, first, chunk.final, failure))
            return false;
        if (DeflateEngine::UsesPrecedingBytes(level) && !chunk.final) {
            size_t kept = std::min(chunk.inputSize, kPrecedingRoom);
            file.tail.assign(chunk.Piece() + chunk.inputSize - kept,
                             chunk.Piece() + chunk.inputSize);
        }
        file.ended = chunk.final;
        if (file.ended)
            return CheckWholeRead(file, failure);
        if (!item.last)
            return true;
        chunk.offset += kChunkSize;
        if (!ReadPiece(chunk)) {
            failure = chunk.failure;
            return false;
        }
        PackPiece(chunk, writerEngine);
    }
    return true;
}

// A large file read whole piece by piece was read as it was at one moment only if its size and
// time after the last piece are those it had when opened, and it gave at least that size.
bool CompressionPipeline::CheckWholeRead(FileState& file, Failure& failure) {
    FileMoment ended;
    if (!ReadFileMoment(file.source.Get(), file.fullPath, ended, failure))
        return false;
    if (ended == file.opened && file.readBytes >= file.opened.size)
        return true;
    return WriteChangedFile(file, failure);
}

// A large file that changed while its pieces were read: what was written of it goes, and it is
// read once more from its start, whole, by the writer; if it changes again, the call fails.
bool CompressionPipeline::WriteChangedFile(FileState& file, Failure& failure) {
    file.ended = true;
    if (!output.Rewind(file.record->localHeaderOffset))
        return WriteFailed(output, failure);
    return serial.WriteFileEntry(file.fullPath, file.listedSize, output, *file.record, failure, 1);
}

// One piece of a file's data: its local header goes first when it is the first piece, and its
// CRC and sizes are filled in after the last.
bool CompressionPipeline::WritePiece(FileState& file, const unsigned char* input, size_t inputSize,
                                     const unsigned char* packed, size_t packedSize, uint32_t crc,
                                     bool first, bool final, Failure& failure) {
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
    file.crc = static_cast<uint32_t>(crc32_combine(file.crc, crc, static_cast<z_off_t>(inputSize)));
    file.readBytes += inputSize;
    file.writtenBytes += size;
    if (!final)
        return true;
    return FinishFileEntry(file.fullPath, output, record, file.zip64Sizes, file.crc, file.readBytes,
                           file.writtenBytes, failure);
}
