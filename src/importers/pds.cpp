#include "importers/pds.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <memory>
#include <numeric>
#include <string_view>
#include <unordered_set>

#include "base/files.h"
#include "base/run_pieces.h"
#include "base/text.h"
#include "base/uninit_vector.h"
#include "importers/import_text.h"
#include "importers/pds_expr.h"
#include "importers/sample_arrays.h"

namespace lum {

namespace {

constexpr std::uint64_t kDirectoryOffset = 144;
constexpr std::uint64_t kDirectoryEntrySize = 32;
constexpr std::uint64_t kDirectoryEntries = 256;
constexpr std::uint64_t kMaxTableCount = 10'000'000;
constexpr std::uint64_t kNameRecordSize = 304;
constexpr std::uint64_t kIndexSkip = 16;
constexpr std::uint64_t kIndexRecordSize = 64;
constexpr std::size_t kMaxPcodeRecord = 200'000;
constexpr double kTick = 1e-7;
constexpr double kDegree = 0.017453292519943295;

constexpr std::string_view kPcodeOpen = "<PcodeRecord";
constexpr std::string_view kPcodeClose = "</PcodeRecord>";

std::string_view as_text(Bytes b) { return {reinterpret_cast<const char*>(b.data()), b.size()}; }

std::uint32_t sample_bytes(PdsSampleType t) {
    switch (t) {
        case PdsSampleType::Byte: return 1;
        case PdsSampleType::Int16:
        case PdsSampleType::UInt16: return 2;
        case PdsSampleType::Int32:
        case PdsSampleType::UInt32:
        case PdsSampleType::Single: return 4;
    }
    return 2;
}

std::optional<PdsSampleType> type_from_text(std::string_view t) {
    static constexpr std::string_view names[] = {"Byte", "Int16", "UInt16", "Int32", "UInt32", "Single"};
    for (std::size_t i = 0; i < 6; ++i)
        if (t == names[i]) return static_cast<PdsSampleType>(i);
    return std::nullopt;
}

std::uint32_t saturate_u32(std::uint64_t v) {
    return v > std::numeric_limits<std::uint32_t>::max() ? std::numeric_limits<std::uint32_t>::max()
                                                         : static_cast<std::uint32_t>(v);
}

template <class T>
T le_or_zero(Bytes file, std::uint64_t offset) {
    return le_at<T>(file, offset).value_or(T{0});
}

// Days from 1970-01-01 to a proleptic Gregorian date.
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

unsigned days_in_month(unsigned y, unsigned m) {
    static constexpr unsigned days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    return m == 2 && leap ? 29 : days[m - 1];
}

struct Built {
    std::vector<double> times;
    std::vector<double> values;
};

// Text no logger writes into a name: control characters, U+FFFD for a broken surrogate, and the
// noncharacters U+FFFE and U+FFFF that bytes of 0xFF spell.
bool garbled_text(std::string_view t) {
    for (std::size_t i = 0; i < t.size(); ++i) {
        const auto c = static_cast<unsigned char>(t[i]);
        if (c < 0x20 || c == 0x7F) return true;
        if (c == 0xC2 && i + 1 < t.size() && static_cast<unsigned char>(t[i + 1]) < 0xA0) return true;
        if (c == 0xEF && t.substr(i, 2) == "\xEF\xBF" && i + 2 < t.size() &&
            static_cast<unsigned char>(t[i + 2]) >= 0xBD)
            return true;
    }
    return false;
}

// Up to five channel numbers, then an ellipsis.
std::string first_numbers(const std::vector<std::uint32_t>& numbers) {
    std::string out;
    for (std::size_t i = 0; i < numbers.size() && i < 5; ++i) out += (i ? ", " : "") + std::to_string(numbers[i]);
    if (numbers.size() > 5) out += ", \u2026";
    return out;
}

// A block's data as it lies in the file, for the layout check.
struct Placed {
    std::uint64_t begin, end;
    std::uint32_t channel;
};

std::string block_channel_label(std::uint32_t c, const PdsNameList& names) {
    const std::string& name = names.at(c).name;
    return quote_name(names.contains(c) && !name.empty() ? name : fmt::format("chan_{}", c));
}

}  // namespace

const PdsNameRecord& PdsNameList::at(std::uint64_t channel) const {
    static const PdsNameRecord empty;
    return channel < records.size() ? records[static_cast<std::size_t>(channel)] : empty;
}

std::optional<double> pds_start_time(Bytes file) {
    if (file.size() < 40) return std::nullopt;
    auto f = [&](int i) { return static_cast<unsigned>(le_or_zero<std::uint16_t>(file, 24 + 2 * i)); };
    unsigned year = f(0), month = f(1), day = f(3), hour = f(4), minute = f(5), second = f(6), ms = f(7);
    if (year < 2000 || year > 2100 || month < 1 || month > 12 || day < 1 || day > days_in_month(year, month))
        return std::nullopt;
    if (hour >= 24 || minute >= 60 || second >= 60) return std::nullopt;
    if (ms >= (second == 59 ? 2000u : 1000u)) return std::nullopt;
    std::int64_t days = days_from_civil(year, month, day);
    double whole = static_cast<double>(days * 86400 + hour * 3600 + minute * 60 + second);
    return whole + ms / 1000.0;
}

std::string utf16_field_to_string(Bytes field) {
    std::string out;
    std::size_t n = field.size() / 2;
    for (std::size_t i = 0; i < n; ++i) {
        std::uint32_t u = detail::load_le<std::uint16_t>(field.data() + 2 * i);
        if (u == 0) break;
        std::uint32_t cp = u;
        if (u >= 0xD800 && u <= 0xDBFF) {
            std::uint32_t next = i + 1 < n ? detail::load_le<std::uint16_t>(field.data() + 2 * (i + 1)) : 0;
            if (next >= 0xDC00 && next <= 0xDFFF) {
                cp = 0x10000 + ((u - 0xD800) << 10) + (next - 0xDC00);
                ++i;
            } else {
                cp = 0xFFFD;
            }
        } else if (u >= 0xDC00 && u <= 0xDFFF) {
            cp = 0xFFFD;
        }
        append_utf8(out, cp);
    }
    return std::string(trim_white_space(out));
}

namespace {
struct DirectoryEntry {
    std::uint32_t kind, subtype;
    std::uint64_t count, offset;
};

// The directory's entries: the first when its kind lies in the file (its other fields past the
// end read as 0), each later one while it lies wholly in the file.
std::vector<DirectoryEntry> pds_directory(Bytes file) {
    std::vector<DirectoryEntry> out;
    for (std::uint64_t k = 0; k < kDirectoryEntries; ++k) {
        std::uint64_t at = kDirectoryOffset + kDirectoryEntrySize * k;
        if (k == 0 ? !in_bounds(file.size(), at, 4) : !in_bounds(file.size(), at, kDirectoryEntrySize)) break;
        out.push_back({le_or_zero<std::uint32_t>(file, at), le_or_zero<std::uint32_t>(file, at + 4),
                       le_or_zero<std::uint64_t>(file, at + 8), le_or_zero<std::uint64_t>(file, at + 16)});
    }
    return out;
}
}  // namespace

std::optional<PdsTable> find_pds_table(Bytes file, std::uint32_t kind, std::uint32_t subtype) {
    std::optional<PdsTable> best;
    for (const DirectoryEntry& e : pds_directory(file)) {
        if (e.kind != kind || e.subtype != subtype || e.offset >= file.size() || e.count >= kMaxTableCount) continue;
        if (!best || e.count > best->count) best = PdsTable{e.offset, e.count};
    }
    return best;
}

PdsNameList read_pds_names(Bytes file, PdsTable table) {
    PdsNameList list;
    list.count = table.count;
    // Records past the end of the file would be all empty: keep only those that reach into it,
    // so a huge declared count in a small file costs nothing.
    std::uint64_t fits = table.offset < file.size() ? (file.size() - table.offset) / kNameRecordSize + 1 : 0;
    std::uint64_t stored = std::min(table.count, fits);
    list.records.reserve(static_cast<std::size_t>(stored));
    for (std::uint64_t i = 0; i < stored; ++i) {
        std::uint64_t base = table.offset + kNameRecordSize * i;
        PdsNameRecord rec;
        if (in_bounds(file.size(), base + 8, 160)) rec.name = utf16_field_to_string(file.subspan(base + 8, 160));
        if (in_bounds(file.size(), base + 176, 120)) rec.unit = utf16_field_to_string(file.subspan(base + 176, 120));
        if (auto t = le_at<std::uint8_t>(file, base + 208); t && *t >= 1 && *t <= 6)
            rec.type = static_cast<PdsSampleType>(*t - 1);
        list.records.push_back(std::move(rec));
    }
    return list;
}

PdsCalibrationMap read_pds_calibrations(Bytes file, std::vector<std::pair<std::uint64_t, std::uint64_t>>* spans) {
    PdsCalibrationMap map;
    std::string_view text = as_text(file);
    // The first closing marker at or after the last search start; reused while it still lies
    // ahead, so the whole scan stays linear in the file size.
    std::size_t next_close = 0;
    bool close_known = false;
    std::size_t from = 0;
    while (from + kPcodeOpen.size() <= text.size()) {
        std::size_t u = text.find(kPcodeOpen, from);
        if (u == std::string_view::npos) break;
        from = u + kPcodeOpen.size();
        if (text.size() - u < kPcodeClose.size()) continue;
        if (!close_known || (next_close != std::string_view::npos && next_close < u)) {
            // Past the longest record a closing marker is of no use to this record.
            next_close = text.find(kPcodeClose, u);
            close_known = true;
        }
        if (next_close == std::string_view::npos) break;
        std::size_t end = next_close + kPcodeClose.size();
        if (end - u > kMaxPcodeRecord) continue;
        if (spans) spans->push_back({u, end});
        std::string record = utf8_lossy(text.substr(u, end - u));
        PdsRecordCal cal;
        cal.type = PdsSampleType::UInt16;
        if (auto dt = xml_attribute_value(record, "dataType"))
            if (auto t = type_from_text(*dt)) cal.type = *t;
        PdsLinear lin = linearise_pds_math(record);
        cal.scale = lin.scale;
        cal.offset = lin.offset;
        for (std::string_view key : {std::string_view("keyInputTag"), std::string_view("name")}) {
            if (auto v = xml_attribute_value(record, key)) map.try_emplace(std::string(*v), cal);
        }
    }
    return map;
}

std::uint32_t pds_sample_size(std::uint32_t channel, const PdsNameList& names, const PdsCalibrationMap& cals) {
    const PdsNameRecord& rec = names.at(channel);
    if (names.contains(channel) && rec.type) return sample_bytes(*rec.type);
    auto it = cals.find(names.contains(channel) ? rec.name : std::string());
    return sample_bytes(it != cals.end() ? it->second.type : PdsSampleType::UInt16);
}

void repair_block_offsets(PdsBlockMap& blocks, const PdsNameList& names, const PdsCalibrationMap& cals) {
    struct Item {
        std::uint32_t offset;
        std::uint32_t length;
        std::uint32_t channel;
        std::size_t position;
    };
    std::vector<Item> e;
    for (auto& [channel, list] : blocks) {
        std::uint64_t size = pds_sample_size(channel, names, cals);
        for (std::size_t p = 0; p < list.size(); ++p)
            e.push_back({list[p].data_offset, saturate_u32(std::uint64_t(list[p].count) * size), channel, p});
    }
    std::stable_sort(e.begin(), e.end(), [](const Item& a, const Item& b) { return a.offset < b.offset; });
    const std::size_t n = e.size();
    auto gap = [&](std::size_t m) -> std::uint32_t {
        return e[m + 1].offset > e[m].offset ? e[m + 1].offset - e[m].offset : 0;
    };
    std::size_t i = 1;
    while (i + 1 < n) {
        if (gap(i) != e[i - 1].length) {
            ++i;
            continue;
        }
        std::size_t last = i;
        for (std::size_t m = i + 1; m < n; ++m) {
            if (m + 1 == n || gap(m) == e[m - 1].length)
                last = m;
            else
                break;
        }
        bool shifted = false;
        for (std::size_t m = i; m <= last; ++m)
            if (m + 1 < n && gap(m) != e[m].length) shifted = true;
        if (last - i + 1 >= 3 && shifted) {
            for (std::size_t m = i; m <= last; ++m)
                blocks[e[m].channel][e[m].position].data_offset =
                    saturate_u32(std::uint64_t(e[m].offset) + e[m - 1].length);
        }
        i = last + 1;
    }
}

Result<Dataset> read_pds(const std::filesystem::path& path) {
    auto bytes = read_file_buffer(path);
    if (!bytes) return fail(trf("Ouverture impossible : {}", "Cannot open file: {}", bytes.error()));
    return read_pds_bytes(Bytes(*bytes), path.string(), std::span<std::uint8_t>(*bytes));
}

namespace {

using Spans = std::vector<std::pair<std::uint64_t, std::uint64_t>>;

// The master index: each channel's blocks in the order the index names the channels.
struct BlockIndex {
    PdsBlockMap blocks;
    std::vector<std::uint32_t> order;
    std::optional<std::uint64_t> earliest;
    std::uint64_t records_read = 0;
    // Blocks of a zero period: said to be skipped, so their data is not unread bytes on top of that.
    std::vector<std::pair<std::uint32_t, PdsBlock>> skipped;
};

BlockIndex read_block_index(Bytes file, const PdsTable& index, std::vector<std::string>& warnings) {
    BlockIndex out;
    std::uint64_t no_period = 0;
    std::uint64_t no_sample = 0;
    for (std::uint64_t j = 0; j < index.count; ++j) {
        std::uint64_t base = index.offset + kIndexSkip + kIndexRecordSize * j;
        auto start = le_at<std::uint64_t>(file, base);
        if (!start || !in_bounds(file.size(), base, kIndexRecordSize)) {
            warnings.push_back(trf("Index des données coupé : {} bloc(s) sur {} lus.",
                                   "Data index cut short: {} of {} blocks read.", j, index.count));
            break;
        }
        PdsBlock b;
        b.start = *start;
        b.period = le_or_zero<std::uint32_t>(file, base + 8);
        b.count = le_or_zero<std::uint32_t>(file, base + 12);
        b.data_offset = le_or_zero<std::uint32_t>(file, base + 40);
        auto channel = le_or_zero<std::uint32_t>(file, base + 52);
        out.records_read = j + 1;
        if (b.count == 0) {
            ++no_sample;
            continue;
        }
        if (b.period == 0) {
            ++no_period;
            out.skipped.push_back({channel, b});
            continue;
        }
        if (!out.earliest || b.start < *out.earliest) out.earliest = b.start;
        auto [it, fresh] = out.blocks.try_emplace(channel);
        if (fresh) out.order.push_back(channel);
        it->second.push_back(b);
    }
    if (!out.earliest) return out;
    if (no_period > 0)
        warnings.push_back(trf("Index des données : {} bloc(s) de période nulle ignoré(s).",
                               "Data index: {} block(s) with a zero period skipped.", no_period));
    if (no_sample > 0)
        warnings.push_back(trf("Index des données : {} bloc(s) sans échantillon ignoré(s).",
                               "Data index: {} block(s) with no sample skipped.", no_sample));
    return out;
}

// Said once per kind, with the first few numbers: a damaged index may name thousands.
void warn_of_channel_names(const std::vector<std::uint32_t>& order, const PdsNameList& names,
                           std::vector<std::string>& warnings) {
    std::vector<std::uint32_t> unlisted, unnamed, garbled;
    for (std::uint32_t c : order) {
        if (!names.contains(c))
            unlisted.push_back(c);
        else if (names.at(c).name.empty())
            unnamed.push_back(c);
        else if (garbled_text(names.at(c).name) || garbled_text(names.at(c).unit))
            garbled.push_back(c);
    }
    if (!unlisted.empty())
        warnings.push_back(trf("Index des données : {} numéro(s) de canal hors de la table des noms, lus comme chan_N "
                               "({}).",
                               "Data index: {} channel number(s) not in the name table, read as chan_N ({}).",
                               unlisted.size(), first_numbers(unlisted)));
    if (!unnamed.empty())
        warnings.push_back(trf("Table des noms : {} canal(aux) sans nom, montré(s) comme chan_N ({}).",
                               "Name table: {} channel(s) without a name, shown as chan_N ({}).", unnamed.size(),
                               first_numbers(unnamed)));
    if (!garbled.empty())
        warnings.push_back(trf("Table des noms : {} canal(aux) au nom ou à l'unité illisible, d'abord {} ({}), "
                               "fichier possiblement altéré.",
                               "Name table: {} channel(s) with an unreadable name or unit, first {} ({}), the file "
                               "may be damaged.",
                               garbled.size(), quote_name(names.at(garbled.front()).name), first_numbers(garbled)));
}

// Writers lay the blocks' data end to end after the header and tables: blocks whose data lie inside
// those are a damaged offset and are dropped here. Returns where the remaining blocks' data lie.
std::vector<Placed> drop_blocks_in_tables(Bytes file, BlockIndex& index, const PdsTable& index_table,
                                          const PdsTable& name_table, const PdsNameList& names,
                                          const PdsCalibrationMap& cals, std::vector<std::string>& warnings) {
    Spans tables = {{0, kDirectoryOffset + kDirectoryEntrySize * kDirectoryEntries},
                    {index_table.offset, index_table.offset + kIndexSkip + kIndexRecordSize * index.records_read}};
    // A name table declared past the end of the file is not taken as covering the rest of it.
    if (name_table.count <= (file.size() - name_table.offset) / kNameRecordSize)
        tables.push_back({name_table.offset, name_table.offset + kNameRecordSize * name_table.count});
    std::vector<Placed> placed;
    std::unordered_map<std::uint32_t, std::uint64_t> in_tables;
    for (std::uint32_t c : index.order) {
        std::vector<PdsBlock>& list = index.blocks[c];
        const std::uint64_t size = pds_sample_size(c, names, cals);
        std::size_t kept = 0;
        for (const PdsBlock& b : list) {
            const std::uint64_t begin = b.data_offset, end = begin + std::uint64_t(b.count) * size;
            bool inside = false;
            for (const auto& [lo, hi] : tables) inside = inside || (begin < hi && end > lo);
            if (inside) {
                ++in_tables[c];
                continue;
            }
            // A block running past the end is said to be skipped; what of it lies inside the
            // file is not unread.
            if (begin < file.size()) placed.push_back({begin, std::min<std::uint64_t>(end, file.size()), c});
            list[kept++] = b;
        }
        list.resize(kept);
    }
    for (const auto& [c, b] : index.skipped) {
        const std::uint64_t begin = b.data_offset;
        const std::uint64_t end = begin + std::uint64_t(b.count) * pds_sample_size(c, names, cals);
        if (begin < file.size()) placed.push_back({begin, std::min<std::uint64_t>(end, file.size()), c});
    }
    for (std::uint32_t c : index.order) {
        if (auto it = in_tables.find(c); it != in_tables.end())
            warnings.push_back(trf("Canal {} : {} bloc(s) dont les données sont dans l'en-tête ou les tables "
                                   "du fichier, ignoré(s).",
                                   "Channel {}: {} block(s) whose data lie in the file's header or tables, "
                                   "skipped.",
                                   block_channel_label(c, names), it->second));
    }
    return placed;
}

// A block running into the next one, or bytes no block covers between them or after the last, are a
// damaged count or offset and are said.
void warn_of_block_layout(Bytes file, std::vector<Placed> placed, const Spans& pcode_spans, const PdsNameList& names,
                          std::vector<std::string>& warnings) {
    std::stable_sort(placed.begin(), placed.end(), [](const Placed& a, const Placed& b) { return a.begin < b.begin; });
    // XML records and tables of other kinds may lie anywhere, also between or after the
    // blocks: their bytes are not unread. A table of unknown size reaches to the next block.
    const std::vector<DirectoryEntry> directory = pds_directory(file);
    // Gaps come in file order, as the records do (which may share their closing marker): each
    // gap starts at the first record that may reach into it.
    std::size_t first_span = 0;
    const auto unread_in = [&](std::uint64_t lo, std::uint64_t hi) {
        for (const DirectoryEntry& e : directory)
            if (e.offset > 0 && e.offset >= lo && e.offset < hi) hi = e.offset;
        std::uint64_t n = hi > lo ? hi - lo : 0, seen = lo;
        while (first_span < pcode_spans.size() && pcode_spans[first_span].second <= lo) ++first_span;
        for (std::size_t i = first_span; i < pcode_spans.size() && pcode_spans[i].first < hi; ++i) {
            const std::uint64_t x = std::max(pcode_spans[i].first, seen), y = std::min(pcode_spans[i].second, hi);
            if (y > x) n -= y - x, seen = y;
        }
        return n;
    };
    std::uint64_t overlaps = 0, unread = 0;
    std::optional<std::uint32_t> first_overlap;
    std::uint64_t covered = placed.empty() ? file.size() : placed.front().end;
    for (std::size_t k = 1; k < placed.size(); ++k) {
        const Placed& b = placed[k];
        if (b.begin < covered) {
            if (!first_overlap) first_overlap = b.channel;
            ++overlaps;
        } else {
            unread += unread_in(covered, b.begin);
        }
        covered = std::max(covered, b.end);
    }
    unread += unread_in(covered, file.size());
    if (overlaps > 0)
        warnings.push_back(trf("Index des données : {} bloc(s) chevauchent les données d'un autre (d'abord le "
                               "canal {}), fichier possiblement altéré.",
                               "Data index: {} block(s) overlap the data of another (first of channel {}), the "
                               "file may be damaged.",
                               overlaps, block_channel_label(*first_overlap, names)));
    if (unread > 0)
        warnings.push_back(trf("Données : {} octet(s) entre ou après les blocs non lus, fichier possiblement "
                               "altéré.",
                               "Data: {} byte(s) between or after the blocks unread, the file may be damaged.",
                               unread));
}

double recording_duration(const PdsBlockMap& blocks, std::uint64_t earliest) {
    double duration = 0.0;
    for (const auto& [channel, list] : blocks) {
        for (const PdsBlock& b : list) {
            double d = static_cast<double>(b.start - earliest) * kTick +
                       static_cast<double>(std::uint64_t(b.count - 1) * b.period) * kTick;
            duration = std::max(duration, d);
        }
    }
    return duration;
}

// How a channel's raw samples become values.
struct SampleScale {
    PdsSampleType type = PdsSampleType::UInt16;
    double scale = 1.0, offset = 0.0;
};

SampleScale channel_scale(std::optional<PdsSampleType> given, const std::string& name, const PdsCalibrationMap& cals) {
    SampleScale s;
    s.type = given.value_or(PdsSampleType::UInt16);
    if (auto it = cals.find(name); it != cals.end()) {
        s.type = given.value_or(it->second.type);
        s.scale = it->second.scale;
        s.offset = it->second.offset;
    }
    // A factor that is a power of ten once taken out of radians was given in degrees.
    double q = s.scale / kDegree;
    if (q != 0.0 && !std::isnan(q)) {
        double l = std::round(std::log10(std::fabs(q)));
        int e = std::isnan(l) ? 0
                : l >= 2147483647.0 ? 2147483647
                : l <= -2147483648.0 ? -2147483647 - 1
                                      : static_cast<int>(l);
        if (std::fabs(std::fabs(q) / std::pow(10.0, e) - 1.0) < 1e-6) {
            s.scale = q;
            s.offset = s.offset / kDegree;
        }
    }
    return s;
}

// What reading one channel's blocks met, for its warnings.
struct ChannelRead {
    Built out;
    std::size_t kept = 0;     // blocks of the finest period
    std::size_t coarser = 0;  // blocks of a longer period, dropped
    std::uint64_t outside = 0, over = 0, behind = 0;
    // The blocks to read, in time order, and the samples they hold.
    std::vector<PdsBlock> blocks;
    std::uint64_t total = 0;
};

// One block's samples whose times follow the last one kept, the sample type chosen once per block.
template <class T>
void append_block(const std::uint8_t* data, const PdsBlock& b, double base, const SampleScale& s, ChannelRead& r,
                  bool& have_last, double& last) {
    for (std::uint32_t m = 0; m < b.count; ++m) {
        const double t = base + static_cast<double>(std::uint64_t(b.period) * m) * kTick;
        if (have_last && !(t > last)) {
            ++r.behind;
            continue;
        }
        have_last = true;
        last = t;
        r.out.times.push_back(t);
        r.out.values.push_back(static_cast<double>(sample_le<T>(data + std::uint64_t(m) * sizeof(T))) * s.scale + s.offset);
    }
}

// Chooses the blocks of the channel's finest period, in time order; `sample_room` is what is left
// of the file's samples budget and shrinks by what this channel will read. Reads nothing yet, so
// that the channels, planned in the index's order, can then be read side by side.
ChannelRead plan_channel_blocks(Bytes file, const std::vector<PdsBlock>& list, const SampleScale& s,
                                std::uint64_t& sample_room) {
    ChannelRead r;
    std::uint32_t min_period = list.front().period;
    for (const auto& b : list) min_period = std::min(min_period, b.period);
    std::vector<PdsBlock> kept;
    for (const auto& b : list)
        if (b.period == min_period) kept.push_back(b);
    r.kept = kept.size();
    r.coarser = list.size() - kept.size();
    std::stable_sort(kept.begin(), kept.end(), [](const PdsBlock& a, const PdsBlock& b) {
        return a.start != b.start ? a.start < b.start : a.count > b.count;
    });

    const std::uint64_t size = sample_bytes(s.type);
    // Reserve for the blocks that can be read: a block past the end of the file is skipped
    // anyway, and its declared count must not drive an allocation. Every sample of a sound
    // file has bytes of its own: blocks that would read more samples than the file has bytes
    // share data, and are skipped once that many are read.
    for (const PdsBlock& b : kept) {
        if (!in_bounds(file.size(), b.data_offset, std::uint64_t(b.count) * size)) {
            ++r.outside;
        } else if (b.count > sample_room - r.total) {
            ++r.over;
        } else {
            r.total += b.count;
            r.blocks.push_back(b);
        }
    }
    sample_room -= r.total;
    return r;
}

// The file's samples handed back as they are read: the buffer is cut into 2 MiB granules (its huge
// pages), each counting the planned blocks whose bytes touch it, and a granule goes back to the
// system when its last block is read. Blocks may share bytes; each is counted, so no granule goes
// while a block still has to read it. Nothing else reads the file once the blocks are read.
class SampleRelease {
public:
    static constexpr std::uint64_t kGranule = std::uint64_t{2} << 20;

