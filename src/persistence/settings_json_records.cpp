// JSON forms of the small records: lap settings, aliases, glossary and per-channel entries.

#include <cmath>

#include "persistence/settings_json.h"
#include "persistence/settings_json_internal.h"

namespace lum {

using settings_detail::f64_or;

namespace {

// Turns each lap, alias, glossary and per-channel struct into a JSON object and back. A writer
// emits its keys in a fixed order. A reader resets its output to the struct's defaults, then gives
// `read_record` a shape and a callback; the callback gets a key's position in the shape's table
// and reads the value into the matching field. The key tables and the callbacks must therefore
// change together: swapping two names in a table would send values to the wrong fields. List
// readers replace the old contents and grow the vector one element at a time.
constexpr std::string_view kLapKeys[] = {"manual", "trigger", "gate", "min_lap_s"};
constexpr RecordShape kLapShape{"struct LapConfig", kLapKeys, 0};
constexpr std::string_view kTriggerKeys[] = {"channel", "threshold", "edge"};
constexpr RecordShape kTriggerShape{"struct TriggerConfig", kTriggerKeys, 0b011};
constexpr std::string_view kGateKeys[] = {"a", "b"};
constexpr RecordShape kGateShape{"struct GateConfig", kGateKeys, 0b11};
constexpr std::string_view kCandidateKeys[] = {"channel", "scale", "offset"};
constexpr RecordShape kCandidateShape{"struct AliasCandidate", kCandidateKeys, 0b001};
constexpr std::string_view kAliasKeys[] = {"target", "candidates"};
constexpr RecordShape kAliasShape{"struct AliasConfig", kAliasKeys, 0b01};
constexpr std::string_view kGlossaryKeys[] = {"channel", "description"};
constexpr RecordShape kGlossaryShape{"struct GlossaryEntry", kGlossaryKeys, 0b11};
constexpr std::string_view kCalKeys[] = {"channel", "scale", "offset", "unit"};
constexpr RecordShape kCalShape{"struct ChannelCalConfig", kCalKeys, 0b0111};
constexpr std::string_view kFilterCfgKeys[] = {"channel", "filter"};
constexpr RecordShape kFilterCfgShape{"struct ChannelFilterConfig", kFilterCfgKeys, 0b11};
constexpr std::string_view kVirtualKeys[] = {"channel", "formula"};
constexpr RecordShape kVirtualShape{"struct VirtualChannelConfig", kVirtualKeys, 0b11};

// Both coordinates must pass, because `write_lap_config` keeps or drops a gate as a whole.
bool finite_point(const std::array<double, 2>& p) { return std::isfinite(p[0]) && std::isfinite(p[1]); }

// The coordinates are told apart by position alone, so `read_point` must use the same order.
// Nothing is checked here; `write_lap_config` tests both gate points with `finite_point` first.
void write_point(JsonWriter& w, const std::array<double, 2>& p) {
    w.begin_array();
    w.f64(p[0]);
    w.f64(p[1]);
    w.end_array();
}

// The element position indexes `p` directly, so the size given here must match the array's two
// elements.
bool read_point(JsonReader& r, std::array<double, 2>& p) {
    return read_fixed_array(r, 2, "a tuple of size 2", [&](std::size_t i) { return r.read_f64(p[i]); });
}

}  // namespace

// ---- Lap settings ----

void write_trigger_config(JsonWriter& w, const TriggerConfig& v) {
    w.begin_object();
    w.field("channel", v.channel);
    w.field_f64("threshold", v.threshold);
    w.key("edge");
    write_enum_value(w, v.edge);
    w.end_object();
}

bool read_trigger_config(JsonReader& r, TriggerConfig& out) {
    // A field whose callback never runs keeps its default: without an `edge` key the trigger stays
    // on `Edge::Rising`, whatever `out` held before.
    out = TriggerConfig{};
    return read_record(r, kTriggerShape, [&](std::size_t i) {
        switch (i) {
            case 0: return r.read_string(out.channel);
            case 1: return r.read_f64(out.threshold);
            default: return read_enum_value(r, out.edge);
        }
    });
}

void write_gate_config(JsonWriter& w, const GateConfig& v) {
    w.begin_object();
    w.key("a");
    write_point(w, v.a);
    w.key("b");
    write_point(w, v.b);
    w.end_object();
}

bool read_gate_config(JsonReader& r, GateConfig& out) {
    out = GateConfig{};
    // Two keys, so any position other than 0 means `b`; a third key in `kGateKeys` would need a
    // real switch.
    return read_record(r, kGateShape, [&](std::size_t i) { return read_point(r, i == 0 ? out.a : out.b); });
}

// The four keys are written every time: a missing trigger or gate becomes null and no cut times
// become an empty array.
void write_lap_config(JsonWriter& w, const LapConfig& v) {
    w.begin_object();
    w.key("manual");
    w.begin_array();
    for (double t : v.manual) {
        // Cut times that are NaN or infinite are skipped, not replaced, so 10, NaN, 20 is stored
        // as 10, 20 and later entries move up.
        if (std::isfinite(t)) w.f64(t);
    }
    w.end_array();
    w.key("trigger");
    // The presence test comes first, since the threshold can't be read from an empty optional. A
    // trigger with a non-finite threshold is stored like no trigger at all.
    if (v.trigger && std::isfinite(v.trigger->threshold)) {
        write_trigger_config(w, *v.trigger);
    } else {
        w.null();
    }
    w.key("gate");
    // One non-finite value among the four coordinates turns the whole gate into null; half a
    // segment is never written.
    if (v.gate && finite_point(v.gate->a) && finite_point(v.gate->b)) {
        write_gate_config(w, *v.gate);
    } else {
        w.null();
    }
    w.key("min_lap_s");
    // The fallback comes from a default-constructed `LapConfig`, now 5.0, so it follows the struct
    // if that default changes.
    f64_or(w, v.min_lap_s, LapConfig{}.min_lap_s);
    w.end_object();
}

bool read_lap_config(JsonReader& r, LapConfig& out) {
    out = LapConfig{};
    return read_record(r, kLapShape, [&](std::size_t i) {
        switch (i) {
            case 0: return settings_detail::read_f64_array(r, out.manual);
            case 1:
                return read_optional(r, out.trigger, [&](TriggerConfig& t) { return read_trigger_config(r, t); });
            case 2: return read_optional(r, out.gate, [&](GateConfig& g) { return read_gate_config(r, g); });
            default: return r.read_f64(out.min_lap_s);
        }
    });
}

// ---- Aliases and glossary ----

void write_alias_candidate(JsonWriter& w, const AliasCandidate& v) {
    w.begin_object();
    w.field("channel", v.channel);
    w.field_f64("scale", v.scale);
    w.field_f64("offset", v.offset);
    w.end_object();
}

bool read_alias_candidate(JsonReader& r, AliasCandidate& out) {
    // The defaults are scale 1.0 and offset 0.0, so a candidate that names just its channel leaves
    // values unchanged.
    out = AliasCandidate{};
    return read_record(r, kCandidateShape, [&](std::size_t i) {
        switch (i) {
            case 0: return r.read_string(out.channel);
            case 1: return r.read_f64(out.scale);
            default: return r.read_f64(out.offset);
        }
    });
}

// An alias whose candidates are all left out is still written, with its target and an empty array.
void write_alias_config(JsonWriter& w, const AliasConfig& v) {
    w.begin_object();
    w.field("target", v.target);
    w.key("candidates");
    w.begin_array();
    for (const AliasCandidate& c : v.candidates) {
        // A candidate with a scale or offset that has no JSON form is left out.
        if (std::isfinite(c.scale) && std::isfinite(c.offset)) write_alias_candidate(w, c);
    }
    w.end_array();
    w.end_object();
}

bool read_alias_config(JsonReader& r, AliasConfig& out) {
    out = AliasConfig{};
    return read_record(r, kAliasShape, [&](std::size_t i) {
        if (i == 0) return r.read_string(out.target);
        // Emptied on each call, so a second run for the same key would replace the first list
        // instead of adding to it.
        out.candidates.clear();
        return read_array(r, [&] {
            // The element is added before it is read, so a failed read can leave a half-filled
            // candidate at the end; use `out` only when the result is true.
            out.candidates.emplace_back();
            return read_alias_candidate(r, out.candidates.back());
        });
    });
}

void write_alias_configs(JsonWriter& w, const std::vector<AliasConfig>& v) {
    w.begin_array();
    for (const AliasConfig& a : v) write_alias_config(w, a);
    w.end_array();
}

bool read_alias_configs(JsonReader& r, std::vector<AliasConfig>& out) {
    // The previous list is gone even when the read then fails. A caller that needs it should read
    // into a temporary.
    out.clear();
    return read_array(r, [&] {
        out.emplace_back();
        return read_alias_config(r, out.back());
    });
}

void write_glossary_entry(JsonWriter& w, const GlossaryEntry& v) {
    w.begin_object();
    w.field("channel", v.channel);
    w.field("description", v.description);
    w.end_object();
}

bool read_glossary_entry(JsonReader& r, GlossaryEntry& out) {
    out = GlossaryEntry{};
    // Both fields are strings, so one read with a chosen destination serves for the two keys.
    return read_record(r, kGlossaryShape,
                       [&](std::size_t i) { return r.read_string(i == 0 ? out.channel : out.description); });
}

void write_glossary(JsonWriter& w, const std::vector<GlossaryEntry>& v) {
    w.begin_array();
    for (const GlossaryEntry& e : v) write_glossary_entry(w, e);
    w.end_array();
}

bool read_glossary(JsonReader& r, std::vector<GlossaryEntry>& out) {
    out.clear();
    return read_array(r, [&] {
        out.emplace_back();
        return read_glossary_entry(r, out.back());
    });
}

// ---- Per-channel entries ----

void write_channel_cal_config(JsonWriter& w, const ChannelCalConfig& v) {
    w.begin_object();
    w.field("channel", v.channel);
    w.field_f64("scale", v.scale);
    w.field_f64("offset", v.offset);
    w.field("unit", v.unit);
    w.end_object();
}

bool read_channel_cal_config(JsonReader& r, ChannelCalConfig& out) {
    out = ChannelCalConfig{};
    return read_record(r, kCalShape, [&](std::size_t i) {
        switch (i) {
            case 0: return r.read_string(out.channel);
            case 1: return r.read_f64(out.scale);
            case 2: return r.read_f64(out.offset);
            default: return r.read_string(out.unit);
        }
    });
}

void write_channel_filter_config(JsonWriter& w, const ChannelFilterConfig& v) {
    w.begin_object();
    w.field("channel", v.channel);
    // The key is passed along with the value here, and must stay equal to the second name in
    // `kFilterCfgKeys`.
    write_filter_field(w, "filter", v.filter);
    w.end_object();
}

bool read_channel_filter_config(JsonReader& r, ChannelFilterConfig& out) {
    out = ChannelFilterConfig{};
    return read_record(r, kFilterCfgShape, [&](std::size_t i) {
        if (i == 0) return r.read_string(out.channel);
        return read_filter(r, out.filter);
    });
}

void write_virtual_channel_config(JsonWriter& w, const VirtualChannelConfig& v) {
    w.begin_object();
    w.field("channel", v.channel);
    w.field("formula", v.formula);
    w.end_object();
}

bool read_virtual_channel_config(JsonReader& r, VirtualChannelConfig& out) {
    out = VirtualChannelConfig{};
    // The formula is taken as plain text; it is not parsed here, so a true result says nothing
    // about whether it can be evaluated.
    return read_record(r, kVirtualShape,
                       [&](std::size_t i) { return r.read_string(i == 0 ? out.channel : out.formula); });
}

}  // namespace lum
