// Single-point positioning over a day of 1 Hz observations of a fixed receiver (RINEX 2.11,
// P1 C1 P2 L1 L2, about 10 satellites an epoch, ~70 MB) and a 31-satellite constellation (RINEX 3
// navigation), timed against rnx2rtkp on the same files in the same run. Each side runs in a
// process of its own so that its peak memory is its own. Also times read_crinex_v1 on the same
// day written as Compact RINEX 1.
//
// Goals: read_rinex_obs + spp_solve at least 8 times faster than rnx2rtkp, with a peak memory at
// most 2.5 times the observation text.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "../tests/support/gnss_synth.h"
#include "base/files.h"
#include "gnss/crinex.h"
#include "gnss/rinex_nav.h"
#include "gnss/rinex_obs.h"
#include "gnss/spp.h"

namespace {

using Clock = std::chrono::steady_clock;
// 1703980800 is 315964800, the GPS epoch in Unix seconds, plus 2295 weeks of 604800 s, a Sunday
// midnight; two days more give the Tuesday. No leap seconds are counted in.
constexpr double kDayStart = 1703980800.0 + 2 * 86400.0;  // a Tuesday of GPS week 2295

struct Files {
    std::filesystem::path obs, crx, nav;
    std::size_t obs_bytes = 0, crx_bytes = 0;
};

// Compact RINEX 1 of the same epochs: third-order differences, one initialisation per stream.
struct CrxWriter {
    std::string out;
    std::string last_record;
    // Keyed by satellite number and observation index 0 to 4. A new key starts zeroed, so a count
    // of 0 marks a stream that has not begun.
    std::map<std::pair<int, int>, std::array<std::int64_t, 5>> streams;  // last, d1, d2, d3, count

