// Measures, on one thread, what deflating 1 MiB chunks costs and what the walk that makes each
// chunk joinable costs beside it, and the CRC-32, so that the three can be weighed.
//
//   deflate_cost LEVELS FILE...     (LEVELS as 1,6,9; at most 64 MiB of each file is read)
//
// Prints one line of key=value figures per level and one for the CRC.
#include <windows.h>

#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "archivers/deflate/deflate_engine.h"
#include "archivers/deflate/deflate_joining.h"
#include "bench/bench_clock.h"

namespace {

constexpr size_t kChunkSize = 1024 * 1024;
constexpr size_t kMostPerFile = 64 * kChunkSize;

// Counts from a zero counter value, so only the difference between two calls means anything.
double SecondsNow() {
    return Seconds(LARGE_INTEGER{}, Now());
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: deflate_cost LEVELS FILE...\n");
        return 2;
    }
    // All input is read into memory before the first clock starts, so no figure includes reading
    // the files.
    std::vector<std::vector<unsigned char>> chunks;
    for (int i = 2; i < argc; ++i) {
        FILE* file = std::fopen(argv[i], "rb");
        if (!file) {
            std::fprintf(stderr, "deflate_cost: cannot open %s\n", argv[i]);
            return 1;
        }
        // A file's last chunk is cut to what was read, so chunks may be shorter than kChunkSize;
        // an empty file adds none.
        for (size_t read = 0; read < kMostPerFile;) {
            std::vector<unsigned char> chunk(kChunkSize);
            size_t got = std::fread(chunk.data(), 1, chunk.size(), file);
            if (got == 0)
                break;
            chunk.resize(got);
            chunks.push_back(std::move(chunk));
            read += got;
        }
        std::fclose(file);
    }
    size_t input = 0;
    for (const auto& chunk : chunks)
        input += chunk.size();

    double started = SecondsNow();
    // Carrying the value from chunk to chunk gives the CRC of all the input as one run of bytes.
    // The engine's CRC below is built the same way, so `same=1` means that both agree on the whole
    // input.
    uLong crc = crc32(0, nullptr, 0);
    for (const auto& chunk : chunks)
        crc = crc32(crc, chunk.data(), static_cast<uInt>(chunk.size()));
    double crcSeconds = SecondsNow() - started;
    std::printf("crc input_bytes=%zu seconds=%.4f mb_per_s=%.0f\n", input, crcSeconds,
                input / 1e6 / crcSeconds);
    started = SecondsNow();
    uint32_t engineCrc = 0;
    for (const auto& chunk : chunks)
        engineCrc = DataCrc32(engineCrc, chunk.data(), chunk.size());
    double engineSeconds = SecondsNow() - started;
    std::printf("engine_crc input_bytes=%zu seconds=%.4f mb_per_s=%.0f same=%d\n", input,
                engineSeconds, input / 1e6 / engineSeconds, engineCrc == crc ? 1 : 0);

    // In "1,6,9" strtol stops at each comma, and the walk resumes one character later; after the 9
    // it stops on the terminating zero, which ends the loop.
    for (const char* level = argv[1]; *level;) {
        char* end;
        int value = static_cast<int>(std::strtol(level, &end, 10));
        level = *end == ',' ? end + 1 : end;
        // The engine is built before the clock starts, so its set-up is not counted as deflating.
        DeflateEngine engine(value);
        // Every chunk's output is kept, so that the walk can be timed in a pass of its own over
        // the same data.
        std::vector<std::vector<unsigned char>> packed(chunks.size());
        std::vector<size_t> sizes(chunks.size());
        started = SecondsNow();
        for (size_t i = 0; i < chunks.size(); ++i)
            sizes[i] = engine.Deflate(chunks[i].data(), chunks[i].size(), true, packed[i], 0);
        double deflateSeconds = SecondsNow() - started;
        size_t output = 0;
        for (size_t size : sizes)
            output += size;
        started = SecondsNow();
        size_t refused = 0;
        // A return of 0 counts as a refusal. The output total was summed before this pass, so it
        // holds the sizes as deflated. `walk_share` sets this time against deflating alone: 0.02 s
        // beside 1 s prints 0.0200.
        for (size_t i = 0; i < chunks.size(); ++i)
            refused += MakeJoinable(packed[i].data(), sizes[i]) == 0;
        double walkSeconds = SecondsNow() - started;
        std::printf("level=%d input_bytes=%zu output_bytes=%zu deflate_seconds=%.4f "
                    "deflate_mb_per_s=%.1f walk_seconds=%.4f walk_share=%.4f refused=%zu\n",
                    value, input, output, deflateSeconds, input / 1e6 / deflateSeconds, walkSeconds,
                    walkSeconds / deflateSeconds, refused);
    }
    return 0;
}