    SampleRelease(std::span<std::uint8_t> owned, const std::vector<ChannelRead*>& reads,
                  const std::vector<std::uint64_t>& sample_sizes)
        : owned_(owned) {
        if (owned_.empty()) return;
        base_ = reinterpret_cast<std::uintptr_t>(owned_.data()) / kGranule;
        const std::uint64_t last = (reinterpret_cast<std::uintptr_t>(owned_.data()) + owned_.size()) / kGranule;
        counts_ = std::make_unique<std::atomic<std::uint32_t>[]>(static_cast<std::size_t>(last - base_ + 1));
        for (std::size_t k = 0; k < reads.size(); ++k)
            for (const PdsBlock& b : reads[k]->blocks)
                for_granules(b, sample_sizes[k], [&](std::uint64_t g) { counts_[g].fetch_add(1, std::memory_order_relaxed); });
    }

    void block_read(const PdsBlock& b, std::uint64_t sample_size) {
        if (owned_.empty()) return;
        for_granules(b, sample_size, [&](std::uint64_t g) {
            if (counts_[g].fetch_sub(1, std::memory_order_acq_rel) != 1) return;
            const std::uintptr_t from = std::max<std::uintptr_t>((base_ + g) * kGranule, reinterpret_cast<std::uintptr_t>(owned_.data()));
            const std::uintptr_t to = std::min<std::uintptr_t>((base_ + g + 1) * kGranule,
                                                               reinterpret_cast<std::uintptr_t>(owned_.data()) + owned_.size());
            release_pages(reinterpret_cast<void*>(from), to - from);
        });
    }

private:
    template <class F>
    void for_granules(const PdsBlock& b, std::uint64_t sample_size, const F& f) const {
        const std::uint64_t bytes = std::uint64_t{b.count} * sample_size;
        if (bytes == 0) return;
        const std::uint64_t first = (reinterpret_cast<std::uintptr_t>(owned_.data()) + b.data_offset) / kGranule;
        const std::uint64_t end = (reinterpret_cast<std::uintptr_t>(owned_.data()) + b.data_offset + bytes - 1) / kGranule;
        for (std::uint64_t g = first; g <= end; ++g) f(g - base_);
    }

