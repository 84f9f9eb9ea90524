// Resident memory after a recording is replaced: a process opens recording A (40 channels of
// 24 MB) then recording B (40 channels of 20 MB) the way File > Open does, beside a fresh process
// that opens only B. Goal: within 100 MiB of the fresh start once B is open, and the same a few
// seconds later (what the allocator keeps for reuse goes back on its own).
//   bench_resident_after_close            writes both files in a temporary folder, runs both
//   bench_resident_after_close --child FILE...   opens each file in turn, prints VmRSS lines
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "model/cvx.h"
#include "process_memory.h"
#include "shell/open_save.h"
#include "shell/state.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using lum::bench::status_kb;

// `channels` of `samples` values on one shared 1 kHz axis, as a logger's four-decimal values.
lum::Dataset recording(std::size_t channels, std::size_t samples) {
    lum::Dataset d;
    d.source = "bench";
    d.time.resize(samples);
    for (std::size_t i = 0; i < samples; ++i) d.time[i] = static_cast<double>(i) * 0.001;
    for (std::size_t k = 0; k < channels; ++k) {
        lum::Channel c;
        c.name = "ch_" + std::to_string(k);
        c.values.resize(samples);
        for (std::size_t i = 0; i < samples; ++i)
            c.values[i] = std::round(1e4 * std::sin(static_cast<double>(i) * 1e-4 * static_cast<double>(k + 1))) / 1e4;
        d.channels.push_back(std::move(c));
    }
    return d;
}

int child(int argc, char** argv) {
    lum::AppState app = lum::make_app_state(lum::Lang::En, lum::Theme::Lab);
    for (int i = 0; i < argc; ++i) {
        lum::open_path(app, argv[i]);
        if (!app.dataset || app.dataset->channels.empty()) {
            std::fprintf(stderr, "cannot open %s\n", argv[i]);
            return 1;
        }
        std::printf("open %s %ld\n", fs::path(argv[i]).filename().c_str(), status_kb("VmRSS"));
    }
    std::this_thread::sleep_for(std::chrono::seconds(3));
    std::printf("later %ld\n", status_kb("VmRSS"));
    return 0;
}

struct Figures {
    long open_kb = -1;  // after the last file was opened
    long later_kb = -1;
};

Figures run_child(const std::vector<std::string>& files) {
    std::vector<std::string> args = {"/proc/self/exe", "--child"};
    args.insert(args.end(), files.begin(), files.end());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int fds[2];
    Figures f;
    if (::pipe(fds) != 0) return f;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, "/proc/self/exe", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (rc != 0) {
        ::close(fds[0]);
        return f;
    }
    std::string out;
    char buf[512];
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    for (std::size_t at = 0; at < out.size();) {
        const std::size_t end = out.find('\n', at);
        const std::string line = out.substr(at, end - at);
        at = end == std::string::npos ? out.size() : end + 1;
        const std::size_t space = line.rfind(' ');
        if (space == std::string::npos) continue;
        const long kb = std::atol(line.c_str() + space + 1);
        if (line.rfind("open ", 0) == 0) f.open_kb = kb;
        if (line.rfind("later ", 0) == 0) f.later_kb = kb;
    }
    return f;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "--child") == 0) return child(argc - 2, argv + 2);

    std::string tmpl = (fs::temp_directory_path() / "lumorant-resident-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) return 1;
    const fs::path dir = tmpl;
    // The children's profile is a folder of their own.
    ::setenv("HOME", dir.c_str(), 1);
    ::setenv("USERPROFILE", dir.c_str(), 1);
    const fs::path a = dir / "a.cvx", b = dir / "b.cvx";
    for (const auto& [path, samples] : {std::pair{a, std::size_t{3'000'000}}, std::pair{b, std::size_t{2'500'000}}}) {
        if (auto st = lum::write_cvx(path, recording(40, samples), lum::LapConfig{}, {}); !st) {
            std::fprintf(stderr, "cannot write %s: %s\n", path.c_str(), st.error().c_str());
            fs::remove_all(dir);
            return 1;
        }
    }
    const Figures fresh = run_child({b.string()});
    const Figures replaced = run_child({a.string(), b.string()});
    fs::remove_all(dir);
    if (fresh.open_kb < 0 || replaced.open_kb < 0) {
        std::fprintf(stderr, "a child failed\n");
        return 1;
    }
    const auto mib = [](long kb) { return static_cast<double>(kb) / 1024.0; };
    std::printf("%-34s%12s%16s\n", "resident MiB", "B opened", "3 s later");
    std::printf("%-34s%12.0f%16.0f\n", "fresh start, B", mib(fresh.open_kb), mib(fresh.later_kb));
    std::printf("%-34s%12.0f%16.0f\n", "A (40 x 24 MB) then B (40 x 20 MB)", mib(replaced.open_kb),
                mib(replaced.later_kb));
    std::printf("above the fresh start: %.0f MiB at once, %.0f MiB later (goal <= 100)\n",
                mib(replaced.open_kb - fresh.open_kb), mib(replaced.later_kb - fresh.later_kb));
    return 0;
}
