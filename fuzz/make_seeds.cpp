// Writes the seed corpus of the fuzz targets: `make_seeds DIR` fills
// DIR/document, DIR/failing_host, DIR/reader, DIR/rfxdump, DIR/blocks and DIR/viewer with the seeds
// of seed_corpus.h, one file per seed, replacing files of the same name.
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <string>

#include "seed_corpus.h"

namespace {

// Writes beside the target and then renames, so a file already at `path` keeps its old bytes until
// the new ones have gone out; a throw on the way leaves it untouched.
void write_file(const std::filesystem::path &path, const std::vector<uint8_t> &bytes) {
    const std::filesystem::path partial = path.string() + ".partial";
    {
        // The inner block ends the stream's life, flushing and closing it, before the rename moves
        // the file.
        std::ofstream out(partial, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char *>(bytes.data()),
                  static_cast<std::streamsize>(bytes.size()));
        if (!out) {
            throw std::runtime_error("cannot write " + partial.string());
        }
    }
    std::filesystem::rename(partial, path);
}

}  // namespace

int main(int argc, char **argv) {
    // `argc != 2` comes first, so argv[1] is read only when it exists.
    if (argc != 2 || std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h") {
        std::fprintf(stderr,
                     "usage: make_seeds DIR\n"
                     "Writes the seed corpus of the fuzz targets into DIR/document,\n"
                     "DIR/failing_host, DIR/reader, DIR/rfxdump, DIR/blocks and DIR/viewer.\n");
        // Asking for help gives 0; a wrong argument count, such as none or two, gives 2.
        return argc == 2 ? 0 : 2;
    }
    try {
        for (const char *target :
             {"document", "failing_host", "reader", "rfxdump", "blocks", "viewer"}) {
            // The same word names the subdirectory and picks the seeds, so both must match what
            // `seeds_for` knows.
            const std::filesystem::path dir = std::filesystem::path(argv[1]) / target;
            std::filesystem::create_directories(dir);
            const auto seeds = rfxfuzz::seeds_for(target);
            for (const auto &seed : seeds) {
                write_file(dir / seed.name, seed.bytes);
            }
            std::printf("%s: %zu seeds\n", dir.c_str(), seeds.size());
        }
    } catch (const std::exception &error) {
        // Seeds written before the failure stay on disk.
        std::fprintf(stderr, "make_seeds: %s\n", error.what());
        return 1;
    }
    return 0;
}
