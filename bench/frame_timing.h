#pragma once
// What the headless frame benchmarks share: a fresh HOME for each program, the process's CPU clock,
// percentiles of per-frame samples and the raw arrays written for the comparison scripts.
#include <stdlib.h>
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace lum::bench {

// A new temporary directory made HOME, so no benchmark reads or writes the user's settings.
inline std::filesystem::path fresh_home() {
    std::string dir = (std::filesystem::temp_directory_path() / "lumorant-bench-XXXXXX").string();
    if (!mkdtemp(dir.data())) return {};
    setenv("HOME", dir.c_str(), 1);
    setenv("USERPROFILE", dir.c_str(), 1);
    return dir;
}

// CPU time of the whole process, so worker threads count too.
inline double cpu_ms() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}

// The sample below which a fraction p of the others lie (0 for none).
inline double percentile(std::vector<double> s, double p) {
    if (s.empty()) return 0.0;
    std::sort(s.begin(), s.end());
    return s[std::min(s.size() - 1, static_cast<std::size_t>(p * double(s.size() - 1)))];
}

// Writes `bytes` as the file `name` in the folder LUMORANT_BENCH_DUMP names; nothing without it.
inline void dump(const std::string& name, const void* data, std::size_t bytes) {
    const char* dir = std::getenv("LUMORANT_BENCH_DUMP");
    if (!dir) return;
    const std::string path = std::string(dir) + "/" + name;
    if (std::FILE* f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(data, 1, bytes, f);
        std::fclose(f);
    }
}

}  // namespace lum::bench
