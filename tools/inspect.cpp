// lumorant-inspect FILE [--lang fr|en] [--save-cvx OUT.cvx]: loads FILE the way the program opens
// files and prints what it holds as one JSON object. Outside checks read these key names: keep
// them stable. --save-cvx also saves what was loaded as a cvx file (no lap settings, the alias
// table of a freshly started program); stdout stays the JSON object.
// lumorant-inspect --model FILE [--cap N] [--lang fr|en]: loads a 3D environment (.ply/.splat
// splats with the import cap unless given, or an .obj mesh) and describes it the same way, its
// "warnings" being what the 3D Render window shows (bytes a PLY holds past its records, the
// libraries and textures a mesh skipped), or
// prints {"error": ...} and exits with 1.
// lumorant-inspect --merge FILE FILE…: merges the files as File ▸ Merge does (the first as the
// base, prefixes from the file names, offsets 0) and describes the result; the merge notes are
// its warnings.
// --fusion MODE (Orientation, OrientationMag, Navigation or MonoAntenna, any case) prints instead the fused
// channels of that mode with the default settings as CSV: a time column, then one column per
// channel (nan when missing).
// --psd NAME / --spectrogram NAME [--fft N] [--window hann|hamming|rect] [--columns N] print
// instead the Welch PSD or the spectrogram columns of that channel's stored values at its estimated
// rate, as the PSD and rainfall windows compute them ("psd" or "spectrogram" null for no result).
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <span>
#include <type_traits>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include <fmt/format.h>

#include "base/cli_args.h"
#include "base/run_pieces.h"
#include "base/text.h"
#include "environment/mesh.h"
#include "environment/splat.h"
#include "fusion/fusion.h"
#include "analysis/merge.h"
#include "importers/read_data_file.h"
#include "analysis/spectral.h"
#include "model/cvx.h"
#include "shell/state.h"

