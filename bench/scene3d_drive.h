#pragma once
// The long drive of the 3D scene benchmarks: 2 h at 100 Hz with the 10 Hz GPS fix held, 80 laps
// of 2.2 km, attitude at 50 Hz on its own axis.

#include <cmath>
#include <vector>

#include "model/data.h"

namespace lum::bench {

inline Dataset long_drive() {
    Dataset ds;
    ds.source = "/bench/scene3d.csv";
    const std::size_t n = 7200 * 100 + 1;
    Channel lat, lng, valid, speed;
    lat.name = "gps_lat";
    lng.name = "gps_lng";
    valid.name = "gps_valid";
    speed.name = "speed";
    ds.time.resize(n);
    lat.values.resize(n);
    lng.values.resize(n);
    valid.values.resize(n);
    speed.values.resize(n);
    const double radius = 2200.0 / (2 * M_PI), lap_s = 90.0;
    const double k = 6378137.0 * M_PI / 180.0;
    for (std::size_t i = 0; i < n; ++i) {
        const double t = 0.01 * double(i);
        ds.time[i] = t;
        const double held = std::floor(t * 10.0) / 10.0;  // the 10 Hz fix held until the next one
        const double a = 2 * M_PI * held / lap_s;
        lat.values[i] = 45.0 + radius * std::sin(a) / k;
        lng.values[i] = 7.0 + radius * (1 - std::cos(a)) / (k * std::cos(45.0 * M_PI / 180.0));
        valid.values[i] = 1.0;
        speed.values[i] = 88.0;
    }
    Channel yaw, pitch, roll;
    yaw.name = "fused_yaw";
    pitch.name = "fused_pitch";
    roll.name = "fused_roll";
    std::vector<double> t50;
    for (std::size_t i = 0; i <= 7200 * 50; ++i) {
        const double t = 0.02 * double(i);
        t50.push_back(t);
        yaw.values.push_back(std::fmod(90.0 - 360.0 * t / lap_s + 3600.0, 360.0));
        pitch.values.push_back(0.5 * std::sin(t));
        roll.values.push_back(2.0 * std::sin(0.3 * t));
    }
    yaw.time = pitch.time = roll.time = t50;
    ds.channels = {lat, lng, valid, speed, yaw, pitch, roll};
    return ds;
}

}  // namespace lum::bench