    // Appends one epoch to `out`. `record` is the epoch line with every satellite on that one
    // line, and `phases` holds two values per satellite, L1 then L2, in the order of `sats`; each
    // satellite must have its code_l2 set.
    void epoch(const std::string& record, const std::vector<lum::SatObs>& sats, const std::vector<double>& phases) {
        if (last_record.empty()) {
            // The first epoch line has nothing to differ from: the & in place of its leading blank
            // tells the reader to take it whole.
            out += "&" + record.substr(1) + "\n";
        } else {
            std::string diff;
            const std::size_t n = std::max(record.size(), last_record.size());
            for (std::size_t p = 0; p < n; ++p) {
                const char o = p < last_record.size() ? last_record[p] : ' ';
                const char c = p < record.size() ? record[p] : ' ';
                // A blank means "unchanged", so a character that became blank needs a mark of its
                // own, &. From "G05" to "G1" the difference is " 1&".
                diff.push_back(o == c ? ' ' : c == ' ' ? '&' : c);
            }
            while (!diff.empty() && diff.back() == ' ') diff.pop_back();
            out += diff + "\n";
        }
        last_record = record;
        if (last_record.size() < 100) last_record.resize(100, ' ');
        // The receiver clock line, which the format expects after every epoch line; it is empty
        // because no clock offset is recorded.
        out += "\n";
        for (std::size_t i = 0; i < sats.size(); ++i) {
            // In the order the header declares, P1 C1 P2 L1 L2; P1 and C1 carry the same code.
            const double v[5] = {sats[i].code_l1, sats[i].code_l1, *sats[i].code_l2, phases[2 * i], phases[2 * i + 1]};
            std::string line;
            for (int k = 0; k < 5; ++k) {
                // Observations have three decimals, so thousandths are whole numbers and the
                // differences lose nothing.
                const std::int64_t x = static_cast<std::int64_t>(std::llround(v[k] * 1000.0));
                auto& s = streams[{sats[i].prn, k}];
                if (k) line += ' ';
                if (s[4] == 0) {
                    line += "3&" + std::to_string(x);
                    s = {x, 0, 0, 0, 1};
                    continue;
                }
                const std::int64_t d1 = x - s[0];
                const std::int64_t d2 = d1 - s[1];
                const std::int64_t d3 = d2 - s[2];
                // The order climbs with the values already seen, up to 3. For 1000, 1010, 1025,
                // 1050 the line gets 3&1000, then 10 (d1), 5 (d2) and 5 (d3). Higher differences
                // computed too early are stored but not written, and each is replaced before an
                // order that needs it is reached.
                const std::int64_t order = std::min<std::int64_t>(s[4], 3);
                line += std::to_string(order == 1 ? d1 : order == 2 ? d2 : d3);
                s = {x, d1, d2, d3, s[4] + 1};
            }
            out += line + "\n";
        }
    }
};

// Builds both observation texts in memory in one pass and writes them with the navigation file
// into `dir`. Any failure aborts, since there would be nothing to time.
Files write_day(const std::filesystem::path& dir) {
    using namespace lum;
    const EphemerisTable eph = test::synth_constellation(kDayStart, 24);
    const std::string nav_text = test::synth_nav_text(eph);
    // The ranges are computed from the navigation text read back, so they rest on the same rounded
    // ephemerides that the timed side will read.
    auto nav = read_rinex_nav(nav_text);
    if (!nav) std::abort();
    test::SynthReceiver rx{{4201575.0, 189860.0, 4779065.0}};
    std::string obs = test::synth_obs_header(rx.ecef);
    CrxWriter crx;
    // Must come before the first epoch is appended: at this point `obs` is the header alone, which
    // the compact file repeats after its own two lines.
    crx.out = "1.0                 COMPACT RINEX FORMAT                    CRINEX VERS   / TYPE\n"
              "bench                                                       CRINEX PROG / DATE\n" + obs;
    std::vector<std::uint8_t> visible;
    obs.reserve(75u << 20);
    for (int s = 0; s < 86400; ++s) {
        const double t = kDayStart + s;
        // The satellite list is renewed once a minute and reused for the epochs between; second 0
        // fills it before its first use.
        if (s % 60 == 0) {
            visible.clear();
            for (const auto& r : test::synth_ranges(*nav, rx, t, 0.17, 2)) visible.push_back(r.prn);
        }
        std::vector<SatObs> sats;
        for (const auto& r : test::synth_ranges(*nav, rx, t, 0.0, 2, &visible)) {
            sats.push_back(test::synth_obs(r.prn, r.p, 3.0 + 2.0 * std::sin(s * 1e-4)));
        }
        const std::size_t before = obs.size();
        test::append_synth_epoch(obs, t, sats);
        // The epoch line and the carrier phases, as written, for the compact copy.
        const std::string_view written(obs.data() + before, obs.size() - before);
        // `record` is a copy, but `written` is a view into `obs` and holds only until the next
        // epoch is appended.
        const std::string record(written.substr(0, written.find('\n')));
        std::vector<double> phases;
        std::size_t line_at = written.find('\n') + 1;
        // An epoch line names at most 12 satellites and the rest go on continuation lines, which
        // are skipped here: none for 12 satellites, one for 13.
        for (std::size_t c = 12; c < sats.size(); c += 12) line_at = written.find('\n', line_at) + 1;
        for (std::size_t i = 0; i < sats.size(); ++i) {
            const std::string_view line = written.substr(line_at, written.find('\n', line_at) - line_at);
            // Each observation takes 16 columns, a 14-column number and two flags, so the fourth
            // (L1) starts at 48 and the fifth (L2) at 64. Five fill 80 columns, hence one line per
            // satellite.
            phases.push_back(std::stod(std::string(line.substr(48, 14))));
            phases.push_back(std::stod(std::string(line.substr(64, 14))));
            line_at += line.size() + 1;
        }
        // The first 32 columns hold the time, the flag and the satellite count. The list is
        // rebuilt after them because the compact form does not fold it.
        std::string flat = record.substr(0, 32);
        for (const auto& x : sats) flat += fmt::format("G{:02}", x.prn);
        crx.epoch(flat, sats, phases);
    }
    Files f{dir / "day.obs", dir / "day.crx", dir / "nav.rnx", obs.size(), crx.out.size()};
    if (!write_file_atomic(f.obs, obs) || !write_file_atomic(f.crx, crx.out) || !write_file_atomic(f.nav, nav_text)) {
        std::abort();
    }
    return f;
}

struct Run {
    double seconds = 0;
    double peak_mb = 0;
    int status = -1;
};

// Runs a program; its output goes to `out` (or nowhere when empty).
Run spawn(const std::vector<std::string>& args, const std::string& out) {
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const auto t0 = Clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        std::FILE* sink = std::fopen(out.empty() ? "/dev/null" : out.c_str(), "w");
        if (sink) dup2(fileno(sink), 1);
        if (out.empty() && sink) dup2(fileno(sink), 2);
        execvp(argv[0], argv.data());
        // Reached only if the exec failed. _exit leaves the parent's unflushed output, copied by
        // the fork, unprinted; 127 is the shell's code for a command not found.
        _exit(127);
    }
    int status = 0;
    struct rusage ru {};
    // wait4 gives the usage of this one child, where RUSAGE_CHILDREN would give the largest peak
    // of all children so far.
    wait4(pid, &status, 0, &ru);
    Run r;
    r.seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    // Linux counts ru_maxrss in KiB, so this is MiB, the unit main uses for the text sizes.
    r.peak_mb = static_cast<double>(ru.ru_maxrss) / 1024.0;
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

// The measured side, in a process of its own: prints the seconds of the work after the file is in memory.
int child(int argc, char** argv) {
    using namespace lum;
    // Exit codes: 0 when the figures were printed, 1 when a file could not be read or parsed, 2
    // for an unknown mode or a wrong number of arguments.
    const std::string mode = argv[2];
    if (mode == "spp" && argc == 5) {
        auto obs_text = read_file_text(argv[3]);
        auto nav_text = read_file_text(argv[4]);
        if (!obs_text || !nav_text) return 1;
        const auto t0 = Clock::now();
        constexpr double kInf = std::numeric_limits<double>::infinity();
        auto obs = read_rinex_obs(*obs_text, -kInf, kInf);
        auto nav = read_rinex_nav(*nav_text);
        if (!obs || !nav) return 1;
        // `obs_text` is still alive here, so the process peak includes the text itself: of the 2.5
        // times allowed, one is the input.
        const auto sols = spp_solve(obs->epochs, *nav, *obs->approx_position);
        const double s = std::chrono::duration<double>(Clock::now() - t0).count();
        std::printf("%.6f %zu %zu\n", s, obs->epochs.size(), sols.size());
        return 0;
    }
    if (mode == "crx" && argc == 4) {
        auto text = read_file_text(argv[3]);
        if (!text) return 1;
        const auto t0 = Clock::now();
        auto restored = read_crinex_v1(*text);
        const double s = std::chrono::duration<double>(Clock::now() - t0).count();
        if (!restored) return 1;
        std::printf("%.6f %zu\n", s, restored->size());
        return 0;
    }
    return 2;
}

// The child's figures come back through a temporary file named after this process; the runs follow
// one another, so one name is enough. `printed` is empty if the file cannot be read.
Run spawn_child(const std::vector<std::string>& args, std::string& printed) {
    const std::string out = std::filesystem::temp_directory_path() / ("lumorant-gnss-child-" + std::to_string(getpid()));
    Run r = spawn(args, out);
    auto text = lum::read_file_text(out);
    printed = text ? *text : "";
    std::filesystem::remove(out);
    return r;
}

}  // namespace

