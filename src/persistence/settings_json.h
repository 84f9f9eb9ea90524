#pragma once
// JSON forms of the settings records (settings_types.h): one writer and one strict reader per
// record, and the written forms of the enumerated values.
//
// Use, writing (compact or pretty is the writer's style):
//   std::string out;
//   JsonWriter w(out);
//   w.begin_object();
//   w.key("laps");  write_lap_config(w, laps);
//   write_filter_field(w, "filter", channel.filter);
//   w.key("aliases"); write_alias_configs(w, aliases);
//   w.end_object();
// Use, reading (inside a read_record field callback, see json_reader.h):
//   case 3: return read_lap_config(r, meta.laps);
//   case 4: return read_filter(r, channel.filter);
//   case 5: return read_alias_configs(r, meta.aliases);
//
// Writers put every key of a record, in field order. A number that is not finite has no JSON form;
// so that a document always reads back, the writers never put null where a number is required:
// a field with a default gets that default, a variant whose payload is not finite gets its plain
// default (`Fixed` -> "AutoFull", `SharedFixed` -> "SharedAuto", `LowPass`/`MovingAverage` ->
// "None"), and an entry whose required number is not finite is left out (a `Custom` reference
// line, a calibration, an alias candidate, a manual lap cut, a trigger or a gate).
//
// Readers set the record to the values of absent keys, then read the object or array form by the
// reading rules of json_reader.h. They never check what a value means (a negative cutoff, an
// unsorted lap list, an unknown channel): the subsystems that use the values do.

#include <string_view>
#include <vector>

#include "persistence/json_reader.h"
#include "persistence/json_writer.h"
#include "persistence/settings_types.h"

namespace lum {

// ---- Enumerated values ----

std::string_view enum_name(Theme v);
std::string_view enum_name(Lang v);
std::string_view enum_name(LayoutMode v);
std::string_view enum_name(WindowKind v);
std::string_view enum_name(CursorMode v);
std::string_view enum_name(ValueMode v);
std::string_view enum_name(XyMode v);
std::string_view enum_name(XyMarker v);
std::string_view enum_name(TrendStat v);
std::string_view enum_name(PsdWindow v);
std::string_view enum_name(Edge v);
std::string_view enum_name(FusionMode v);

// The name as a JSON string, or the one-member object form {"Name": null}.
bool read_enum_value(JsonReader& r, Theme& out);
bool read_enum_value(JsonReader& r, Lang& out);
bool read_enum_value(JsonReader& r, LayoutMode& out);
bool read_enum_value(JsonReader& r, WindowKind& out);
bool read_enum_value(JsonReader& r, CursorMode& out);
bool read_enum_value(JsonReader& r, ValueMode& out);
bool read_enum_value(JsonReader& r, XyMode& out);
bool read_enum_value(JsonReader& r, XyMarker& out);
bool read_enum_value(JsonReader& r, TrendStat& out);
bool read_enum_value(JsonReader& r, PsdWindow& out);
bool read_enum_value(JsonReader& r, Edge& out);
bool read_enum_value(JsonReader& r, FusionMode& out);

template <class E>
void write_enum_value(JsonWriter& w, E v) {
    w.string(enum_name(v));
}

// "None", {"LowPass":{"cutoff_hz":N}} or {"MovingAverage":{"window_ms":N}}.
void write_filter(JsonWriter& w, const Filter& f);
// One member `key` holding a Filter: used by every record that holds one, and by the cvx metadata.
void write_filter_field(JsonWriter& w, std::string_view key, const Filter& f);
bool read_filter(JsonReader& r, Filter& out);

void write_y_layout(JsonWriter& w, const YLayout& v);
bool read_y_layout(JsonReader& r, YLayout& out);
void write_curve_y_mode(JsonWriter& w, const CurveYMode& v);
bool read_curve_y_mode(JsonReader& r, CurveYMode& out);
// A `Custom` line with a non-finite level has no written form: write_ref_lines leaves it out.
void write_ref_lines(JsonWriter& w, const std::vector<RefLine>& lines);
bool read_ref_line(JsonReader& r, RefLine& out);

// ---- Lap settings ----

void write_lap_config(JsonWriter& w, const LapConfig& v);
bool read_lap_config(JsonReader& r, LapConfig& out);
void write_trigger_config(JsonWriter& w, const TriggerConfig& v);
bool read_trigger_config(JsonReader& r, TriggerConfig& out);
void write_gate_config(JsonWriter& w, const GateConfig& v);
bool read_gate_config(JsonReader& r, GateConfig& out);

// ---- Aliases and glossary ----

void write_alias_candidate(JsonWriter& w, const AliasCandidate& v);
bool read_alias_candidate(JsonReader& r, AliasCandidate& out);
void write_alias_config(JsonWriter& w, const AliasConfig& v);
bool read_alias_config(JsonReader& r, AliasConfig& out);
// A JSON array of AliasConfig.
void write_alias_configs(JsonWriter& w, const std::vector<AliasConfig>& v);
bool read_alias_configs(JsonReader& r, std::vector<AliasConfig>& out);

void write_glossary_entry(JsonWriter& w, const GlossaryEntry& v);
bool read_glossary_entry(JsonReader& r, GlossaryEntry& out);
// A JSON array of GlossaryEntry (the glossary file).
void write_glossary(JsonWriter& w, const std::vector<GlossaryEntry>& v);
bool read_glossary(JsonReader& r, std::vector<GlossaryEntry>& out);

// ---- Per-channel entries ----

// A calibration whose scale or offset is not finite is left out by the layout writer.
void write_channel_cal_config(JsonWriter& w, const ChannelCalConfig& v);
bool read_channel_cal_config(JsonReader& r, ChannelCalConfig& out);
void write_channel_filter_config(JsonWriter& w, const ChannelFilterConfig& v);
bool read_channel_filter_config(JsonReader& r, ChannelFilterConfig& out);
void write_virtual_channel_config(JsonWriter& w, const VirtualChannelConfig& v);
bool read_virtual_channel_config(JsonReader& r, VirtualChannelConfig& out);

// ---- Fusion settings ----

// A `mult` that has no JSON form is written as `default_mult`.
void write_input_ref(JsonWriter& w, const InputRef& v, double default_mult);
bool read_input_ref(JsonReader& r, InputRef& out);
void write_mono_config(JsonWriter& w, const MonoConfig& v);
bool read_mono_config(JsonReader& r, MonoConfig& out);
void write_fusion_config(JsonWriter& w, const FusionConfig& v);
bool read_fusion_config(JsonReader& r, FusionConfig& out);

// ---- Windows, panels, documents ----

// Four 32-bit floats, or null (a rectangle with a non-finite coordinate is written as null).
void write_rect(JsonWriter& w, const std::optional<RectConfig>& rect);
bool read_rect(JsonReader& r, std::optional<RectConfig>& out);

void write_curve_config(JsonWriter& w, const CurveConfig& v);
bool read_curve_config(JsonReader& r, CurveConfig& out);
void write_window_config(JsonWriter& w, const WindowConfig& v);
bool read_window_config(JsonReader& r, WindowConfig& out);
void write_tab_config(JsonWriter& w, const TabConfig& v);
bool read_tab_config(JsonReader& r, TabConfig& out);
// `maptiler_key` is always written as "": the key lives in the system's protected storage.
void write_layout_config(JsonWriter& w, const LayoutConfig& v);
bool read_layout_config(JsonReader& r, LayoutConfig& out);
void write_prefs(JsonWriter& w, const Prefs& v);
bool read_prefs(JsonReader& r, Prefs& out);

}  // namespace lum
