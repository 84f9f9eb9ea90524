// lumorant-gnss obs FILE | nav FILE | spp OBS NAV | base OBS NAV FIRST LAST [--smoothing S] [--lang fr|en]:
// reads GNSS files the way the correction does and prints what it found, one line per item. Files
// may be gzip or Compact RINEX. `base` is the correction window's base error for a recording whose
// fixes run from FIRST to LAST (UTC Unix seconds). Warnings (records left out) go to stderr. On
// failure, an spp that solves no epoch included, the message goes to stderr and the exit status is 1.
#include <charconv>
#include <cstdio>
#include <cstring>
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "base/cli_args.h"
#include "base/file_refusal_text.h"
#include "base/files.h"
#include "base/text.h"
#include "gnss/base_error.h"
#include "gnss/rinex_load.h"
#include "gnss/rinex_nav.h"
#include "gnss/rinex_obs.h"
#include "gnss/spp.h"

namespace {

constexpr char kUsage[] =
    "usage: lumorant-gnss obs FILE | nav FILE | spp OBS NAV | base OBS NAV FIRST LAST [--smoothing S] "
    "[--lang fr|en]\n";
constexpr lum::CliOption kOptions[] = {{"--lang", true}, {"--smoothing", true}};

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

constexpr double kInf = std::numeric_limits<double>::infinity();

lum::Result<lum::ObsFile> load_obs(const char* path, double t_start = -kInf, double t_end = kInf) {
    auto text = load_text(path);
    if (!text) return std::move(text).take_error();
    auto obs = lum::read_rinex_obs(*text, t_start, t_end);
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

std::optional<double> finite_number(const char* text) {
    double v = 0;
    const char* end = text + std::strlen(text);
    const auto [p, ec] = std::from_chars(text, end, v);
    if (ec != std::errc{} || p != end || !std::isfinite(v)) return std::nullopt;
    return v;
}

// The window's session over these files alone: the epochs of the fixes' span with its margins, the
// errors against the median solution (the file has no official coordinates), screened and smoothed.
int base_error(const char* obs_path, const char* nav_path, double first, double last, double smoothing_s,
               std::string& out) {
    lum::gnss::SessionParams params;
    params.start_utc = first;
    params.t_last = last - first;
    params.smoothing_s = smoothing_s;
    params.absolute = false;
    const lum::gnss::SessionWindow w = lum::gnss::session_window(params);
    auto obs = load_obs(obs_path, w.ws, w.we);
    if (!obs) return failure(obs.error());
    auto nav = load_nav(nav_path);
    if (!nav) return failure(nav.error());
    lum::gnss::sort_epochs(obs->epochs);
    lum::gnss::sort_ephemerides(*nav);
    lum::gnss::BaseStation base;
    base.network = lum::gnss::BaseNetwork::Centipede;  // no catalogue to ask for coordinates
    auto [tx, rx] = lum::gnss::make_channel<lum::gnss::SessionMessage>();
    const auto r = lum::gnss::base_error_series(lum::gnss::GnssServices{}, base, obs->epochs, obs->approx_position, *nav,
                                                params, {}, tx);
    if (!r) return failure(r.error());
    print_warnings(r->warnings);
    for (std::size_t i = 0; i < r->times.size(); ++i)
        fmt::format_to(std::back_inserter(out), "{:.3f} {:.4f} {:.4f} {:.4f}\n", r->times[i], r->de[i], r->dn[i], r->du[i]);
    out += lum::gnss::mean_shift_text(*r) + "\n";
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    lum::set_current_lang(lum::Lang::En);
    if (const auto code = lum::answer_cli_check(lum::check_cli_args(argc, argv, kOptions), "lumorant-gnss", kUsage))
        return *code;
    std::vector<const char*> args;
    double smoothing_s = lum::gnss::SessionParams{}.smoothing_s;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--lang") == 0 && i + 1 < argc) {
            const std::string l = argv[++i];
            if (l == "fr") lum::set_current_lang(lum::Lang::Fr);
            else if (l == "en") lum::set_current_lang(lum::Lang::En);
            else return usage();
        } else if (std::strcmp(argv[i], "--smoothing") == 0 && i + 1 < argc) {
            const auto v = finite_number(argv[++i]);
            if (!v) return usage();
            smoothing_s = *v;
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
    } else if (cmd == "base" && args.size() == 5) {
        const auto first = finite_number(args[3]), last = finite_number(args[4]);
        if (!first || !last) return usage();
        if (const int rc = base_error(args[1], args[2], *first, *last, smoothing_s, out); rc != 0) return rc;
    } else {
        return usage();
    }
    flush();
    return 0;
}