namespace {

// JSON has no way to write NaN or infinity, so such values become null and finite ones pass
// through unchanged.
nlohmann::json number_or_null(double v) {
    if (std::isfinite(v)) return v;
    return nullptr;
}

// Builds the JSON object in two passes: run_pieces first gathers the statistics of each channel,
// then a plain loop writes the channels in dataset order. Both the single-file and the merge paths
// end here, so a key renamed here changes in both outputs.
nlohmann::json describe(const lum::Dataset& ds) {
    using nlohmann::json;
    json out;
    out["source"] = ds.source;
    out["epoch_utc"] = ds.epoch_utc ? json(*ds.epoch_utc) : json(nullptr);
    out["epoch_hint_utc"] = ds.epoch_hint_utc ? json(*ds.epoch_hint_utc) : json(nullptr);
    json axis;
    axis["length"] = ds.time.size();
    // front() and back() are undefined on an empty vector, hence the test before each. An empty
    // axis gives length 0 with null ends.
    axis["first"] = ds.time.empty() ? json(nullptr) : number_or_null(ds.time.front());
    axis["last"] = ds.time.empty() ? json(nullptr) : number_or_null(ds.time.back());
    out["time"] = axis;
    out["warnings"] = ds.warnings;
    struct Stats {
        // The extremes start inverted so that the first finite value replaces both. mx is set from
        // mn, so mn must stay declared before it.
        double mn = std::numeric_limits<double>::infinity(), mx = -mn, sum = 0;
        std::size_t finite = 0, nans = 0;
    };
    // A pass over every value of a large recording: the channels are taken side by side, each
    // summed in its own order as before. Each is summed in locals and stored once: neighbouring
    // results share a cache line, which the threads would otherwise pass back and forth per value.
    std::vector<Stats> stats(ds.channels.size());
    // Each call writes stats[i] for its own i alone, and the vector has its full size beforehand,
    // so the calls need no lock. Growing stats inside the lambda would break that.
    lum::run_pieces(ds.channels.size(), [&](std::size_t i) {
        Stats st;
        for (double v : ds.channels[i].values) {
            if (std::isnan(v)) ++st.nans;
            // Infinities are left out of the extremes and the mean without being counted as NaN.
            // The values 1, nan, inf, 3 give count 4, nan_count 1, min 1, max 3 and mean 2.
            if (!std::isfinite(v)) continue;
            st.mn = std::min(st.mn, v);
            st.mx = std::max(st.mx, v);
            st.sum += v;
            ++st.finite;
        }
        stats[i] = st;
    });
    json chans = json::array();
    for (std::size_t i = 0; i < ds.channels.size(); ++i) {
        const lum::Channel& c = ds.channels[i];
        const auto& t = lum::channel_times(ds, c);
        // The names bind by position to the members of Stats in declaration order. Reordering mn,
        // mx and sum there would still compile and swap the printed figures.
        const auto [mn, mx, sum, finite, nans] = stats[i];
        json ch;
        ch["name"] = c.name;
        ch["count"] = c.values.size();
        ch["own_time_axis"] = c.time.has_value();
        ch["rate_hz"] = lum::estimate_sample_rate(ds, i);
        ch["t_first"] = t.empty() ? json(nullptr) : number_or_null(t.front());
        ch["t_last"] = t.empty() ? json(nullptr) : number_or_null(t.back());
        // With no finite value mn and mx are still infinite and the mean would divide by zero, so
        // all three become null.
        ch["min"] = finite ? json(mn) : json(nullptr);
        ch["max"] = finite ? json(mx) : json(nullptr);
        ch["mean"] = finite ? json(sum / static_cast<double>(finite)) : json(nullptr);
        ch["nan_count"] = nans;
        // A channel without calibration data gets an empty string, so the key is present with the
        // same type on each channel.
        ch["unit"] = c.cal ? c.cal->unit : std::string();
        chans.push_back(std::move(ch));
    }
    out["channels"] = std::move(chans);
    return out;
}

template <class T, std::size_t N>
nlohmann::json array_json(const std::array<T, N>& a) {
    nlohmann::json out = nlohmann::json::array();
    for (const T& v : a) {
        // The branch is settled at compile time by the element type. Integers skip number_or_null,
        // which takes a double and would print 200 as 200.0.
        if constexpr (std::is_floating_point_v<T>) out.push_back(number_or_null(v));
        else out.push_back(v);
    }
    return out;
}

// Centre of the bounding box, NaN coordinates left out.
std::array<float, 3> box_centre(const std::vector<std::array<float, 3>>& points) {
    // Each axis starts with lo above hi. That order survives only if no number was seen on the
    // axis, and the last step uses it as the sign of an empty axis.
    float lo[3] = {INFINITY, INFINITY, INFINITY}, hi[3] = {-INFINITY, -INFINITY, -INFINITY};
    for (const auto& p : points)
        for (int i = 0; i < 3; ++i)
            if (!std::isnan(p[i])) {
                // The axes are handled separately: a point whose x is NaN still widens the box in
                // y and z.
                lo[i] = std::min(lo[i], p[i]);
                hi[i] = std::max(hi[i], p[i]);
            }
    std::array<float, 3> c{};
    // x values 1, NaN and 5 give (1 + 5) / 2 = 3. An axis without numbers still has lo > hi and
    // yields 0, as does an empty list of points.
    for (int i = 0; i < 3; ++i) c[i] = lo[i] <= hi[i] ? (lo[i] + hi[i]) / 2.0f : 0.0f;
    return c;
}

// Prints a sample of the splats instead of the whole list, which keeps the output small whatever
// the scene size.
nlohmann::json describe_splats(const lum::SplatModel& m) {
    using nlohmann::json;
    json out;
    const std::size_t n = m.positions.size();
    out["kind"] = "splat";
    out["count"] = n;
    out["source_count"] = m.source_count;
    json records = json::array();
    // With n = 0 the index n - 1 would wrap round to a huge value, so an empty model gets an empty
    // list.
    if (n > 0) {
        // First, middle and last: n = 10 picks 0, 5 and 9, while n = 1 lists index 0 three times.
        // The same index is used on all three arrays, so covariances and colours must be as long
        // as positions.
        for (std::size_t i : {std::size_t{0}, n / 2, n - 1}) {
            json r;
            r["index"] = i;
            r["position"] = array_json(m.positions[i]);
            r["covariance"] = array_json(m.covariances[i]);
            r["colour"] = array_json(m.colours[i]);
            records.push_back(std::move(r));
        }
    }
    out["records"] = std::move(records);
    out["centre"] = array_json(box_centre(m.positions));
    out["warnings"] = m.warnings;  // the list the 3D Render window shows
    return out;
}

nlohmann::json describe_mesh(const lum::MeshModel& m) {
    using nlohmann::json;
    json out;
    out["kind"] = "mesh";
    out["vertices"] = m.vertices.size();
    out["indices"] = m.indices.size();
    out["centre"] = array_json(m.centre);
    json subs = json::array();
    for (const auto& s : m.submeshes)
        subs.push_back({{"first_index", s.first_index}, {"index_count", s.index_count}, {"material", s.material}});
    out["submeshes"] = std::move(subs);
    json textures = json::array();
    for (const auto& t : m.textures) {
        json first = json::array();
        // Takes the first four entries of rgba, or fewer when the texture holds less, so an empty
        // one gives an empty list instead of a read past the end.
        for (std::size_t i = 0; i < 4 && i < t.rgba.size(); ++i) first.push_back(t.rgba[i]);
        textures.push_back({{"width", t.width}, {"height", t.height}, {"first_pixel", std::move(first)}});
    }
    out["textures"] = std::move(textures);
    out["warnings"] = m.warnings;  // libraries and textures skipped, as the 3D Render window shows them
    return out;
}

void print_json(const nlohmann::json& j) {
    // Names and messages taken from files may hold bytes that are not valid UTF-8. The default
    // handler would throw on them; this one puts the replacement character in their place.
    // Accented letters go out as UTF-8, not as escapes.
    std::string text = j.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fputc('\n', stdout);
}

// Changes only the bytes A to Z, whatever the locale, so the bytes of a multi-byte UTF-8 character
// stay as they are.
std::string ascii_lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// Picks the loader from the extension alone, in any letter case, so "Scene.PLY" goes to the splat
// loader. The cap reaches only that loader; a mesh ignores it.
int inspect_model(const std::string& file, std::uint64_t cap) {
    const std::string ext = ascii_lower(std::filesystem::path(file).extension().string());
    nlohmann::json out;
    if (ext != ".obj" && ext != ".ply" && ext != ".splat") {
        out = nlohmann::json{{"error", lum::tr("Format non géré (attendu : .ply 3DGS, .splat ou .obj).",
                                               "Unsupported format (expected a 3DGS .ply, a .splat or an .obj).")}};
    } else if (ext == ".obj") {
        auto mesh = lum::load_obj_mesh(file);
        out = mesh ? describe_mesh(*mesh) : nlohmann::json{{"error", mesh.error()}};
    } else {
        auto splats = lum::load_splat_scene(file, cap);
        out = splats ? describe_splats(*splats) : nlohmann::json{{"error", splats.error()}};
    }
    print_json(out);
    // The exit code is read back from the object, so a successful description must not gain a
    // top-level key named "error".
    return out.contains("error") ? 1 : 0;
}

// Holds one spectral request. main uses two of them while parsing, one for the request itself and
// one for its options, and joins them before print_spectral reads the result.
struct SpectralAsk {
    enum class Kind { Psd, Spectrogram } kind = Kind::Psd;
    std::string channel;
    // Left empty when --fft is absent, because the default depends on the kind and is chosen in
    // print_spectral.
    std::optional<std::uint64_t> fft;
    std::uint64_t columns = 4096;
    lum::PsdWindow window = lum::PsdWindow::Hann;
};

std::optional<std::uint64_t> parse_u64(const std::string& v) {
    char* end = nullptr;
    // strtoull sets errno on overflow but does not clear it on success, so an older ERANGE would
    // make a good number look too large.
    errno = 0;
    const unsigned long long n = std::strtoull(v.c_str(), &end, 10);
    // strtoull is laxer than wanted here: it turns "-1" into 18446744073709551615, reads "12x" as
    // 12 and "" as 0. These three are refused, as is a number beyond 64 bits.
    if (v.empty() || v[0] == '-' || *end != '\0' || errno == ERANGE) return std::nullopt;
    return n;
}

std::optional<lum::PsdWindow> parse_window(std::string v) {
    for (char& c : v)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (v == "hann") return lum::PsdWindow::Hann;
    if (v == "hamming") return lum::PsdWindow::Hamming;
    if (v == "rect" || v == "rectangular") return lum::PsdWindow::Rect;
    return std::nullopt;
}

// Gives the one spelling used in the output, so a window asked for as "rectangular" is printed as
// "rect".
const char* window_name(lum::PsdWindow w) {
    switch (w) {
        case lum::PsdWindow::Hann: return "hann";
        case lum::PsdWindow::Hamming: return "hamming";
        default: return "rect";
    }
}

nlohmann::json number_list(std::span<const double> v) {
    nlohmann::json out = nlohmann::json::array();
    for (double x : v) out.push_back(number_or_null(x));
    return out;
}

// Returns the exit code: 1 with an error object on stdout when the channel is not found, otherwise
// 0, even if the analysis has no result.
int print_spectral(const lum::Dataset& ds, const SpectralAsk& ask) {
    using nlohmann::json;
    const lum::ChannelLookup found = lum::find_channel(ds, ask.channel);
    if (!found.found) {
        print_json(json{{"error", fmt::format("no channel \u201c{}\u201d", ask.channel)}});
        return 1;
    }
    const lum::Channel& ch = ds.channels[found.index];
    const std::vector<double>& all_times = lum::channel_times(ds, ch);
    // Cuts the times to the number of stored values, so each time has a value at the same index.
    // The span points into the dataset's own vector, which must stay unchanged while it is in use.
    const std::span<const double> times(all_times.data(), std::min(all_times.size(), ch.values.size()));
    const double rate = lum::estimate_sample_rate(ds, found.index);
    const bool psd = ask.kind == SpectralAsk::Kind::Psd;
    // Without --fft the length is 1024 for a PSD and 256 for a spectrogram.
    const std::uint64_t asked = ask.fft.value_or(psd ? 1024 : 256);
    json out;
    out["channel"] = ch.name;
    out["sample_rate_hz"] = rate;
    out["window"] = window_name(ask.window);
    const std::optional<double> until = lum::analysed_until(times, rate);
    out["analysed_until"] = until ? number_or_null(*until) : json(nullptr);
    if (psd) {
        // Reports the normalised length, which can differ from the one given with --fft; the
        // calculation below receives the length as asked. The upper limit here is the PSD's own,
        // the spectrogram has another.
        out["fft_length"] = lum::normalised_fft_length(asked, lum::kFftLengthMin, lum::kPsdFftLengthMax);
        const auto r = lum::psd_welch(times, ch.values, rate, asked, ask.window);
        out["psd"] = r ? json{{"frequencies", number_list(r->frequencies)}, {"density", number_list(r->density)}}
                       : json(nullptr);
    } else {
        out["fft_length"] = lum::normalised_fft_length(asked, lum::kFftLengthMin, lum::kSpectrogramFftLengthMax);
        out["columns_requested"] = ask.columns;
        const auto r = lum::spectrogram(times, ch.values, rate, asked, ask.columns, ask.window);
        if (r) {
            // One inner list per time column, so an entry is addressed as columns[column][bin].
            // Values that are not finite become null.
            json cols = json::array();
            for (std::size_t c = 0; c < r->column_count(); ++c) {
                json col = json::array();
                for (float p : r->column(c)) col.push_back(number_or_null(p));
                cols.push_back(std::move(col));
            }
            out["spectrogram"] = json{{"sample_rate_hz", r->sample_rate},
                                      {"bins", r->bins},
                                      {"first_time", r->first_time},
                                      {"last_time", r->last_time},
                                      {"columns", std::move(cols)}};
        } else {
            out["spectrogram"] = nullptr;
        }
    }
    print_json(out);
    return 0;
}

// Reads the files in order and stops at the first failure, with the message on stderr and nothing
// on stdout.
int inspect_merge(const std::vector<std::string>& files) {
    // The merge inputs keep pointers to the elements of this vector. All files are therefore read
    // before the first pointer is taken, and the vector must not grow or go away until
    // merge_sources has returned.
    std::vector<lum::Dataset> read;
    for (const std::string& f : files) {
        auto ds = lum::read_data_file(f);
        if (!ds) {
            std::fprintf(stderr, "%s\n", ds.error().c_str());
            return 1;
        }
        read.push_back(std::move(ds).value());
    }
    std::vector<lum::MergeInput> in;
    // The base takes its prefix from the source recorded in its dataset, the others from the path
    // on the command line. "base" and "source" are the words passed along with them.
    for (std::size_t i = 0; i < read.size(); ++i)
        in.push_back({&read[i], lum::merge_prefix(lum::merge_stem(i == 0 ? read[i].source : files[i], i == 0 ? "base" : "source")), 0.0});
    auto merged = lum::merge_sources(in);
    if (!merged) {
        std::fprintf(stderr, "%s\n", merged.error().c_str());
        return 1;
    }
    // describe prints the dataset's warnings, so the notes are moved into that place first,
    // replacing what the merged dataset held there.
    merged->merged.warnings = merged->notes;
    print_json(describe(merged->merged));
    return 0;
}

constexpr char kUsage[] =
    "usage: lumorant-inspect FILE [--lang fr|en] [--save-cvx OUT.cvx] [--fusion MODE]\n"
    "       lumorant-inspect --model FILE [--cap N] [--lang fr|en]\n"
    "       lumorant-inspect FILE --psd|--spectrogram NAME [--fft N] [--window hann|hamming|rect]"
    " [--columns N]\n"
    "       lumorant-inspect --merge FILE FILE... [--lang fr|en]\n"
    "MODE: Orientation, OrientationMag, Navigation or MonoAntenna (any letter case)\n";

// true marks the options for which main reads the next argument; --model and --merge stand alone.
// A new option needs both a row here and a branch in main's loop.
constexpr lum::CliOption kOptions[] = {{"--lang", true},        {"--model", false},  {"--merge", false},
                                       {"--cap", true},         {"--save-cvx", true}, {"--fusion", true},
                                       {"--psd", true},         {"--spectrogram", true}, {"--fft", true},
                                       {"--columns", true},     {"--window", true}};

// Exit code 2 marks a wrong command line, 1 a file or channel that could not be handled. The text
// goes to stderr so that stdout holds results only.
int usage() {
    std::fputs(kUsage, stderr);
    return 2;
}

std::optional<lum::FusionMode> fusion_mode(const std::string& name) {
    using lum::FusionMode;
    // Only the first entry spells out std::pair; the braced ones take their type from it. Whole
    // names are compared, so "orientation" does not match OrientationMag.
    for (auto [n, m] : {std::pair{"Orientation", FusionMode::Orientation}, {"OrientationMag", FusionMode::OrientationMag},
                        {"Navigation", FusionMode::Navigation}, {"MonoAntenna", FusionMode::MonoAntenna}})
        if (ascii_lower(name) == ascii_lower(n)) return m;
    return std::nullopt;
}

// Builds the whole table in one string and writes it at the end. With no fused channel it prints
// the time column alone, on the dataset's axis.
void print_fusion_csv(const lum::Dataset& ds, lum::FusionMode mode) {
    lum::FusionConfig cfg = lum::fusion_defaults_from_channels(ds);
    // Set after the defaults are fetched, since that call fills the whole configuration, mode
    // included.
    cfg.mode = mode;
    const std::vector<lum::Channel> fused = lum::run_fusion(ds, cfg);
    std::string out = "time";
    for (const lum::Channel& c : fused) out += "," + c.name;
    out += "\n";
    // The first fused channel's own axis, if it has one, serves for all columns. Each fused
    // channel must hold at least as many values as this axis, because the loop indexes them by the
    // same row.
    const std::vector<double>& t = fused.empty() || !fused[0].time ? ds.time : *fused[0].time;
    for (std::size_t k = 0; k < t.size(); ++k) {
        // "{}" writes the shortest digits that read back as the same double, so no precision is
        // lost, and it writes NaN as nan.
        fmt::format_to(std::back_inserter(out), "{}", t[k]);
        for (const lum::Channel& c : fused) fmt::format_to(std::back_inserter(out), ",{}", c.values[k]);
        out += "\n";
    }
    std::fwrite(out.data(), 1, out.size(), stdout);
}

}  // namespace

