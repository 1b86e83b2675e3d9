// Measures, on one thread, what deflating 1 MiB chunks costs and what the walk that makes each
// chunk joinable costs beside it, and the CRC-32, so that the three can be weighed; and at each
// level what deflating every chunk after the 32 KiB before it (cut out of the stream of both)
// gives and costs against deflating it on its own.
//
//   deflate_cost LEVELS FILE...     (LEVELS as 1,6,9; at most 64 MiB of each file is read;
//                                    10-12 name the deflate library's own levels; the
//                                    environment's DEFLATE_COST_CHUNK=BYTES sets the chunks'
//                                    size, 1 MiB as the archivers' unless given)
//
// Prints key=value figures: one line for the CRC, two per level.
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

const size_t kChunkSize = std::getenv("DEFLATE_COST_CHUNK")
                              ? std::strtoul(std::getenv("DEFLATE_COST_CHUNK"), nullptr, 10)
                              : 1024 * 1024;
constexpr size_t kMostPerFile = 64 << 20;

// Counts from a zero counter value, so only the difference between two calls means anything.
double SecondsNow() {
    return Seconds(LARGE_INTEGER{}, Now());
}

struct Chunk {
    const unsigned char* data;
    size_t size;
    size_t preceding; // bytes of its file before it, up to the engine's window
    bool final;       // the last of its file
};

} // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: deflate_cost LEVELS FILE...\n");
        return 2;
    }
    std::vector<std::vector<unsigned char>> files;
    for (int i = 2; i < argc; ++i) {
        FILE* file = std::fopen(argv[i], "rb");
        if (!file) {
            std::fprintf(stderr, "deflate_cost: cannot open %s\n", argv[i]);
            return 1;
        }
        std::vector<unsigned char> data(kMostPerFile);
        size_t got = std::fread(data.data(), 1, data.size(), file);
        std::fclose(file);
        data.resize(got);
        if (got > 0)
            files.push_back(std::move(data));
    }
    std::vector<Chunk> chunks;
    size_t input = 0;
    for (const auto& file : files) {
        for (size_t at = 0; at < file.size(); at += kChunkSize) {
            size_t size = std::min(kChunkSize, file.size() - at);
            chunks.push_back(Chunk{file.data() + at, size,
                                   std::min(at, DeflateEngine::kPrecedingBytes),
                                   at + size == file.size()});
        }
        input += file.size();
    }

    double started = SecondsNow();
    uLong crc = crc32(0, nullptr, 0);
    for (const Chunk& chunk : chunks)
        crc = crc32(crc, chunk.data, static_cast<uInt>(chunk.size));
    double crcSeconds = SecondsNow() - started;
    std::printf("crc input_bytes=%zu seconds=%.4f mb_per_s=%.0f\n", input, crcSeconds,
                input / 1e6 / crcSeconds);
    started = SecondsNow();
    uint32_t engineCrc = 0;
    for (const Chunk& chunk : chunks)
        engineCrc = DataCrc32(engineCrc, chunk.data, chunk.size);
    double engineSeconds = SecondsNow() - started;
    std::printf("engine_crc input_bytes=%zu seconds=%.4f mb_per_s=%.0f same=%d\n", input,
                engineSeconds, input / 1e6 / engineSeconds, engineCrc == crc ? 1 : 0);

    for (const char* level = argv[1]; *level;) {
        char* end;
        int value = static_cast<int>(std::strtol(level, &end, 10));
        level = *end == ',' ? end + 1 : end;
        DeflateEngine engine(value);
        std::vector<std::vector<unsigned char>> packed(chunks.size());
        std::vector<size_t> sizes(chunks.size());
        started = SecondsNow();
        for (size_t i = 0; i < chunks.size(); ++i)
            sizes[i] = engine.Deflate(chunks[i].data, chunks[i].size, true, packed[i], 0);
        double deflateSeconds = SecondsNow() - started;
        size_t output = 0;
        for (size_t size : sizes)
            output += size;
        started = SecondsNow();
        size_t refused = 0;
        for (size_t i = 0; i < chunks.size(); ++i)
            refused += MakeJoinable(packed[i].data(), sizes[i]) == 0;
        double walkSeconds = SecondsNow() - started;
        std::printf("level=%d input_bytes=%zu output_bytes=%zu deflate_seconds=%.4f "
                    "deflate_mb_per_s=%.1f walk_seconds=%.4f walk_share=%.4f refused=%zu\n",
                    value, input, output, deflateSeconds, input / 1e6 / deflateSeconds, walkSeconds,
                    walkSeconds / deflateSeconds, refused);

        // Each chunk after the bytes before it, as the archivers do at the levels that use
        // them (at the others, as they are).
        size_t joined = 0;
        started = SecondsNow();
        for (size_t i = 0; i < chunks.size(); ++i)
            joined += engine.Deflate(chunks[i].data, chunks[i].size, chunks[i].preceding,
                                     chunks[i].final, packed[i], 0);
        double precedingSeconds = SecondsNow() - started;
        std::printf("level=%d with_preceding=%d output_bytes=%zu seconds=%.4f mb_per_s=%.1f "
                    "size_against_alone=%.5f\n",
                    value, DeflateEngine::UsesPrecedingBytes(value) ? 1 : 0, joined,
                    precedingSeconds, input / 1e6 / precedingSeconds,
                    static_cast<double>(joined) / static_cast<double>(output));
    }
    return 0;
}
