// lumorant-gnss obs FILE | nav FILE | spp OBS NAV [--lang fr|en]: reads GNSS files the way the
// correction does and prints what it found, one line per item. Files may be gzip or Compact
// RINEX. Warnings (records left out) go to stderr. On failure, an spp that solves no epoch
// included, the message goes to stderr and the exit status is 1.
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "base/cli_args.h"
#include "base/file_refusal_text.h"
#include "base/files.h"
#include "base/text.h"
#include "gnss/rinex_load.h"
#include "gnss/rinex_nav.h"
#include "gnss/rinex_obs.h"
#include "gnss/spp.h"

namespace {

constexpr char kUsage[] = "usage: lumorant-gnss obs FILE | nav FILE | spp OBS NAV [--lang fr|en]\n";
constexpr lum::CliOption kOptions[] = {{"--lang", true}};

int usage() {
    std::fputs(kUsage, stderr);
    return 2;
}

int failure(const std::string& message) {
    std::fprintf(stderr, "%s\n", message.c_str());
    return 1;
}

// Plain RINEX is read whole; a FIFO or a device is refused before it is read.
constexpr std::uint64_t kMaxRinexFileBytes = std::uint64_t{2} << 30;

lum::Result<std::string> load_text(const char* path) {
    std::vector<std::uint8_t> bytes;
    if (const lum::FileRefusal r = lum::read_regular_file(path, kMaxRinexFileBytes, bytes); r != lum::FileRefusal::None)
        return lum::fail(lum::file_refusal_text(r, kMaxRinexFileBytes));
    return lum::rinex_text_from_bytes(bytes);
}

void print_warnings(const std::vector<std::string>& warnings) {
    for (const std::string& w : warnings) std::fprintf(stderr, "%s\n", w.c_str());
}

lum::Result<lum::ObsFile> load_obs(const char* path) {
    auto text = load_text(path);
    if (!text) return std::move(text).take_error();
    constexpr double kInf = std::numeric_limits<double>::infinity();
    auto obs = lum::read_rinex_obs(*text, -kInf, kInf);
    if (obs) print_warnings(obs->warnings);
    return obs;
}

lum::Result<lum::EphemerisTable> load_nav(const char* path) {
    auto text = load_text(path);
    if (!text) return std::move(text).take_error();
    std::vector<std::string> warnings;
    auto nav = lum::read_rinex_nav(*text, &warnings);
    print_warnings(warnings);
    return nav;
}

}  // namespace

int main(int argc, char** argv) {
    lum::set_current_lang(lum::Lang::En);
    if (const auto code = lum::answer_cli_check(lum::check_cli_args(argc, argv, kOptions), "lumorant-gnss", kUsage))
        return *code;
    std::vector<const char*> args;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--lang") == 0 && i + 1 < argc) {
            const std::string l = argv[++i];
            if (l == "fr") lum::set_current_lang(lum::Lang::Fr);
            else if (l == "en") lum::set_current_lang(lum::Lang::En);
            else return usage();
        } else {
            args.push_back(argv[i]);
        }
    }
    if (args.empty()) return usage();
    const std::string cmd = args[0];
    std::string out;
    auto flush = [&] {
        std::fwrite(out.data(), 1, out.size(), stdout);
        out.clear();
    };
    if (cmd == "obs" && args.size() == 2) {
        auto obs = load_obs(args[1]);
        if (!obs) return failure(obs.error());
        for (const lum::ObsEpoch& e : obs->epochs) {
            for (const lum::SatObs& s : e.sats) {
                fmt::format_to(std::back_inserter(out), "{:.3f} {} {:.4f} ", e.time, s.prn, s.code_l1);
                if (s.code_l2) fmt::format_to(std::back_inserter(out), "{:.4f}\n", *s.code_l2);
                else out.append("-\n");
            }
            if (out.size() > (1u << 20)) flush();
        }
    } else if (cmd == "nav" && args.size() == 2) {
        auto nav = load_nav(args[1]);
        if (!nav) return failure(nav.error());
        for (const auto& [prn, list] : *nav) {
            for (const lum::GpsEphemeris& e : list) fmt::format_to(std::back_inserter(out), "{} {:.3f} {:.3f}\n", prn, e.toe, e.toc);
        }
    } else if (cmd == "spp" && args.size() == 3) {
        auto obs = load_obs(args[1]);
        if (!obs) return failure(obs.error());
        auto nav = load_nav(args[2]);
        if (!nav) return failure(nav.error());
        const std::array<double, 3> start = obs->approx_position.value_or(std::array<double, 3>{0, 0, 0});
        const std::vector<lum::SppSolution> solutions = lum::spp_solve(obs->epochs, *nav, start);
        if (solutions.empty()) return failure(lum::spp_failure_reason(obs->epochs, *nav));
        for (const lum::SppSolution& s : solutions) {
            fmt::format_to(std::back_inserter(out), "{:.3f} {:.4f} {:.4f} {:.4f} {} {:.4f}\n", s.time, s.x, s.y, s.z,
                           s.sats, s.rms);
            if (out.size() > (1u << 20)) flush();
        }
    } else {
        return usage();
    }
    flush();
    return 0;
}
