#pragma once
// The benchmark recording: a logger CSV with stamps every 10 ms and values with four decimals.
// Shared by the benchmarks so that they all measure the same file. Deterministic.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

namespace lum::bench {

namespace detail {

inline char* put_uint(char* p, std::uint64_t v, int min_digits) {
    char tmp[24];
    int n = 0;
    do {
        tmp[n++] = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v != 0 || n < min_digits);
    while (n > 0) *p++ = tmp[--n];
    return p;
}

// Civil date from days since 1970-01-01.
inline void civil_from_days(std::int64_t z, int& y, unsigned& m, unsigned& d) {
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    y = static_cast<int>(yoe + era * 400) + (m <= 2);
}

}  // namespace detail

// First stamp of the file: 2024-05-01 12:00:00 UTC, in microseconds since 1970.
inline constexpr std::int64_t kBenchmarkStartUs = 1714564800LL * 1000000;

// Writes `rows` rows of `channels` channels ("ch01", "ch02", …); about 225 bytes a row for 24
// channels, so the default 400 000 rows make about 90 MB. Returns false when the file cannot be written.
inline bool write_benchmark_csv(const std::filesystem::path& path, std::size_t rows = 400000,
                                std::size_t channels = 24) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return false;
    std::string out = "time";
    for (std::size_t j = 0; j < channels; ++j) {
        char name[32];
        std::snprintf(name, sizeof name, ",ch%02zu", j + 1);
        out += name;
    }
    out += '\n';
    std::string line(64 + channels * 24, '\0');
    std::uint64_t seed = 0x9E3779B97F4A7C15ull;
    bool ok = true;
    for (std::size_t i = 0; i < rows && ok; ++i) {
        char* p = line.data();
        const std::int64_t us = kBenchmarkStartUs + static_cast<std::int64_t>(i) * 10000;
        const std::int64_t secs = us / 1000000;
        int y;
        unsigned mo, d;
        detail::civil_from_days(secs / 86400, y, mo, d);
        const std::int64_t sod = secs % 86400;
        p = detail::put_uint(p, static_cast<std::uint64_t>(y), 4);
        *p++ = '-';
        p = detail::put_uint(p, mo, 2);
        *p++ = '-';
        p = detail::put_uint(p, d, 2);
        *p++ = ' ';
        p = detail::put_uint(p, static_cast<std::uint64_t>(sod / 3600), 2);
        *p++ = ':';
        p = detail::put_uint(p, static_cast<std::uint64_t>(sod / 60 % 60), 2);
        *p++ = ':';
        p = detail::put_uint(p, static_cast<std::uint64_t>(sod % 60), 2);
        *p++ = '.';
        p = detail::put_uint(p, static_cast<std::uint64_t>(us % 1000000 / 1000), 3);
        for (std::size_t j = 0; j < channels; ++j) {
            seed = seed * 6364136223846793005ull + 1442695040888963407ull;
            // Magnitudes from 0.x to a few thousands, a third of them negative, like sensor channels.
            const std::uint64_t r = seed >> 33;
            const std::uint64_t scale = (j % 4 == 0) ? 90000000 : (j % 4 == 1) ? 2000000 : (j % 4 == 2) ? 300000 : 20000;
            const std::uint64_t v = r % scale;  // in units of 1e-4
            *p++ = ',';
            if (j % 3 == 2 && (r & 1)) *p++ = '-';
            p = detail::put_uint(p, v / 10000, 1);
            *p++ = '.';
            p = detail::put_uint(p, v % 10000, 4);
        }
        *p++ = '\n';
        out.append(line.data(), static_cast<std::size_t>(p - line.data()));
        if (out.size() > (1u << 20)) {
            ok = std::fwrite(out.data(), 1, out.size(), f) == out.size();
            out.clear();
        }
    }
    if (ok && !out.empty()) ok = std::fwrite(out.data(), 1, out.size(), f) == out.size();
    if (std::fclose(f) != 0) ok = false;
    return ok;
}

}  // namespace lum::bench
