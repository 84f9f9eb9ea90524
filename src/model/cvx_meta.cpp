/*
 * Converts a Meta to JSON text and back. write_meta_json walks the structure through one
 * JsonWriter, and parse_meta_json drives one JsonReader with nested callbacks, each returning
 * false to stop the whole parse with the reader's error. The two halves mirror each other key by
 * key, so a change of layout has to be made in both. On the reading side a key or variant is known
 * by its position in a name table, which ties the order of each table to the switch or enumeration
 * that uses it.
 */
#include "model/cvx_meta.h"

#include <cmath>

#include <fmt/format.h>

#include "persistence/json_reader.h"
#include "persistence/json_writer.h"
#include "persistence/settings_json.h"

namespace lum {

// ---- writing ----

namespace {

// The float kinds are a bare name; the integer kinds carry their numbers, as in {"U8": {"scale":
// 0.5, "offset": 1.5}}. read_val_enc expects exactly this split.
void write_val_enc(JsonWriter& w, const ValEnc& e) {
    const char* name = nullptr;
    switch (e.kind) {
        case ValEncKind::F32: w.string("F32"); return;
        case ValEncKind::F64: w.string("F64"); return;
        case ValEncKind::U8: name = "U8"; break;
        case ValEncKind::U16: name = "U16"; break;
        case ValEncKind::U32: name = "U32"; break;
    }
    w.begin_object();
    w.key(name);
    w.begin_object();
    w.field_f64("scale", e.scale);
    w.field_f64("offset", e.offset);
    w.end_object();
    w.end_object();
}

void write_time_enc(JsonWriter& w, const TimeEnc& t) {
    switch (t.kind) {
        case TimeEncKind::Shared: w.string("Shared"); return;
        case TimeEncKind::Array: w.string("Array"); return;
        case TimeEncKind::Segments: break;
    }
    w.begin_object();
    w.key("Segments");
    w.begin_array();
    // A run is a plain array in the order t0, dt, n, which read_time_enc relies on: [0.5, 0.25, 4]
    // stands for 0.5, 0.75, 1.0, 1.25. encode_time_axis has already turned axes with non-finite
    // runs into Array.
    for (const auto& s : t.segments) {
        w.begin_array();
        w.f64(s.t0);
        w.f64(s.dt);
        w.u64(s.n);
        w.end_array();
    }
    w.end_array();
    w.end_object();
}

void write_optional_f64(JsonWriter& w, std::string_view key, const std::optional<double>& v) {
    // The key is written even when there is no value, with null in its place.
    w.key(key);
    if (v) w.f64(*v);  // a non-finite epoch is written as null and reads back as absent
    else w.null();
}

void write_chan_meta(JsonWriter& w, const ChanMeta& c) {
    w.begin_object();
    w.field("name", c.name);
    w.field_bool("is_virtual", c.is_virtual);
    w.key("cal");
    // JSON has no NaN or infinity, so a calibration with either number non-finite is written as
    // null as a whole, its unit included, and not as a half-valid object.
    if (c.cal && std::isfinite(c.cal->scale) && std::isfinite(c.cal->offset)) {
        w.begin_object();
        w.field_f64("scale", c.cal->scale);
        w.field_f64("offset", c.cal->offset);
        w.field("unit", c.cal->unit);
        w.end_object();
    } else {
        w.null();
    }
    write_filter_field(w, "filter", c.filter);
    w.key("formula");
    if (c.formula) w.string(*c.formula);
    else w.null();
    w.field_u64("n", c.n);
    w.key("enc");
    write_val_enc(w, c.enc);
    w.key("time");
    write_time_enc(w, c.time);
    w.end_object();
}

}  // namespace

// Keys come out in the order of kMetaKeys, and absent laps or epochs are written as null instead
// of being left out.
std::string write_meta_json(const Meta& m) {
    std::string out;
    JsonWriter w(out);
    w.begin_object();
    w.field_u64("format", m.format);
    w.field("app_version", m.app_version);
    w.field("source", m.source);
    w.key("time");
    write_time_enc(w, m.time);
    w.key("channels");
    w.begin_array();
    for (const auto& c : m.channels) write_chan_meta(w, c);
    w.end_array();
    w.key("laps");
    if (m.laps) write_lap_config(w, *m.laps);
    else w.null();
    w.key("aliases");
    write_alias_configs(w, m.aliases);
    write_optional_f64(w, "epoch_utc", m.epoch_utc);
    write_optional_f64(w, "epoch_hint_utc", m.epoch_hint_utc);
    w.end_object();
    return out;
}

// ---- reading ----

namespace {

bool read_u32(JsonReader& r, std::uint64_t& out) {
    std::uint64_t v = 0;
    if (!r.read_u64(v)) return false;
    // The target is 64 bits wide but the format's field is not: 4294967295 is accepted, 4294967296
    // refused. `out` keeps its old value on failure.
    if (v > kCvxU32Max) return r.fail(fmt::format("invalid value: integer `{}`, expected u32", v));
    out = v;
    return true;
}

// An enumeration: a variant without data is its name (or {"Name": null}); a variant with data
// is an object with the name as its single key. `data(i)` reads the data of variant i. The
// messages are those of the settings documents' enumerations.
template <class Fn>
bool read_variant(JsonReader& r, std::span<const std::string_view> names, std::uint64_t with_data,
                  std::string_view data_kind, std::string_view expecting, std::size_t& index, Fn&& data) {
    // Sets `index` as a side effect, which the tests of `with_data` below depend on; an unknown
    // name fails with the list of accepted ones.
    auto find = [&](std::string_view name) {
        int i = json_detail::find_key(names, name);
        if (i >= 0) {
            index = static_cast<std::size_t>(i);
            return true;
        }
        std::string list;
        for (std::size_t k = 0; k < names.size(); ++k) list += fmt::format("{}`{}`", k ? ", " : "", names[k]);
        return r.fail(fmt::format("unknown variant `{}`, expected one of {}", name, list));
    };
    const auto kind = r.peek();
    if (kind == JsonReader::Kind::String) {
        std::string name;
        if (!r.read_string(name) || !find(name)) return false;
        // Bit i of `with_data` is set when variant i carries data. A bare "U8" ends here, because
        // its scale and offset would be missing, while a bare "F32" is accepted.
        if (with_data >> index & 1) return r.fail(fmt::format("invalid type: unit variant, expected {}", data_kind));
        return true;
    }
    if (kind != JsonReader::Kind::Object) return r.fail_type(expecting);
    if (!r.begin_object()) return false;
    std::string_view key;
    bool done = false;
    if (!r.next_key(key, done)) return false;
    if (done) return r.fail("expected variant identifier");
    if (!find(key)) return false;
    if (with_data >> index & 1) {
        if (!data(index)) return false;
    } else if (!r.read_null()) {
        return false;
    }
    return r.end_object_now();
}

// Must follow the order of ValEncKind, since the position found here is cast straight to the
// enumeration.
constexpr std::string_view kValEncNames[] = {"U8", "U16", "U32", "F32", "F64"};
constexpr std::string_view kQuantKeys[] = {"scale", "offset"};
constexpr RecordShape kQuantShape{"struct variant with `scale` and `offset`", kQuantKeys, 0b11};

bool read_val_enc(JsonReader& r, ValEnc& out) {
    std::size_t index = 0;
    ValEnc e;
    // The mask 0b00111 sets bits 0 to 2: U8, U16 and U32 carry data, F32 and F64 do not, as
    // write_val_enc writes them.
    if (!read_variant(r, kValEncNames, 0b00111, "struct variant", "enum ValEnc", index, [&](std::size_t) {
            return read_record(r, kQuantShape, [&](std::size_t f) {
                return f == 0 ? r.read_f64(e.scale) : r.read_f64(e.offset);
            });
        }))
        return false;
    // `out` is assigned once everything has been read, so a failure leaves it as it was. For F32
    // and F64 the scale and offset keep their defaults of 1 and 0.
    e.kind = static_cast<ValEncKind>(index);
    out = e;
    return true;
}

// In the order of TimeEncKind, for the same cast as the value encodings. The mask 0b010 used with
// it says that Segments alone carries data.
constexpr std::string_view kTimeEncNames[] = {"Shared", "Segments", "Array"};

bool read_time_enc(JsonReader& r, TimeEnc& out) {
    std::size_t index = 0;
    TimeEnc t;
    if (!read_variant(r, kTimeEncNames, 0b010, "newtype variant", "enum TimeEnc", index, [&](std::size_t) {
            return read_array(r, [&] {
                TimeSegment s;
                std::uint64_t n = 0;
                // The position in the array decides the field: t0, dt, then the count, which goes
                // through read_u32 to get its range check.
                if (!read_fixed_array(r, 3, "an array of length 3", [&](std::size_t i) {
                        if (i == 0) return r.read_f64(s.t0);
                        if (i == 1) return r.read_f64(s.dt);
                        return read_u32(r, n);
                    }))
                    return false;
                // Cannot lose bits: read_u32 has already refused anything above kCvxU32Max.
                s.n = static_cast<std::uint32_t>(n);
                t.segments.push_back(s);
                return true;
            });
        }))
        return false;
    t.kind = static_cast<TimeEncKind>(index);
    out = std::move(t);
    return true;
}

constexpr std::string_view kCalKeys[] = {"scale", "offset", "unit"};
constexpr RecordShape kCalShape{"struct ChannelCal", kCalKeys, 0b011};

bool read_cal(JsonReader& r, ChannelCal& out) {
    // Starting from a fresh ChannelCal means that a field the text does not give holds its default
    // and not something from an earlier read.
    out = ChannelCal{};
    return read_record(r, kCalShape, [&](std::size_t f) {
        switch (f) {
            case 0: return r.read_f64(out.scale);
            case 1: return r.read_f64(out.offset);
            default: return r.read_string(out.unit);
        }
    });
}

// The callback in read_chan_meta receives a position in this table, so moving a name without its
// case would read the value into the wrong field. The bits of the mask below follow the same
// order.
constexpr std::string_view kChanKeys[] = {"name", "is_virtual", "cal", "filter", "formula", "n", "enc", "time"};
constexpr RecordShape kChanShape{"struct ChanMeta", kChanKeys, 0b11101001};

// Fills `c` in place without resetting it; parse_meta_json hands it a channel it has just created.
bool read_chan_meta(JsonReader& r, ChanMeta& c) {
    return read_record(r, kChanShape, [&](std::size_t f) {
        switch (f) {
            case 0: return r.read_string(c.name);
            case 1: return r.read_bool(c.is_virtual);
            case 2: return read_optional(r, c.cal, [&](ChannelCal& v) { return read_cal(r, v); });
            case 3: return read_filter(r, c.filter);
            case 4: return read_optional(r, c.formula, [&](std::string& v) { return r.read_string(v); });
            case 5: return read_u32(r, c.n);
            case 6: return read_val_enc(r, c.enc);
            default: return read_time_enc(r, c.time);
        }
    });
}

// Same rule as kChanKeys: these positions are the case numbers in parse_meta_json.
constexpr std::string_view kMetaKeys[] = {"format",   "app_version", "source",    "time",          "channels",
                                          "laps",     "aliases",     "epoch_utc", "epoch_hint_utc"};
constexpr RecordShape kMetaShape{"struct Meta", kMetaKeys, 0b11011};

}  // namespace

// Judges the shape of the text and the range of its 32-bit counts. The format number is handed on
// as read, without comparing it with a version, and n is not compared with the runs.
Result<Meta> parse_meta_json(std::string_view text) {
    Meta m;
    // Cleared first, so that a format number seen after parsing comes from the text and not from a
    // default of Meta.
    m.format = 0;
    Status st = parse_json_document(text, [&](JsonReader& r) {
        return read_record(r, kMetaShape, [&](std::size_t f) {
            switch (f) {
                case 0: return read_u32(r, m.format);
                case 1: return r.read_string(m.app_version);
                case 2: return r.read_string(m.source);
                case 3: return read_time_enc(r, m.time);
                case 4:
                    return read_array(r, [&] {
                        // The channel is added before it is read. If reading it fails, the
                        // half-filled entry goes away with the whole Meta, because only the error
                        // is returned.
                        m.channels.emplace_back();
                        return read_chan_meta(r, m.channels.back());
                    });
                case 5: return read_optional(r, m.laps, [&](LapConfig& v) { return read_lap_config(r, v); });
                case 6: return read_alias_configs(r, m.aliases);
                case 7: return read_optional(r, m.epoch_utc, [&](double& v) { return r.read_f64(v); });
                default: return read_optional(r, m.epoch_hint_utc, [&](double& v) { return r.read_f64(v); });
            }
        });
    });
    if (!st) return std::move(st).take_error();
    return m;
}

}  // namespace lum
