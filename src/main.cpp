// Lumorant entry point: at most one argument, the file to open at start-up.
#include <cstdio>

#include "importers/read_data_file.h"

int main(int argc, char** argv) {
    if (argc > 2) {
        std::fprintf(stderr, "usage: lumorant [FILE]\n");
        return 2;
    }
    if (argc == 2) {
        auto ds = lum::read_data_file(argv[1]);
        if (!ds) {
            std::fprintf(stderr, "%s\n", ds.error().c_str());
            return 1;
        }
        std::printf("%s: %zu channels\n", ds->source.c_str(), ds->channels.size());
    }
    return 0;
}
