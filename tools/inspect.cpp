// lumorant-inspect FILE [--lang fr|en] [--save-cvx OUT.cvx]: loads FILE the way the program opens
// files and prints what it holds as one JSON object. Outside checks read these key names: keep
// them stable. --save-cvx also saves what was loaded as a cvx file (no lap settings, the alias
// table of a freshly started program); stdout stays the JSON object. --fusion MODE (Orientation,
// OrientationMag, Navigation or MonoAntenna) prints instead the fused channels of that mode with
// the default settings as CSV: a time column, then one column per channel (nan when missing).
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include <fmt/format.h>

#include "base/text.h"
#include "fusion/fusion.h"
#include "importers/read_data_file.h"
#include "model/cvx.h"
#include "shell/state.h"

namespace {

nlohmann::json number_or_null(double v) {
    if (std::isfinite(v)) return v;
    return nullptr;
}

nlohmann::json describe(const lum::Dataset& ds) {
    using nlohmann::json;
    json out;
    out["source"] = ds.source;
    out["epoch_utc"] = ds.epoch_utc ? json(*ds.epoch_utc) : json(nullptr);
    out["epoch_hint_utc"] = ds.epoch_hint_utc ? json(*ds.epoch_hint_utc) : json(nullptr);
    json axis;
    axis["length"] = ds.time.size();
    axis["first"] = ds.time.empty() ? json(nullptr) : number_or_null(ds.time.front());
    axis["last"] = ds.time.empty() ? json(nullptr) : number_or_null(ds.time.back());
    out["time"] = axis;
    out["warnings"] = ds.warnings;
    json chans = json::array();
    for (std::size_t i = 0; i < ds.channels.size(); ++i) {
        const lum::Channel& c = ds.channels[i];
        const auto& t = lum::channel_times(ds, c);
        double mn = std::numeric_limits<double>::infinity(), mx = -mn, sum = 0;
        std::size_t finite = 0, nans = 0;
        for (double v : c.values) {
            if (std::isnan(v)) ++nans;
            if (!std::isfinite(v)) continue;
            mn = std::min(mn, v);
            mx = std::max(mx, v);
            sum += v;
            ++finite;
        }
        json ch;
        ch["name"] = c.name;
        ch["count"] = c.values.size();
        ch["own_time_axis"] = c.time.has_value();
        ch["rate_hz"] = lum::estimate_sample_rate(ds, i);
        ch["t_first"] = t.empty() ? json(nullptr) : number_or_null(t.front());
        ch["t_last"] = t.empty() ? json(nullptr) : number_or_null(t.back());
        ch["min"] = finite ? json(mn) : json(nullptr);
        ch["max"] = finite ? json(mx) : json(nullptr);
        ch["mean"] = finite ? json(sum / static_cast<double>(finite)) : json(nullptr);
        ch["nan_count"] = nans;
        ch["unit"] = c.cal ? c.cal->unit : std::string();
        chans.push_back(std::move(ch));
    }
    out["channels"] = std::move(chans);
    return out;
}

int usage() {
    std::fprintf(stderr, "usage: lumorant-inspect FILE [--lang fr|en] [--save-cvx OUT.cvx] [--fusion MODE]\n");
    return 2;
}

std::optional<lum::FusionMode> fusion_mode(const std::string& name) {
    using lum::FusionMode;
    for (auto [n, m] : {std::pair{"Orientation", FusionMode::Orientation}, {"OrientationMag", FusionMode::OrientationMag},
                        {"Navigation", FusionMode::Navigation}, {"MonoAntenna", FusionMode::MonoAntenna}})
        if (name == n) return m;
    return std::nullopt;
}

void print_fusion_csv(const lum::Dataset& ds, lum::FusionMode mode) {
    lum::FusionConfig cfg = lum::fusion_defaults_from_channels(ds);
    cfg.mode = mode;
    const std::vector<lum::Channel> fused = lum::run_fusion(ds, cfg);
    std::string out = "time";
    for (const lum::Channel& c : fused) out += "," + c.name;
    out += "\n";
    const std::vector<double>& t = fused.empty() || !fused[0].time ? ds.time : *fused[0].time;
    for (std::size_t k = 0; k < t.size(); ++k) {
        fmt::format_to(std::back_inserter(out), "{}", t[k]);
        for (const lum::Channel& c : fused) fmt::format_to(std::back_inserter(out), ",{}", c.values[k]);
        out += "\n";
    }
    std::fwrite(out.data(), 1, out.size(), stdout);
}

}  // namespace

int main(int argc, char** argv) {
    std::string file;
    std::string save_cvx;
    std::optional<lum::FusionMode> fusion;
    lum::set_current_lang(lum::Lang::En);
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--lang" && i + 1 < argc) {
            std::string l = argv[++i];
            if (l == "fr") lum::set_current_lang(lum::Lang::Fr);
            else if (l == "en") lum::set_current_lang(lum::Lang::En);
            else return usage();
        } else if (a == "--save-cvx" && i + 1 < argc) {
            save_cvx = argv[++i];
        } else if (a == "--fusion" && i + 1 < argc) {
            fusion = fusion_mode(argv[++i]);
            if (!fusion) return usage();
        } else if (!a.empty() && a[0] == '-' && a != "-") {
            return usage();
        } else if (file.empty()) {
            file = a;
        } else {
            return usage();
        }
    }
    if (file.empty()) return usage();
    auto ds = lum::read_data_file(file);
    if (!ds) {
        std::fprintf(stderr, "%s\n", ds.error().c_str());
        return 1;
    }
    if (!save_cvx.empty()) {
        auto st = lum::write_cvx(save_cvx, *ds, lum::LapConfig{}, lum::AppState::default_aliases());
        if (!st) {
            std::fprintf(stderr, "%s\n", st.error().c_str());
            return 1;
        }
    }
    if (fusion) {
        print_fusion_csv(*ds, *fusion);
        return 0;
    }
    std::string text = describe(*ds).dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fputc('\n', stdout);
    return 0;
}