// Collects all arguments first, then refuses combinations that do not fit together, and only then
// opens a file. The order of the tests matters: merge and model return before the plain file path
// is reached.
int main(int argc, char** argv) {
    std::string file;
    std::string save_cvx;
    bool model = false;
    std::optional<std::uint64_t> cap;
    std::optional<lum::FusionMode> fusion;
    std::optional<SpectralAsk> spectral;
    // Kept apart from the request so that --fft, --columns and --window count whether they stand
    // before or after --psd or --spectrogram.
    SpectralAsk spectral_options;
    // columns and window have defaults, so their values cannot tell whether the user gave them.
    // This flag can, and lets the options be refused when no spectral request goes with them.
    bool spectral_option_given = false;
    bool merge = false;
    std::vector<std::string> merge_files;
    // Set before the arguments are checked, because messages may be needed before a --lang has
    // been read.
    lum::set_current_lang(lum::Lang::En);
    if (const auto code = lum::answer_cli_check(lum::check_cli_args(argc, argv, kOptions), "lumorant-inspect", kUsage))
        return *code;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // Where the value is missing, this test and the like ones below fail, and the option falls
        // through to the branch for unknown dashes, which prints the usage.
        if (a == "--lang" && i + 1 < argc) {
            std::string l = argv[++i];
            if (l == "fr") lum::set_current_lang(lum::Lang::Fr);
            else if (l == "en") lum::set_current_lang(lum::Lang::En);
            else return usage();
        } else if (a == "--model") {
            model = true;
        } else if (a == "--merge") {
            merge = true;
        } else if (a == "--cap" && i + 1 < argc) {
            const std::string v = argv[++i];
            char* end = nullptr;
            errno = 0;
            const unsigned long long n = std::strtoull(v.c_str(), &end, 10);
            if (v.empty() || v[0] == '-' || *end != '\0' || errno == ERANGE) return usage();
            // cap stays empty unless the option was given, so even --cap 0 is noticed and refused
            // later when --model is absent.
            cap = n;
        } else if (a == "--save-cvx" && i + 1 < argc) {
            save_cvx = argv[++i];
        } else if (a == "--fusion" && i + 1 < argc) {
            fusion = fusion_mode(argv[++i]);
            if (!fusion) return usage();
        } else if ((a == "--psd" || a == "--spectrogram") && i + 1 < argc) {
            // One spectral request per run: a second --psd or --spectrogram is refused instead of
            // replacing the first.
            if (spectral) return usage();
            spectral = SpectralAsk{};
            spectral->kind = a == "--psd" ? SpectralAsk::Kind::Psd : SpectralAsk::Kind::Spectrogram;
            spectral->channel = argv[++i];
        } else if (a == "--fft" && i + 1 < argc) {
            spectral_options.fft = parse_u64(argv[++i]);
            if (!spectral_options.fft) return usage();
            spectral_option_given = true;
        } else if (a == "--columns" && i + 1 < argc) {
            const std::optional<std::uint64_t> n = parse_u64(argv[++i]);
            if (!n) return usage();
            spectral_options.columns = *n;
            spectral_option_given = true;
        } else if (a == "--window" && i + 1 < argc) {
            const std::optional<lum::PsdWindow> w = parse_window(argv[++i]);
            if (!w) return usage();
            spectral_options.window = *w;
            spectral_option_given = true;
        } else if (!a.empty() && a[0] == '-' && a != "-") {
            // Must come after the known options, since it catches whatever else starts with a
            // dash. A lone "-" passes and is taken as a file name.
            return usage();
        } else if (merge) {
            // Only names that follow --merge land here. In "a.csv --merge b.csv" the first name
            // has already gone to file, and the test after the loop answers with the usage.
            merge_files.push_back(a);
        } else if (file.empty()) {
            file = a;
        } else {
            return usage();
        }
    }
    if (merge) {
        if (!file.empty() || model || cap || fusion || !save_cvx.empty() || merge_files.empty()) return usage();
        return inspect_merge(merge_files);
    }
    if (file.empty()) return usage();
    if (model) {
        if (!save_cvx.empty() || spectral || spectral_option_given) return usage();
        return inspect_model(file, cap.value_or(lum::kImportSplatCap));
    }
    if (cap) return usage();
    if (spectral_option_given && !spectral) return usage();
    if (spectral && (fusion || !save_cvx.empty())) return usage();
    auto ds = lum::read_data_file(file);
    if (!ds) {
        // Goes to stderr as plain text, unlike --model, which reports a failed load as a JSON
        // object on stdout.
        std::fprintf(stderr, "%s\n", ds.error().c_str());
        return 1;
    }
    // Saving comes before any printing, so a failed save ends with exit code 1 and an empty
    // stdout. It can be combined with --fusion, which then prints its CSV afterwards.
    if (!save_cvx.empty()) {
        auto st = lum::write_cvx(save_cvx, *ds, lum::LapConfig{}, lum::AppState::default_aliases());
        if (!st) {
            std::fprintf(stderr, "%s\n", st.error().c_str());
            return 1;
        }
    }
    if (spectral) {
        // The options join the request here, once all arguments are known. When one was repeated,
        // its last value counts.
        spectral->fft = spectral_options.fft;
        spectral->columns = spectral_options.columns;
        spectral->window = spectral_options.window;
        return print_spectral(*ds, *spectral);
    }
    if (fusion) {
        print_fusion_csv(*ds, *fusion);
        return 0;
    }
    print_json(describe(*ds));
    return 0;
}
