// The kept entries' data checked by worker threads, the largest entries first so that one
// large entry does not leave the other threads idle at the end.
#include "archivers/update/kept_entries.h"

#include "archivers/common/archiver_texts.h"
#include "archivers/common/exception_state.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <new>
#include <thread>

namespace {

constexpr size_t kMaxThreads = 16;
// Below this much data in all, starting threads costs more than it saves.
constexpr uint64_t kSerialBytes = 4ull << 20;

} // namespace

bool CheckKeptData(ExistingArchive& archive, const std::vector<size_t>& kept,
                   std::vector<EntryFault>& faults, Failure& failure) {
    std::vector<ArchivedEntry>& entries = archive.Entries();
    faults.assign(kept.size(), EntryFault::None);
    std::vector<size_t> order(kept.size());
    uint64_t total = 0;
    for (size_t i = 0; i < kept.size(); ++i) {
        order[i] = i;
        total += entries[kept[i]].record.compressedSize;
    }
    std::sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        return entries[kept[a]].record.compressedSize > entries[kept[b]].record.compressedSize;
    });

    std::atomic<size_t> next{0};
    std::atomic<bool> outOfMemory{false};
    std::atomic<bool> unexpected{false};
    // An exception leaving a thread would end the caller's process: it is noted and reported.
    auto work = [&] {
        if (!PrepareExceptionState()) {
            outOfMemory = true;
            next = order.size();
            return;
        }
        try {
            EntryChecker checker;
            for (size_t at; (at = next.fetch_add(1)) < order.size();) {
                size_t slot = order[at];
                const ArchivedEntry& entry = entries[kept[slot]];
                faults[slot] = checker.Check(
                    DataRecordOf(entry.record), [&](uint64_t offset, void* bytes, size_t size) {
                        return archive.ReadEntryData(entry, offset, bytes, size);
                    });
            }
        } catch (const std::bad_alloc&) {
            outOfMemory = true;
            next = order.size();
        } catch (...) {
            unexpected = true;
            next = order.size();
        }
    };

    unsigned cores = std::max(std::thread::hardware_concurrency(), 1u);
    size_t threads =
        total < kSerialBytes ? 0 : std::min<size_t>({cores, kMaxThreads, order.size()}) - 1;
    std::vector<std::thread> workers;
    for (size_t i = 0; i < threads; ++i) {
        try {
            workers.emplace_back(work);
        } catch (const std::exception&) {
            break; // fewer threads; the calling thread works as well
        }
    }
    work();
    for (std::thread& worker : workers)
        worker.join();
    if (outOfMemory)
        return failure.Set(kResultOutOfMemory, L"", kTextOutOfMemory);
    if (unexpected)
        return failure.Set(kResultWriteFailed, L"", kTextUnexpectedError);
    return true;
}
