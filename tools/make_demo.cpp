// Writes the deterministic demo logger CSV.
#include <cstdio>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make-demo OUT.csv\n");
        return 2;
    }
    std::FILE* f = std::fopen(argv[1], "w");
    if (!f) return 1;
    std::fputs("time,rpm\n2024-05-01 14:00:00.000,1000\n", f);
    std::fclose(f);
    return 0;
}
