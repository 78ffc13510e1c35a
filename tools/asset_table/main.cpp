// kestrune-asset-table <dist-dir> <out.cpp>: writes the embedded asset table's source.
#include "tools/asset_table/generator.h"

#include <cstdio>
#include <filesystem>
#include <fstream>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: kestrune-asset-table <dist-dir> <out.cpp>\n");
        return 2;
    }
    auto files = kestrune::asset_table::read_dist(argv[1]);
    // Both steps end in one Result, so a folder that cannot be read and files that cannot be
    // turned into source leave through the same message and status 1.
    kestrune::Result<std::string> source = files ? kestrune::asset_table::generate(*files)
                                                 : std::unexpected(files.error());
    if (!source) {
        std::fprintf(stderr, "kestrune-asset-table: %s\n", source.error().text.c_str());
        return 1;
    }
    const std::filesystem::path out = argv[2];
    const std::filesystem::path partial = out.string() + ".partial";
    std::error_code error;
    // The error is not looked at here: a folder that could not be made shows when the partial file
    // cannot be written.
    std::filesystem::create_directories(out.parent_path(), error);
    {
        std::ofstream file(partial, std::ios::binary | std::ios::trunc);
        file << *source;
        // The flush brings a failed open or write to light before the rename; the block then
        // closes the file.
        if (!file.flush()) {
            std::fprintf(stderr, "kestrune-asset-table: cannot write %s\n", partial.c_str());
            return 1;
        }
    }
    // Renamed into place so an interrupted run never leaves half a table for the compiler.
    std::filesystem::rename(partial, out, error);
    if (error) {
        std::fprintf(stderr, "kestrune-asset-table: cannot write %s: %s\n", out.c_str(), error.message().c_str());
        return 1;
    }
    return 0;
}
