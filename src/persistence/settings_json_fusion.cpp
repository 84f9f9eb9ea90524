// JSON forms of the fusion settings.

#include <cmath>

#include "persistence/settings_json.h"
#include "persistence/settings_json_internal.h"

namespace lum {

using settings_detail::f64_or;

namespace {

// Reads and writes the fusion settings as JSON records driven by key tables. A key's position in
// its table is its identity: the writers loop over the positions, the readers get the position
// from read_record, and both use the same helpers to map it to a member. Positions without a
// helper entry are handled by explicit cases, so table, helpers, cases and required mask must
// change together. Numbers that are not finite are written as the member's default.
constexpr std::string_view kInputKeys[] = {"channel", "mult"};
// The order matters: mono_number lists its members in the same sequence, and positions 15 and 20
// are named directly in the reader and writer.
constexpr std::string_view kMonoKeys[] = {
    "sigma_acc",     "sigma_gyro",     "sigma_acc_bias",     "sigma_gyro_bias", "sigma_pos_h",
    "sigma_pos_v",   "sigma_vel_h",    "sigma_vel_v",        "sigma_nhc_lat",   "sigma_nhc_vert",
    "sigma_zupt",    "nhc_lat_accel_gate", "nhc_lat_inflate", "gate_chi2",      "zupt_speed",
    "straight_recal", "straight_lat_gate", "straight_speed", "sigma_straight_yaw_deg", "sigma_straight_roll_deg",
    "roll_gyro_only"};
static_assert(std::size(kMonoKeys) == 21);
// The mask 0 makes every key optional; a missing one keeps its MonoConfig default.
constexpr RecordShape kMonoShape{"struct MonoConfig", kMonoKeys, 0};

// Inserting a key anywhere but at the end shifts the positions used by kFusionRequired,
// fusion_input, fusion_number and the switches below.
constexpr std::string_view kFusionKeys[] = {
    "mode",           "ax",          "ay",           "az",             "wx",            "wy",
    "wz",             "mx",          "my",           "mz",             "gps_lat",       "gps_lon",
    "gps_alt",        "gps_speed",   "gps_course",   "lever",          "gyro_noise",    "accel_noise",
    "gyro_bias_std",  "gyro_bias_tau", "accel_bias_std", "accel_bias_tau", "scale_std", "scale_tau",
    "gnss_horiz_std", "gnss_vert_std", "gps_exact",  "gnss_vel_std",   "init_speed_gate", "comp_kinematic",
    "accel_gate",     "accel_filter", "gyro_filter", "mono"};
static_assert(std::size(kFusionKeys) == 34);
// ax..gps_course (1-6, 10-14), lever and the ten noise keys (15-25), init_speed_gate (28).
constexpr std::uint64_t kFusionRequired = 0b1111110 | (0b11111ull << 10) | (0x7FFull << 15) | (1ull << 28);
constexpr RecordShape kFusionShape{"struct FusionConfig", kFusionKeys, kFusionRequired};

// The double members of MonoConfig in key order (the two switches are 15 and 20).
double* mono_number(MonoConfig& m, std::size_t i) {
    double* const fields[] = {&m.sigma_acc,     &m.sigma_gyro,     &m.sigma_acc_bias, &m.sigma_gyro_bias,
                              &m.sigma_pos_h,   &m.sigma_pos_v,    &m.sigma_vel_h,    &m.sigma_vel_v,
                              &m.sigma_nhc_lat, &m.sigma_nhc_vert, &m.sigma_zupt,     &m.nhc_lat_accel_gate,
                              &m.nhc_lat_inflate, &m.gate_chi2,    &m.zupt_speed,     nullptr,
                              &m.straight_lat_gate, &m.straight_speed, &m.sigma_straight_yaw_deg,
                              &m.sigma_straight_roll_deg, nullptr};
    return fields[i];
}

// Null means the key is not an input. The inputs are positions 1 to 14; position 0 is the mode.
InputRef* fusion_input(FusionConfig& f, std::size_t i) {
    InputRef* const inputs[] = {nullptr, &f.ax, &f.ay, &f.az, &f.wx, &f.wy, &f.wz, &f.mx,
                                &f.my,   &f.mz, &f.gps_lat, &f.gps_lon, &f.gps_alt, &f.gps_speed, &f.gps_course};
    return i < std::size(inputs) ? inputs[i] : nullptr;
}

// Null means the key is not a plain number. The gaps at 26 and 29 are booleans.
double* fusion_number(FusionConfig& f, std::size_t i) {
    switch (i) {
        case 16: return &f.gyro_noise;
        case 17: return &f.accel_noise;
        case 18: return &f.gyro_bias_std;
        case 19: return &f.gyro_bias_tau;
        case 20: return &f.accel_bias_std;
        case 21: return &f.accel_bias_tau;
        case 22: return &f.scale_std;
        case 23: return &f.scale_tau;
        case 24: return &f.gnss_horiz_std;
        case 25: return &f.gnss_vert_std;
        case 27: return &f.gnss_vel_std;
        case 28: return &f.init_speed_gate;
        case 30: return &f.accel_gate;
        default: return nullptr;
    }
}

}  // namespace

// The channel key is written even when no channel is set, as null, which read_input_ref turns back
// into an empty optional.
void write_input_ref(JsonWriter& w, const InputRef& v, double default_mult) {
    w.begin_object();
    w.key("channel");
    if (v.channel) {
        w.string(*v.channel);
    } else {
        w.null();
    }
    w.key("mult");
    f64_or(w, v.mult, default_mult);
    w.end_object();
}

bool read_input_ref(JsonReader& r, InputRef& out) {
    // In the array form the channel has no default: both elements are needed.
    const bool array_form = r.peek() == JsonReader::Kind::Array;
    // In the object form only mult is required (0b10), so {"mult": 1.0} is an input without a
    // channel.
    const RecordShape shape{"struct InputRef", kInputKeys, array_form ? 0b11u : 0b10u};
    out = InputRef{std::nullopt, 0.0};
    return read_record(r, shape, [&](std::size_t i) {
        if (i == 0) return read_optional(r, out.channel, [&](std::string& s) { return r.read_string(s); });
        return r.read_f64(out.mult);
    });
}

void write_mono_config(JsonWriter& w, const MonoConfig& v) {
    // A copy is needed because mono_number takes a non-const reference; the defaults supply the
    // fallback for the same position.
    MonoConfig value = v;
    MonoConfig defaults;
    w.begin_object();
    for (std::size_t i = 0; i < std::size(kMonoKeys); ++i) {
        w.key(kMonoKeys[i]);
        if (i == 15) {
            w.boolean(v.straight_recal);
        } else if (i == 20) {
            w.boolean(v.roll_gyro_only);
        } else {
            f64_or(w, *mono_number(value, i), *mono_number(defaults, i));
        }
    }
    w.end_object();
}

bool read_mono_config(JsonReader& r, MonoConfig& out) {
    out = MonoConfig{};
    return read_record(r, kMonoShape, [&](std::size_t i) {
        if (i == 15) return r.read_bool(out.straight_recal);
        if (i == 20) return r.read_bool(out.roll_gyro_only);
        return r.read_f64(*mono_number(out, i));
    });
}

void write_fusion_config(JsonWriter& w, const FusionConfig& v) {
    FusionConfig value = v;
    FusionConfig defaults;
    w.begin_object();
    for (std::size_t i = 0; i < std::size(kFusionKeys); ++i) {
        w.key(kFusionKeys[i]);
        // The two lookups are tried in turn, and what neither claims goes to the switch. The
        // lookup in defaults uses the same i, so it cannot be null here.
        if (const InputRef* in = fusion_input(value, i)) {
            write_input_ref(w, *in, fusion_input(defaults, i)->mult);
        } else if (double* num = fusion_number(value, i)) {
            f64_or(w, *num, *fusion_number(defaults, i));
        } else {
            switch (i) {
                case 0: write_enum_value(w, v.mode); break;
                case 15:
                    w.begin_array();
                    for (std::size_t k = 0; k < 3; ++k) f64_or(w, v.lever[k], defaults.lever[k]);
                    w.end_array();
                    break;
                case 26: w.boolean(v.gps_exact); break;
                case 29: w.boolean(v.comp_kinematic); break;
                case 31: write_filter(w, v.accel_filter); break;
                case 32: write_filter(w, v.gyro_filter); break;
                // Only position 33, mono, gets here. A key added to the table without its own case
                // would also be written as mono.
                default: write_mono_config(w, v.mono); break;
            }
        }
    }
    w.end_object();
}

// Starts from the defaults, so optional keys that are missing keep them. On failure out may be
// partly filled.
bool read_fusion_config(JsonReader& r, FusionConfig& out) {
    out = FusionConfig{};
    // An absent magnetometer input is no channel with coefficient 0.0.
    out.mx = out.my = out.mz = InputRef{std::nullopt, 0.0};
    return read_record(r, kFusionShape, [&](std::size_t i) {
        // Uses the same order of lookups as the writer, so each position reaches the member it was
        // written from.
        if (InputRef* in = fusion_input(out, i)) return read_input_ref(r, *in);
        if (double* num = fusion_number(out, i)) return r.read_f64(*num);
        switch (i) {
            case 0: return read_enum_value(r, out.mode);
            case 15:
                return read_fixed_array(r, 3, "an array of length 3",
                                        [&](std::size_t k) { return r.read_f64(out.lever[k]); });
            case 26: return r.read_bool(out.gps_exact);
            case 29: return r.read_bool(out.comp_kinematic);
            case 31: return read_filter(r, out.accel_filter);
            case 32: return read_filter(r, out.gyro_filter);
            default: return read_mono_config(r, out.mono);
        }
    });
}

}  // namespace lum