int main(int argc, char** argv) {
    // The program starts itself again for each measured side, so this test must come before any
    // data is generated.
    if (argc >= 3 && std::strcmp(argv[1], "--child") == 0) return child(argc, argv);
    std::string tmpl = (std::filesystem::temp_directory_path() / "lumorant-bench-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) return 1;
    const std::filesystem::path dir = tmpl;
    std::printf("generating a day of 1 Hz observations...\n");
    // The day's texts are locals of write_day and are gone before the first fork. This matters
    // because ru_maxrss survives exec: a large parent would put a floor under the child's peak.
    const Files f = write_day(dir);
    const double obs_mb = static_cast<double>(f.obs_bytes) / (1 << 20);
    std::printf("observation text %.1f MB, compact %.1f MB\n", obs_mb, static_cast<double>(f.crx_bytes) / (1 << 20));
    const std::string self = std::filesystem::canonical("/proc/self/exe").string();

    std::string printed;
    const Run ours = spawn_child({self, "--child", "spp", f.obs.string(), f.nav.string()}, printed);
    double ours_s = 0;
    std::size_t epochs = 0, sols = 0;
    std::sscanf(printed.c_str(), "%lf %zu %zu", &ours_s, &epochs, &sols);
    std::printf("read_rinex_obs + spp_solve: %.3f s (process %.3f s), %zu epochs, %zu solutions, peak %.1f MB = %.2f x text (goal <= 2.5)\n",
                ours_s, ours.seconds, epochs, sols, ours.peak_mb, ours.peak_mb / obs_mb);

    const auto conf = dir / "spp.conf";
    (void)lum::write_file_atomic(conf, std::string_view("pos1-posmode=single\npos1-frequency=l1+2\npos1-elmask=10\n"
                                                        "pos1-ionoopt=dual-freq\npos1-tropopt=saas\npos1-navsys=1\n"
                                                        "out-solformat=xyz\n"));
    // The solution goes to a file in `dir`, removed with it at the end, and the empty last
    // argument silences both output streams.
    const Run rtk = spawn({"rnx2rtkp", "-k", conf.string(), "-o", (dir / "out.pos").string(), f.obs.string(), f.nav.string()}, "");
    if (rtk.status == 0) {
        std::printf("rnx2rtkp -k spp.conf: %.3f s, peak %.1f MB\n", rtk.seconds, rtk.peak_mb);
        // rtk.seconds covers the whole process, while ours_s starts with the texts already in
        // memory; the process time printed above is the counterpart of the former.
        std::printf("speed-up %.1fx (goal >= 8x)\n", rtk.seconds / ours_s);
    } else {
        // Without rnx2rtkp on the PATH the status is 127; the bench goes on and only the speed-up
        // is missing.
        std::printf("rnx2rtkp not run (status %d): no anchor\n", rtk.status);
    }

    const Run crx = spawn_child({self, "--child", "crx", f.crx.string()}, printed);
    double crx_s = 0;
    std::sscanf(printed.c_str(), "%lf", &crx_s);
    const double crx_mb = static_cast<double>(f.crx_bytes) / (1 << 20);
    std::printf("read_crinex_v1: %.3f s, %.1f MB/s of compact text, peak %.1f MB = %.2f x compact text\n", crx_s,
                crx_mb / crx_s, crx.peak_mb, crx.peak_mb / crx_mb);
    std::filesystem::remove_all(dir);
    return 0;
}
