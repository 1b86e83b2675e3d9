// Compresses the new entries of an archive on all the processor's cores and writes every
// entry, new or copied, in the order it was added.
#pragma once

#include "archivers/zip/archive_output.h"
#include "archivers/common/archiver_result.h"
#include "archivers/deflate/deflate_engine.h"
#include "archivers/update/entry_compressor.h"
#include "archivers/zip/zip_records.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// Files are cut into chunks of a fixed size; each chunk is deflated on its own and, but for the
// last, ended on a byte boundary without a final block, so the chunks of a file join into one
// ordinary deflate stream whatever the number of threads. Workers read the
// chunks themselves at their offsets, so that reading, CRC, deflate and the writer's writing
// of earlier chunks all go on at once. Small files travel
// in batches of whole files that one worker opens, reads and compresses one after another, so
// that a worker is woken, and the writer waits, once for many of them. A fixed number of chunks
// is in flight at once, so memory stays bounded whatever the sizes.
class CompressionPipeline {
public:
    CompressionPipeline(int level, ArchiveOutput& output);
    ~CompressionPipeline(); // stops the workers; whatever was still queued is dropped
    CompressionPipeline(const CompressionPipeline&) = delete;
    CompressionPipeline& operator=(const CompressionPipeline&) = delete;

    // Each Add queues one entry. `record` must stay in place until Finish; its offset, CRC and
    // sizes are filled in when the entry is written. A false result ends the run.
    bool AddFile(const std::wstring& fullPath, uint64_t listedSize, zip::EntryRecord& record,
                 Failure& failure);
    bool AddDirectory(zip::EntryRecord& record, Failure& failure);
    // `copy` writes an entry taken over unchanged from the existing archive.
    bool AddCopy(std::function<bool(Failure&)> copy, Failure& failure);
    // Writes everything still queued.
    bool Finish(Failure& failure);

private:
    struct Chunk;
    struct FileState;
    struct Item;
    struct SmallFile;

    Chunk* AcquireChunk(Failure& failure);
    void ReleaseChunk(Chunk* chunk);
    bool AddSmallFile(FileState* file, Failure& failure);
    bool ReadSmallFile(SmallFile& small, unsigned char* data);
    bool CheckWholeRead(FileState& file, Failure& failure);
    bool WriteChangedFile(FileState& file, Failure& failure);
    void CloseBatch();
    void Submit(Chunk* chunk);
    bool WriteFront(Failure& failure);
    bool WriteReady(Failure& failure);
    bool WriteChunk(Item& item, Failure& failure);
    bool WriteLargePiece(Item& item, Failure& failure);
    bool WritePiece(FileState& file, const unsigned char* input, size_t inputSize,
                    const unsigned char* packed, size_t packedSize, uint32_t crc, bool first,
                    bool final, Failure& failure);
    static void RunWorker(void* pipeline);
    void Work();
    void Compress(Chunk& chunk, DeflateEngine& engine);
    void CompressChunk(Chunk& chunk, DeflateEngine& engine);
    bool ReadPiece(Chunk& chunk);
    void PackPiece(Chunk& chunk, DeflateEngine& engine);
    void CompressBatch(Chunk& chunk, DeflateEngine& engine);
    size_t Deflate(DeflateEngine& engine, const unsigned char* data, size_t size, size_t preceding,
                   bool final, std::vector<unsigned char>& out, size_t offset);

    int level;
    ArchiveOutput& output;
    EntryCompressor serial; // for a small file that grew past one chunk while queued
    size_t maxThreads;
    size_t maxChunks;

    std::deque<Item> order;      // entries and chunks, in the order they are written
    std::deque<FileState> files; // files queued and not yet written whole, oldest first
    std::vector<std::unique_ptr<Chunk>> chunks;
    std::vector<Chunk*> freeChunks;
    Chunk* openBatch = nullptr; // the batch that small files are still added to, not yet queued

    std::mutex lock; // guards the job queue, `done` of every chunk, `awaited` and `stopping`
    std::condition_variable jobReady;
    std::condition_variable chunkDone;
    const Chunk* awaited = nullptr; // the chunk the writer waits for; only its worker wakes it
    std::deque<Chunk*> jobs;
    size_t waitingWorkers = 0;
    bool stopping = false;
    bool finishing = false; // Finish has begun: nothing more is added
    // Workers run on threads of the pool (worker_pool.h), which outlive the pipeline: those
    // started, those that have stopped (under `lock`), and those not yet done with it.
    size_t workers = 0;
    size_t stoppedWorkers = 0;
    std::condition_variable workerStopped;
    std::atomic<size_t> runningWorkers{0};
    DeflateEngine writerEngine; // for chunks the writer compresses itself when no worker started
};
