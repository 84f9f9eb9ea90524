#pragma once
// GNSS/INS fusion: default settings from channel names, the input series of a run, the navigation
// filter (21 error states, loosely coupled) and the orientation filter (attitude and gyro bias).
// Every filter reads the recording, changes nothing and returns the fused channels.

#include <optional>
#include <string_view>
#include <vector>

#include "model/data.h"
#include "persistence/settings_types.h"

namespace lum {

// Settings whose inputs name the standard channels, found by exact name.
FusionConfig fusion_defaults_from_channels(const Dataset& ds);

// The raw values of the input's channel (first of that exact name) times its coefficient.
std::optional<std::vector<double>> fusion_input_series(const InputRef& input, const Dataset& ds);
// The same, through `filter` over the shared axis when the series is exactly as long as it.
std::optional<std::vector<double>> fusion_prefilter_series(const Dataset& ds, const InputRef& input,
                                                           const Filter& filter);

// One input series: a channel's values times its coefficient, read in place (a run allocates no
// copy of its inputs), or values of its own when filtered or resampled.
class FusionSeries {
public:
    FusionSeries(const std::vector<double>& values, double mult)
        : data_(values.data()), size_(values.size()), mult_(mult) {}
    explicit FusionSeries(std::vector<double> owned)
        : owned_(std::move(owned)), data_(owned_.data()), size_(owned_.size()) {}
    FusionSeries(FusionSeries&& o) noexcept { *this = std::move(o); }
    FusionSeries& operator=(FusionSeries&& o) noexcept {
        const bool own = o.data_ == o.owned_.data();
        owned_ = std::move(o.owned_);
        data_ = own ? owned_.data() : o.data_;
        size_ = o.size_;
        mult_ = o.mult_;
        return *this;
    }
    std::size_t size() const { return size_; }
    double operator[](std::size_t k) const { return data_[k] * mult_; }

private:
    std::vector<double> owned_;
    const double* data_ = nullptr;
    std::size_t size_ = 0;
    double mult_ = 1.0;
};

// Every input of a run on the axis the filters walk. When an input channel has its own axis (the
// foreign readers), every series is resampled onto the acceleration channel's axis and the fused
// channels carry that axis; otherwise the shared axis is walked and `own_axis` is false.
struct FusionInputs {
    const std::vector<double>* shared_time = nullptr;
    std::vector<double> own_time;
    bool own_axis = false;
    const std::vector<double>& time() const { return own_axis ? own_time : *shared_time; }
    std::optional<FusionSeries> ax, ay, az, wx, wy, wz, mx, my, mz;
    std::optional<FusionSeries> lat, lon, alt, speed, course, valid;
    // Per sample of the walked axis, 1 where a new GNSS fix arrives: a logger holds the last fix's
    // cells between fixes, so a fix is a change of any GNSS value or of the validity (a speed on an
    // axis of its own, resampled linearly, changes at every sample between its own).
    std::vector<unsigned char> gnss_fix;
};
FusionInputs fusion_inputs(const Dataset& ds, const FusionConfig& config);

// Nine channels: fused_lat, fused_lon, fused_alt, fused_vn, fused_ve, fused_vd, fused_roll,
// fused_pitch, fused_yaw; empty when fewer than two samples, no position mapping or no fix.
std::vector<Channel> run_navigation_filter(const Dataset& ds, const FusionConfig& config);
// fused_roll, fused_pitch, fused_yaw; empty with fewer than two samples.
std::vector<Channel> run_orientation_filter(const Dataset& ds, const FusionConfig& config, bool use_magnetometer);
// The single-antenna filter with its smoother (fusion_mono.cpp): fourteen channels, or none.
std::vector<Channel> mono_rts_run(const Dataset& ds, const FusionConfig& config);
// The filter of `config.mode`.
std::vector<Channel> run_fusion(const Dataset& ds, const FusionConfig& config);

// Whether a channel of this name is one that some fusion mode produces.
bool is_fusion_output(std::string_view name);

// dst = a·b for 21×21 column-major matrices, column by column; dst may be an operand.
void mat21_mul(double* dst, const double* a, const double* b);
// dst = a·b for 6×6 row-major matrices; dst may be an operand.
void mat6_mul(double* dst, const double* a, const double* b);

// Euler angles in degrees (roll, pitch, yaw in [0, 360)) of the body-to-NED quaternion (w, x, y, z);
// all NaN when the quaternion is not finite.
struct EulerDeg {
    double roll, pitch, yaw;
};
EulerDeg euler_from_quat(double w, double x, double y, double z);

// A heading innovation brought into [−π, π] by a remainder (a corrupt huge value cannot loop).
double wrap_angle(double d);

// Tilt-compensated magnetometer heading in radians (north 0, clockwise positive) of the body
// field m (FRD) at roll and pitch in radians.
double magnetometer_heading(double mx, double my, double mz, double roll, double pitch);

}  // namespace lum