    std::span<std::uint8_t> owned_;
    std::uint64_t base_ = 0;
    std::unique_ptr<std::atomic<std::uint32_t>[]> counts_;
};

// Reads the planned blocks into the channel's arrays.
void read_channel_blocks(Bytes file, const SampleScale& s, std::uint64_t earliest, ChannelRead& r,
                         SampleRelease& release) {
    r.out.times.reserve(static_cast<std::size_t>(r.total));
    r.out.values.reserve(static_cast<std::size_t>(r.total));
    bool have_last = false;
    double last = 0.0;
    for (const PdsBlock& b : r.blocks) {
        const double base = static_cast<double>(b.start - earliest) * kTick;
        const std::uint8_t* data = file.data() + b.data_offset;
        switch (s.type) {
            case PdsSampleType::Byte: append_block<std::uint8_t>(data, b, base, s, r, have_last, last); break;
            case PdsSampleType::Int16: append_block<std::int16_t>(data, b, base, s, r, have_last, last); break;
            case PdsSampleType::UInt16: append_block<std::uint16_t>(data, b, base, s, r, have_last, last); break;
            case PdsSampleType::Int32: append_block<std::int32_t>(data, b, base, s, r, have_last, last); break;
            case PdsSampleType::UInt32: append_block<std::uint32_t>(data, b, base, s, r, have_last, last); break;
            case PdsSampleType::Single: append_block<float>(data, b, base, s, r, have_last, last); break;
        }
        release.block_read(b, sample_bytes(s.type));
    }
    std::vector<PdsBlock>().swap(r.blocks);
}

void warn_of_channel_read(const ChannelRead& r, const std::string& display, std::vector<std::string>& warnings) {
    if (r.outside > 0)
        warnings.push_back(trf("Canal {} : {} bloc(s) sur {} hors du fichier, ignoré(s).",
                               "Channel {}: {} of {} block(s) lie outside the file, skipped.", quote_name(display),
                               r.outside, r.kept));
    if (r.coarser > 0)
        warnings.push_back(trf("Canal {} : {} bloc(s) d'une période plus longue que la plus fine ignoré(s).",
                               "Channel {}: {} block(s) of a longer period than its finest skipped.",
                               quote_name(display), r.coarser));
    if (r.behind > 0)
        warnings.push_back(trf("Canal {} : {} échantillon(s) dont le temps ne suit pas le précédent ignoré(s).",
                               "Channel {}: {} sample(s) whose time does not follow the one before skipped.",
                               quote_name(display), r.behind));
}

// "Raw X Rx" stands for X when the file names X; the unit follows in brackets; a name taken
// already gets the channel number.
std::string channel_display_name(std::string display, std::uint32_t c, const std::string& unit,
                                 const std::unordered_set<std::string_view>& known_names,
                                 std::unordered_map<std::string, std::size_t>& seen) {
    if (display.size() >= 7 && display.starts_with("Raw ") && display.ends_with(" Rx")) {
        std::string_view x = std::string_view(display).substr(4, display.size() - 7);
        if (known_names.count(x)) display = x.empty() ? fmt::format("chan_{}", c) : std::string(x);
    }
    if (!unit.empty()) display = fmt::format("{} ({})", display, unit);
    if (seen[display]++ > 0) display = fmt::format("{} #{}", display, c);
    return display;
}

}  // namespace

Result<Dataset> read_pds_bytes(Bytes file, std::string source, std::span<std::uint8_t> owned) {
    if (file.size() < 4 || le_or_zero<std::uint32_t>(file, 0) != 1)
        return fail(tr("Fichier PDS non reconnu (magic \u2260 1).", "Unrecognised PDS file (magic \u2260 1)."));
    auto name_table = find_pds_table(file, 1, 3);
    if (!name_table) return fail(tr("Table des noms (1/3) introuvable.", "Name table (1/3) not found."));
    auto index_table = find_pds_table(file, 1, 1);
    if (!index_table)
        return fail(tr("Index ma\u00eetre des donn\u00e9es (1/1) introuvable.", "Master data index (1/1) not found."));

    PdsNameList names = read_pds_names(file, *name_table);
    Spans pcode_spans;
    PdsCalibrationMap cals = read_pds_calibrations(file, &pcode_spans);

    std::vector<std::string> warnings;
    BlockIndex index = read_block_index(file, *index_table, warnings);
    if (!index.earliest)
        return fail(tr("Aucun canal logg\u00e9 exploitable dans le PDS.", "No usable logged channel in the PDS."));
    const std::uint64_t earliest = *index.earliest;
    warn_of_channel_names(index.order, names, warnings);
    repair_block_offsets(index.blocks, names, cals);
    warn_of_block_layout(file, drop_blocks_in_tables(file, index, *index_table, *name_table, names, cals, warnings),
                         pcode_spans, names, warnings);

    std::unordered_set<std::string_view> known_names;
    for (const auto& r : names.records) known_names.insert(r.name);
    if (names.count > names.records.size()) known_names.insert(std::string_view());

    Dataset ds;
    ds.source = std::move(source);
    ds.time = two_point_axis(recording_duration(index.blocks, earliest));
    std::unordered_map<std::string, std::size_t> seen;
    std::uint64_t sample_room = file.size();
    // Once the budget is spent every later channel loses blocks: said once, after them all.
    std::uint64_t over_blocks = 0, over_channels = 0;
    std::string first_over;

    // Planned in the index's order, which spends the samples budget as one reading in turn would,
    // then read side by side: the channels, warnings and skips are those of that reading.
    struct Planned {
        std::uint32_t channel = 0;
        std::string name, unit;
        SampleScale scale;
        ChannelRead read;
    };
    std::vector<Planned> planned;
    for (std::uint32_t c : index.order) {
        std::vector<PdsBlock>& list = index.blocks[c];
        if (list.empty()) continue;
        const bool listed = names.contains(c);
        Planned p;
        p.channel = c;
        p.name = listed ? names.at(c).name : fmt::format("chan_{}", c);
        p.unit = listed ? names.at(c).unit : std::string();
        p.scale = channel_scale(listed ? names.at(c).type : std::nullopt, p.name, cals);
        p.read = plan_channel_blocks(file, list, p.scale, sample_room);
        // The channel's own list is done with once its blocks are chosen.
        std::vector<PdsBlock>().swap(list);
        planned.push_back(std::move(p));
    }
    // Read before the blocks: their pages may be gone after them.
    ds.epoch_hint_utc = pds_start_time(file);
    std::vector<ChannelRead*> reads;
    std::vector<std::uint64_t> sample_sizes;
    for (Planned& p : planned) {
        reads.push_back(&p.read);
        sample_sizes.push_back(sample_bytes(p.scale.type));
    }
    SampleRelease release(owned, reads, sample_sizes);
    run_shared_pieces(planned.size(), available_processors(), [&](std::size_t k) {
        read_channel_blocks(file, planned[k].scale, earliest, planned[k].read, release);
    });

    for (Planned& p : planned) {
        const std::uint32_t c = p.channel;
        ChannelRead& r = p.read;
        std::string display = p.name.empty() ? fmt::format("chan_{}", c) : std::move(p.name);
        warn_of_channel_read(r, display, warnings);
        if (r.over > 0) {
            if (over_blocks == 0) first_over = display;
            over_blocks += r.over;
            ++over_channels;
        }
        if (r.out.times.empty()) continue;

        Channel ch;
        ch.name = channel_display_name(std::move(display), c, p.unit, known_names, seen);
        ch.values = std::move(r.out.values);
        ch.time = std::move(r.out.times);
        ds.channels.push_back(std::move(ch));
    }
    if (over_blocks > 0)
        warnings.push_back(trf("{} bloc(s) de {} canal(aux), d'abord {}, ignoré(s) : les blocs lus avant eux tiennent "
                               "déjà autant d'échantillons que le fichier a d'octets.",
                               "{} block(s) of {} channel(s), first {}, skipped: the blocks read before them already "
                               "hold as many samples as the file has bytes.",
                               over_blocks, over_channels, quote_name(first_over)));
    if (ds.channels.empty()) return fail(tr("Aucun \u00e9chantillon lisible dans le PDS.", "No readable sample in the PDS."));
    ds.warnings = std::move(warnings);
    return ds;
}

}  // namespace lum
