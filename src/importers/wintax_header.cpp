/*
 * Reads the XML header of a run and the files around it, whether the run is a folder on disk or a
 * ZIP archive held in memory. Everything starts from a RunSource, and each lookup branches on
 * which of the two it holds: folder names go through a component-by-component match that tolerates
 * case, archive names are the prefix plus the name. The header text is cut into <Lap> blocks, each
 * block into name and value pairs, and those pairs into one segment record with fallbacks for some
 * absent values. Segments leave sorted by their absolute number, not yet marked as present. No
 * state is kept between calls, so each archive lookup goes through the ZIP directory again.
 */
#include "importers/wintax_header.h"

#include "base/file_refusal_text.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <system_error>

#include "base/file_refusal_text.h"
#include "base/files.h"
#include "base/text.h"
#include "importers/import_text.h"
#include "model/zip.h"

namespace lum {

namespace {

namespace fs = std::filesystem;

// Folds A to Z only and leaves other bytes alone, so the result does not depend on the locale and
// UTF-8 sequences pass through intact.
char fold(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool iequal_ascii(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (fold(a[i]) != fold(b[i])) return false;
    return true;
}

std::string header_message_missing() {
    return trf("Aucun {} : ce n'est pas un run WinTAX.", "No {} found: this is not a WinTAX run.", kRunLapHeaderName);
}

// The components of a name relative to the run folder, or nullopt when it is absolute or
// climbs above the folder: the header must not steer reads outside the run.
std::optional<std::vector<std::string_view>> relative_components(std::string_view name) {
    // A leading slash of either kind, or a drive letter, makes the name absolute. "C:run" is
    // refused as well as "C:/run", because only the letter and the colon are tested.
    if (!name.empty() && (name[0] == '/' || name[0] == '\\')) return std::nullopt;
    if (name.size() >= 2 && name[1] == ':' && ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z')))
        return std::nullopt;
    std::vector<std::string_view> parts;
    std::size_t pos = 0;
    // The bound is inclusive so that the part after the last slash is handled too; once no slash
    // is left, pos becomes size + 1 and the loop ends. An empty name yields an empty list, not
    // nullopt.
    while (pos <= name.size()) {
        std::size_t slash = name.find('/', pos);
        if (slash == std::string_view::npos) slash = name.size();
        std::string_view part = name.substr(pos, slash - pos);
        pos = slash + 1;
        if (part.empty() || part == ".") continue;
        // ".." removes the component before it, so "a/../b" gives just "b". With nothing left to
        // remove, the name would leave the run folder and is refused, even if later parts would
        // come back in.
        if (part == "..") {
            if (parts.empty()) return std::nullopt;
            parts.pop_back();
            continue;
        }
        parts.push_back(part);
    }
    return parts;
}

// The run folder's file for `name`, each component matched exactly first and otherwise with
// ASCII case folding, so runs copied from Windows open here. Nullopt when nothing matches.
std::optional<fs::path> resolve_in_folder(const fs::path& root, std::string_view name) {
    auto parts = relative_components(name);
    // An empty list would resolve to the run folder itself, which is no file of the run.
    if (!parts || parts->empty()) return std::nullopt;
    fs::path current = root;
    for (std::string_view part : *parts) {
        std::error_code ec;
        fs::path exact = current / fs::path(std::string(part));
        if (fs::exists(exact, ec)) {
            current = std::move(exact);
            continue;
        }
        // Reached only when the exact spelling does not exist. The directory is then listed and
        // compared without regard to ASCII case; a listing error ends the loop like the end of the
        // directory.
        std::optional<fs::path> best;
        for (fs::directory_iterator it(current, ec), end; !ec && it != end; it.increment(ec)) {
            std::string fname = it->path().filename().string();
            if (!iequal_ascii(fname, part)) continue;
            // Several case variants: take the smallest name so the choice does not depend on
            // the order the system lists them in.
            if (!best || it->path().filename() < best->filename()) best = it->path();
        }
        if (!best) return std::nullopt;
        current = std::move(*best);
    }
    return current;
}

// The error_code overload keeps a failed query from throwing: it counts as "not a regular file",
// as a directory does.
bool is_regular(const fs::path& p) {
    std::error_code ec;
    return fs::is_regular_file(p, ec);
}

// Returns an index into the whole text, not into the trimmed rest, so callers can go on searching
// from it. The skipped length is the difference between the two view sizes.
std::size_t skip_white_space(std::string_view text, std::size_t pos) {
    std::string_view rest = text.substr(pos);
    return pos + (rest.size() - trim_leading_white_space(rest).size());
}

// Converting a double outside the target range is undefined behaviour, so the value is clamped
// first: NaN and negatives become 0, anything too large becomes the maximum, and fractions are
// dropped (12.9 gives 12).
std::uint32_t u32_rule(double v) {
    if (std::isnan(v) || v <= 0.0) return 0;
    if (v >= 4294967295.0) return 4294967295u;
    return static_cast<std::uint32_t>(v);
}

std::uint64_t u64_rule(double v) {
    if (std::isnan(v) || v <= 0.0) return 0;
    // This literal rounds to 2^64 as a double, which no longer fits. The largest double below it
    // does, so the comparison must be >= for the cast to stay defined.
    if (v >= 18446744073709551615.0) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(v);
}

// "Lap_" then an unsigned decimal up to the next "_" or the end.
std::optional<std::uint32_t> abs_from_folder(std::string_view folder) {
    // "Lap_12_x" gives 12 and "Lap_+7" gives 7, while "Lap_" and "Lap_1a" give nullopt.
    if (!folder.starts_with("Lap_")) return std::nullopt;
    std::string_view rest = folder.substr(4);
    rest = rest.substr(0, rest.find('_'));
    if (!rest.empty() && rest[0] == '+') rest.remove_prefix(1);
    if (rest.empty()) return std::nullopt;
    std::uint64_t v = 0;
    for (char c : rest) {
        if (c < '0' || c > '9') return std::nullopt;
        v = v * 10 + static_cast<std::uint64_t>(c - '0');
        // Testing after each digit keeps v within 32 bits before the next multiplication, so the
        // 64-bit accumulator cannot wrap however long the digits run.
        if (v > 4294967295u) return std::nullopt;
    }
    return static_cast<std::uint32_t>(v);
}

}  // namespace

// Matches on the last 16 bytes, the length of the header name, so a full path ending in that name
// is accepted. Callers that care about the location must check it themselves.
bool is_run_lap_header(std::string_view name) {
    if (name.size() < 16) return false;
    std::string_view tail = name.substr(name.size() - 16);
    auto first = static_cast<unsigned char>(tail[0]);
    if (first >= 0x80 && first <= 0xBF) return false;
    return iequal_ascii(tail, "runlapheader.xml");
}

// Has three outcomes: an error when the file cannot be read or is too large, an empty optional
// when a folder holds no such regular file, and the bytes otherwise. Callers must test the Result
// before the optional.
RunFileResult read_run_file(const RunSource& source, std::string_view name, std::uint64_t limit) {
    if (const auto* folder = std::get_if<RunFolder>(&source)) {
        auto found = resolve_in_folder(folder->path, name);
        if (!found || !is_regular(*found)) return std::optional<std::vector<std::uint8_t>>();
        // Held to the same bound as an archive's member.
        std::error_code ec;
        // The error code must be tested before the size: on failure file_size returns the largest
        // possible value, which would wrongly be reported as too large.
        if (const std::uint64_t size = std::filesystem::file_size(*found, ec); !ec && size > limit)
            return fail(trf("{} : {}", "{}: {}", found->string(), file_refusal_text(FileRefusal::TooLarge, limit)));
        auto bytes = read_file_bytes(*found);
        if (!bytes) return fail(trf("{} : {}", "{}: {}", found->string(), bytes.error()));
        return std::optional<std::vector<std::uint8_t>>(std::move(bytes).value());
    }
    const auto& archive = std::get<RunArchive>(source);
    std::string entry = archive.prefix + std::string(name);
    // The smaller bound applies, so a caller can tighten the inflate ceiling but not raise it.
    return zip_extract_by_name(archive.bytes, entry, std::min(limit, kInflateCeiling));
}

bool run_file_exists(const RunSource& source, std::string_view name) {
    if (const auto* folder = std::get_if<RunFolder>(&source)) {
        auto found = resolve_in_folder(folder->path, name);
        return found && is_regular(*found);
    }
    const auto& archive = std::get<RunArchive>(source);
    auto dir = zip_read_directory(archive.bytes);
    // An archive whose directory cannot be read answers false, the same as an absent file. Entry
    // names are then compared byte for byte, without the case folding used for folders.
    if (!dir) return false;
    std::string entry = archive.prefix + std::string(name);
    for (const auto& e : dir.value())
        if (e.name == entry) return true;
    return false;
}

// Finds the segment folders that really exist by looking for archive_name inside them,
// independently of what the header declares.
std::vector<std::string> run_segment_folders(const RunSource& source, std::string_view archive_name) {
    std::vector<std::string> out;
    if (const auto* folder = std::get_if<RunFolder>(&source)) {
        std::error_code ec;
        for (fs::directory_iterator it(folder->path, ec), end; !ec && it != end; it.increment(ec)) {
            // A separate error code, so that one entry that cannot be queried is skipped without
            // ending the outer loop, which stops on ec.
            std::error_code dir_ec;
            if (!it->is_directory(dir_ec)) continue;
            if (auto found = resolve_in_folder(it->path(), archive_name); found && is_regular(*found))
                out.push_back(it->path().filename().string());
        }
    } else {
        const auto& archive = std::get<RunArchive>(source);
        auto dir = zip_read_directory(archive.bytes);
        if (!dir) return out;
        const std::string tail = "/" + std::string(archive_name);
        for (const auto& e : dir.value()) {
            // The length test guarantees a non-empty folder name and keeps prefix and tail from
            // overlapping. With prefix "run/" and archive_name "data.zip", the entry
            // "run/Lap_1/data.zip" has 18 characters; removing 4 in front and 9 behind leaves
            // "Lap_1".
            if (e.name.size() <= archive.prefix.size() + tail.size() || !e.name.starts_with(archive.prefix) ||
                !e.name.ends_with(tail))
                continue;
            out.push_back(e.name.substr(archive.prefix.size(), e.name.size() - archive.prefix.size() - tail.size()));
        }
    }
    // Directory iteration has no specified order, so sorting makes the result repeatable. It also
    // brings duplicates together, which std::unique needs.
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

// Follows the matching rule of each source: exact for an archive, ASCII case ignored for a folder.
// There the declared name is normalised first, so "./LAP_1" equals "Lap_1", while a nested path
// never matches a single directory name.
bool same_run_folder(const RunSource& source, std::string_view folder, std::string_view found) {
    if (std::holds_alternative<RunArchive>(source)) return folder == found;
    auto parts = relative_components(folder);
    return parts && parts->size() == 1 && iequal_ascii(parts->front(), found);
}

// Scans for <Name>key</Name> followed by a <Data> element, with only white space allowed between
// them. It is a plain text search: entities are not decoded, and the key is kept untrimmed while
// the value is trimmed.
LapProperties parse_lap_properties(std::string_view block) {
    LapProperties props;
    std::size_t pos = 0;
    for (;;) {
        std::size_t open = block.find("<Name>", pos);
        if (open == std::string_view::npos) break;
        std::size_t key_begin = open + 6;
        std::size_t close = block.find("</Name>", key_begin);
        if (close == std::string_view::npos) break;
        std::string_view key = block.substr(key_begin, close - key_begin);
        std::size_t after_name = close + 7;
        // Resuming right after the name is the default. A name with no usable <Data> is dropped,
        // and the search goes on with the next name instead of losing the rest of the block.
        pos = after_name;
        std::size_t at = skip_white_space(block, after_name);
        if (block.substr(at).starts_with("<Data")) {
            std::size_t gt = block.find('>', at);
            if (gt == std::string_view::npos) continue;
            std::optional<std::string_view> value;
            // A self-closing <Data/> has no end tag. Searching for one would run into the next
            // property's value, so it is stored as an empty string.
            if (block[gt - 1] == '/') {
                value = std::string_view();
                pos = gt + 1;
            } else {
                std::size_t end = block.find("</Data>", gt + 1);
                if (end == std::string_view::npos) continue;
                value = trim_white_space(block.substr(gt + 1, end - gt - 1));
                pos = end + 7;
            }
            // try_emplace keeps the first value when a key is repeated in the block.
            props.try_emplace(std::string(key), std::string(*value));
        }
    }
    return props;
}

std::optional<double> lap_property_f64(const LapProperties& props, std::string_view key) {
    auto it = props.find(std::string(key));
    if (it == props.end()) return std::nullopt;
    return parse_decimal(trim_white_space(it->second));
}

Result<std::vector<WintaxSegment>> read_run_header(const RunSource& source, std::vector<std::string>* warnings) {
    std::optional<std::vector<std::uint8_t>> bytes;
    if (std::holds_alternative<RunFolder>(source)) {
        auto r = read_run_file(source, kRunLapHeaderName);
        if (!r) return std::move(r).take_error();
        bytes = std::move(r).value();
    } else {
        const auto& archive = std::get<RunArchive>(source);
        auto dir = zip_read_directory(archive.bytes);
        if (!dir) return std::move(dir).take_error();
        for (const auto& e : dir.value()) {
            // The exact length together with the prefix accepts only a header lying directly under
            // the run's prefix, not one in a subfolder. Its case may vary, and the first match in
            // directory order wins.
            if (e.name.size() != archive.prefix.size() + 16 || !e.name.starts_with(archive.prefix) ||
                !is_run_lap_header(e.name))
                continue;
            auto data = zip_read_entry(archive.bytes, e);
            if (!data) return std::move(data).take_error();
            bytes = std::move(data).value();
            break;
        }
    }
    if (!bytes) return fail(header_message_missing());

    // Every position and view below refers to this converted text, not to the raw bytes, whose
    // offsets may differ. It must outlive the block views.
    const std::string text = utf8_lossy(Bytes(*bytes));
    std::vector<WintaxSegment> segments;
    std::size_t pos = 0;
    bool cut = false;
    for (;;) {
        std::size_t open = text.find("<Lap>", pos);
        if (open == std::string::npos) break;
        std::size_t begin = open + 5;
        std::size_t close = text.find("</Lap>", begin);
        if (close == std::string::npos) {
            cut = true;
            break;
        }
        std::string_view block = std::string_view(text).substr(begin, close - begin);
        pos = close + 6;

        // Rank in the header before sorting, counted from 0. It is the last resort for the numbers
        // below: a third block with folder "Lap_7_x" and neither Abs nor Lap gets abs 7 and lap 3.
        const std::uint32_t position = static_cast<std::uint32_t>(segments.size());
        LapProperties props = parse_lap_properties(block);
        WintaxSegment seg;

        std::size_t p_open = block.find("<Path>");
        std::size_t p_close = p_open == std::string_view::npos ? p_open : block.find("</Path>", p_open + 6);
        std::string path;
        if (p_close != std::string_view::npos) {
            path = std::string(trim_white_space(block.substr(p_open + 6, p_close - p_open - 6)));
            std::replace(path.begin(), path.end(), '\\', '/');
        }
        // The part after the last slash is a file name and is dropped: "Lap_3_A\x.zip" becomes
        // "Lap_3_A/x.zip", then folder "Lap_3_A". A path without any slash names no folder and is
        // refused like a missing one.
        std::size_t slash = path.rfind('/');
        if (p_close == std::string_view::npos || slash == std::string::npos)
            return fail(trf("{} : bloc <Lap> sans <Path>.", "{}: <Lap> block without <Path>.", kRunLapHeaderName));
        seg.folder = path.substr(0, slash);

        auto crono = lap_property_f64(props, "CronoTime");
        // Written as a negated comparison so that NaN is refused along with zero and negative
        // durations. One bad block fails the whole header.
        if (!crono || !(*crono > 0.0))
            return fail(trf("{} : segment {} sans CronoTime exploitable.", "{}: segment {} has no usable CronoTime.",
                            kRunLapHeaderName, quote_name(seg.folder)));
        seg.crono_time = *crono;

        auto fc_start = lap_property_f64(props, "AbsFreeCountStart");
        auto fc_end = lap_property_f64(props, "AbsFreeCountEnd");
        if (!fc_start || !fc_end)
            return fail(trf("{} : segment {} sans compteur de trames (AbsFreeCount*).",
                            "{}: segment {} has no frame counter (AbsFreeCount*).", kRunLapHeaderName,
                            quote_name(seg.folder)));
        seg.abs_free_count_start = u32_rule(*fc_start);
        seg.abs_free_count_end = u32_rule(*fc_end);

        if (auto a = lap_property_f64(props, "Abs"))
            seg.abs = u32_rule(*a);
        else
            seg.abs = abs_from_folder(seg.folder).value_or(position);
        if (auto l = lap_property_f64(props, "Lap"))
            seg.lap = u32_rule(*l);
        else
            seg.lap = position + 1;
        if (auto it = props.find("LapMarker"); it != props.end()) seg.lap_marker = it->second;
        seg.start_time = lap_property_f64(props, "StartTime").value_or(0.0);
        seg.start_time_ns = lap_property_f64(props, "StartTimeNs").value_or(0.0);
        if (auto s = lap_property_f64(props, "LapSize")) seg.lap_size = u64_rule(*s);
        // The header only declares the segment; nothing here checks that its files exist.
        seg.present = false;
        segments.push_back(std::move(seg));
    }
    if (segments.empty())
        return fail(trf("{} : aucun segment d\u00e9clar\u00e9.", "{}: no segment declared.", kRunLapHeaderName));
    // A header cut short loses the segments it no longer lists: an open <Lap> block, or no
    // closing tag of the document after the last block.
    if (cut || text.find("</", pos) == std::string::npos) {
        // Warnings are optional, and a null pointer drops the message. At least one segment is
        // known at this point, since a header cut inside its first block has already failed above.
        if (warnings)
            warnings->push_back(trf("{} coupé après {} segment(s) : les segments suivants sont perdus.",
                                    "{} is cut short after {} segment(s): the segments after them are lost.",
                                    kRunLapHeaderName, segments.size()));
    }
    // The stable sort keeps header order among equal abs values, which can occur when some come
    // from the property and others from the folder name or the rank.
    std::stable_sort(segments.begin(), segments.end(),
                     [](const WintaxSegment& a, const WintaxSegment& b) { return a.abs < b.abs; });
    return segments;
}

}  // namespace lum
