// Test tool: joins raw deflate streams with the archivers' own joining code, and inflates the
// joined stream with zlib; or deflates a file in the archivers' pieces on one thread.
//
//   join_streams FOLDER
//   join_streams pieces LEVEL FILE OUT
//
// Each subfolder of FOLDER is a case holding its pieces 0.bin, 1.bin, ... Every piece but the
// last is made joinable and the pieces are written one after another to joined.bin; zlib's
// raw inflate of it goes to inflated.bin. result.txt says "joined" and how zlib ended, or
// "refused N" for the first piece refused and whether that piece was left as it was.
//
// `pieces` deflates FILE as the archivers deflate a large file, in pieces of 1 MiB, each after
// the bytes before it where the level uses them, a piece that looks incompressible stored; but
// on one thread and the last piece first, and writes the joined raw stream to OUT.
#include <windows.h>

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "archivers/deflate/deflate_engine.h"
#include "archivers/deflate/deflate_joining.h"
#include "archivers/deflate/incompressible.h"

namespace {

bool ReadWhole(const std::string& path, std::vector<unsigned char>& data) {
    FILE* file = std::fopen(path.c_str(), "rb");
    if (!file)
        return false;
    data.clear();
    unsigned char buffer[65536];
    size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0)
        data.insert(data.end(), buffer, buffer + got);
    std::fclose(file);
    return true;
}

bool WriteWhole(const std::string& path, const void* data, size_t size) {
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file)
        return false;
    bool written = std::fwrite(data, 1, size, file) == size;
    return std::fclose(file) == 0 && written;
}

// "ok" when the stream inflates to its end with no byte left over, else zlib's complaint.
std::string Inflate(const std::vector<unsigned char>& stream, std::vector<unsigned char>& out) {
    z_stream inflater{};
    if (inflateInit2(&inflater, -MAX_WBITS) != Z_OK)
        return "init";
    inflater.next_in = const_cast<unsigned char*>(stream.data());
    inflater.avail_in = static_cast<uInt>(stream.size());
    int status = Z_OK;
    unsigned char buffer[65536];
    while (status == Z_OK) {
        inflater.next_out = buffer;
        inflater.avail_out = sizeof buffer;
        status = inflate(&inflater, Z_NO_FLUSH);
        out.insert(out.end(), buffer, buffer + (sizeof buffer - inflater.avail_out));
        if (status == Z_BUF_ERROR && inflater.avail_in == 0)
            break;
    }
    std::string result = status == Z_STREAM_END && inflater.avail_in == 0 ? "ok"
                         : status == Z_STREAM_END                         ? "bytes after the end"
                         : inflater.msg                                   ? inflater.msg
                                                                          : "stream cut short";
    inflateEnd(&inflater);
    return result;
}

bool JoinCase(const std::string& folder) {
    std::vector<std::vector<unsigned char>> pieces;
    for (std::vector<unsigned char> piece;
         ReadWhole(folder + "\\" + std::to_string(pieces.size()) + ".bin", piece);)
        pieces.push_back(piece);
    std::string result;
    std::vector<unsigned char> joined;
    for (size_t i = 0; i < pieces.size() && result.empty(); ++i) {
        std::vector<unsigned char> piece = pieces[i];
        size_t size = piece.size();
        if (i + 1 < pieces.size()) {
            piece.resize(size + kJoinableMargin, 0xa5);
            size = MakeJoinable(piece.data(), size);
            if (size == 0) {
                bool untouched = std::equal(pieces[i].begin(), pieces[i].end(), piece.begin()) &&
                                 std::all_of(piece.begin() + pieces[i].size(), piece.end(),
                                             [](unsigned char b) { return b == 0xa5; });
                result = "refused " + std::to_string(i) + (untouched ? " untouched" : " changed");
            }
        }
        joined.insert(joined.end(), piece.begin(), piece.begin() + size);
    }
    if (result.empty()) {
        std::vector<unsigned char> inflated;
        result = "joined zlib " + Inflate(joined, inflated);
        if (!WriteWhole(folder + "\\inflated.bin", inflated.data(), inflated.size()))
            return false;
    }
    result += "\n";
    return WriteWhole(folder + "\\joined.bin", joined.data(), joined.size()) &&
           WriteWhole(folder + "\\result.txt", result.data(), result.size());
}

int Pieces(int level, const std::string& path, const std::string& out) {
    constexpr size_t kPiece = 1024 * 1024;
    std::vector<unsigned char> data;
    if (!ReadWhole(path, data))
        return 1;
    size_t count = std::max<size_t>(1, (data.size() + kPiece - 1) / kPiece);
    std::vector<std::vector<unsigned char>> packed(count);
    DeflateEngine engine(level);
    for (size_t i = count; i-- > 0;) {
        size_t at = i * kPiece;
        size_t size = std::min(kPiece, data.size() - at);
        bool final = i + 1 == count;
        size_t preceding = DeflateEngine::UsesPrecedingBytes(level)
                               ? std::min(at, DeflateEngine::kPrecedingBytes)
                               : 0;
        const unsigned char* piece = data.data() + at;
        size_t written;
        if (LooksIncompressible(piece, size)) {
            packed[i].resize(StoredBlocksSize(size));
            WriteStoredBlocks(piece, size, final, packed[i].data());
            written = packed[i].size();
        } else {
            written = engine.Deflate(piece, size, preceding, final, packed[i], 0);
        }
        packed[i].resize(written);
    }
    std::vector<unsigned char> joined;
    for (const auto& piece : packed)
        joined.insert(joined.end(), piece.begin(), piece.end());
    return WriteWhole(out, joined.data(), joined.size()) ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 5 && std::string(argv[1]) == "pieces")
        return Pieces(std::atoi(argv[2]), argv[3], argv[4]);
    if (argc != 2) {
        std::fprintf(stderr, "usage: join_streams FOLDER | pieces LEVEL FILE OUT\n");
        return 2;
    }
    const std::string folder = argv[1];
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA((folder + "\\*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE)
        return 1;
    int cases = 0;
    do {
        std::string name = found.cFileName;
        if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) || name == "." || name == "..")
            continue;
        if (!JoinCase(folder + "\\" + name)) {
            std::fprintf(stderr, "join_streams: cannot write the results of %s\n", name.c_str());
            return 1;
        }
        ++cases;
    } while (FindNextFileA(search, &found));
    FindClose(search);
    std::printf("cases=%d\n", cases);
    return 0;
}
