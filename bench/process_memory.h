#pragma once
// What the memory and load benchmarks share: fields of /proc/self/status, a fresh start of the
// resident high-water mark, and the best time of a few runs.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>

#include <cstdio>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace lum::bench {

// Runs `program file`, its output dropped; false when it failed, else its peak resident size in bytes.
inline bool run_quietly(const char* program, const char* file, double& peak_bytes) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (std::FILE* sink = std::fopen("/dev/null", "w")) ::dup2(fileno(sink), 1);
        ::execl(program, program, file, static_cast<char*>(nullptr));
        ::_exit(127);
    }
    int status = 0;
    struct rusage ru {};
    ::wait4(pid, &status, 0, &ru);
    peak_bytes = static_cast<double>(ru.ru_maxrss) * 1024.0;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// What a fresh start of this program (argv[0] `name`, then `args`) writes on its standard output,
// at most 255 bytes: a fresh start, not a fork, so that its peak counts none of this process.
template <class... Args>
std::string fresh_start_output(const char* name, Args... args) {
    int out[2];
    if (::pipe(out) != 0) return {};
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(out[1], 1);
        ::close(out[0]);
        ::execl("/proc/self/exe", name, args..., static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(out[1]);
    char text[256] = {};
    std::size_t got = 0;
    for (ssize_t n; got + 1 < sizeof text && (n = ::read(out[0], text + got, sizeof text - 1 - got)) > 0;)
        got += static_cast<std::size_t>(n);
    ::close(out[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return std::string(text, got);
}

// Whether a fresh start of this program (argv[0] `name`, then `arg`) under an address limit of
// `limit` bytes ends with status 0, its output dropped.
inline bool fresh_start_succeeds_under(std::uint64_t limit, const char* name, const char* arg) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        const struct rlimit as {static_cast<rlim_t>(limit), static_cast<rlim_t>(limit)};
        ::setrlimit(RLIMIT_AS, &as);
        if (std::FILE* sink = std::fopen("/dev/null", "w")) {
            ::dup2(fileno(sink), 1);
            ::dup2(fileno(sink), 2);
        }
        ::execl("/proc/self/exe", name, arg, static_cast<char*>(nullptr));
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The smallest address limit, within (hi - lo) / 64, under which that fresh start succeeds, lo
// being too small; 0 when even hi is.
inline std::uint64_t smallest_address_limit(const char* name, const char* arg, std::uint64_t lo, std::uint64_t hi) {
    if (!fresh_start_succeeds_under(hi, name, arg)) return 0;
    for (const std::uint64_t step = (hi - lo) / 64; hi - lo > step;) {
        const std::uint64_t mid = lo + (hi - lo) / 2;
        (fresh_start_succeeds_under(mid, name, arg) ? hi : lo) = mid;
    }
    return hi;
}

// A field of /proc/self/status in kB ("VmRSS", "VmHWM", with or without its colon), -1 when absent.
inline long status_kb(std::string_view field) {
    if (!field.empty() && field.back() == ':') field.remove_suffix(1);
    std::ifstream f("/proc/self/status");
    std::string line;
    while (std::getline(f, line))
        if (line.size() > field.size() && line.compare(0, field.size(), field) == 0 && line[field.size()] == ':')
            return std::atol(line.c_str() + field.size() + 1);
    return -1;
}

// Starts VmHWM again from the resident size now, and returns that size (kB).
inline long reset_peak_kb() {
    { std::ofstream("/proc/self/clear_refs") << "5"; }
    return status_kb("VmRSS");
}

// How far VmHWM rose above `base_kb` (kB), 0 when it did not.
inline long peak_since_kb(long base_kb) { return std::max(0L, status_kb("VmHWM") - base_kb); }

// The shortest of `runs` timed calls of `fn`, in milliseconds.
template <class Fn>
double best_ms(int runs, Fn&& fn) {
    double best = 1e300;
    for (int i = 0; i < runs; ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        fn();
        best = std::min(best, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    }
    return best;
}

}  // namespace lum::bench
