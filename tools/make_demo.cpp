// make-demo OUT.csv [--truth TRUTH.csv]: writes the demo logger CSV, the same bytes on every run: a car doing eight laps
// of a closed circuit (about 8 minutes) from a standing start, logged at 100 Hz with GPS fixes
// at 10 Hz held between fixes. The motion comes from one speed profile along the track (grip,
// power and braking limits), so the channels agree: lateral acceleration = speed² × curvature,
// course = track heading, yaw rate = speed × curvature, rpm = speed × gear ratio. The inertial and
// magnetic columns are in the fusion's default names and units (acc_* m/s² specific force and gyr_*
// °/s on forward/right/down axes, mag_* µT). TRUTH.csv gets the body attitude that the inertial
// columns were made from, row by row (truth_roll, truth_pitch, truth_yaw in degrees), to score the
// fusion against.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "base/cli_args.h"
#include "base/files.h"

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kG = 9.80665;
constexpr double kDs = 0.25;  // track grid step, m

// A piece of track whose curvature runs linearly from k0 to k1 (an arc when equal, a clothoid otherwise).
struct Piece {
    double length;
    double k0;
    double k1;
};

struct Track {
    std::vector<double> x, y, heading, curvature;  // on the kDs grid, one lap
    double length = 0.0;
};

void straight(std::vector<Piece>& p, double len) { p.push_back({len, 0.0, 0.0}); }

// A corner turning by `deg` (positive to the left) on radius r, with clothoid entry and exit.
void corner(std::vector<Piece>& p, double deg, double r, double transition) {
    const double k = (deg > 0 ? 1.0 : -1.0) / r;
    const double arc = std::abs(deg) * kPi / 180.0 * r - transition;
    p.push_back({transition, 0.0, k});
    p.push_back({arc, k, k});
    p.push_back({transition, k, 0.0});
}

std::vector<Piece> layout(double s1, double s3) {
    std::vector<Piece> p;
    straight(p, s1);  // main straight, heading east
    corner(p, 90, 55, 25);
    straight(p, s3);
    corner(p, -40, 130, 30);
    corner(p, 70, 85, 25);
    straight(p, 260);
    corner(p, 110, 38, 20);
    straight(p, 330);
    corner(p, -30, 160, 30);
    corner(p, 60, 105, 25);
    straight(p, 210);
    corner(p, 100, 65, 25);
    return p;
}

Track integrate(const std::vector<Piece>& pieces) {
    Track t;
    double x = 0, y = 0, h = 0;
    for (const auto& pc : pieces) {
        const int n = static_cast<int>(std::lround(pc.length / kDs));
        const double ds = pc.length / n;
        for (int i = 0; i < n; ++i) {
            const double u0 = static_cast<double>(i) / n, u1 = static_cast<double>(i + 1) / n;
            const double k0 = pc.k0 + (pc.k1 - pc.k0) * u0, k1 = pc.k0 + (pc.k1 - pc.k0) * u1;
            t.x.push_back(x);
            t.y.push_back(y);
            t.heading.push_back(h);
            t.curvature.push_back(k0);
            const double hm = h + 0.25 * (k0 + k1) * ds;  // heading at the middle of the step
            x += std::cos(hm) * ds;
            y += std::sin(hm) * ds;
            h += 0.5 * (k0 + k1) * ds;
            t.length += ds;
        }
    }
    // The closing error of the loop, used to size the two straights.
    t.x.push_back(x);
    t.y.push_back(y);
    return t;
}

// Main straight (east) and the straight after turn 1 (north) sized so that the loop closes.
Track build_track() {
    double s1 = 620, s3 = 200;
    for (int iter = 0; iter < 4; ++iter) {
        Track t = integrate(layout(s1, s3));
        s1 -= t.x.back();
        s3 -= t.y.back();
    }
    Track t = integrate(layout(s1, s3));
    t.x.pop_back();
    t.y.pop_back();
    return t;
}

// Deterministic noise in [-1, 1].
struct Noise {
    std::uint64_t state = 0x2545F4914F6CDD1Dull;
    double next() {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<double>(state >> 11) / 4503599627370496.0 - 1.0;
    }
};

void put_stamp(std::string& out, std::int64_t ms) {
    // Days since 1970 to the civil date.
    std::int64_t secs = ms / 1000, days = secs / 86400, sod = secs % 86400;
    std::int64_t z = days + 719468, era = z / 146097, doe = z - era * 146097;
    std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100), mp = (5 * doy + 2) / 153;
    std::int64_t d = doy - (153 * mp + 2) / 5 + 1, m = mp < 10 ? mp + 3 : mp - 9, y = yoe + era * 400 + (m <= 2);
    fmt::format_to(std::back_inserter(out), "{:04}-{:02}-{:02} {:02}:{:02}:{:02}.{:03}", y, m, d, sod / 3600,
                   sod / 60 % 60, sod % 60, ms % 1000);
}

// Where the car is at time t on the grid of the speed profile; `j` is the grid index at or before t,
// advanced from one call to the next.
struct Place {
    std::size_t g0, g1;  // grid points of this lap around t
    double u;            // fraction of the way from g0 to g1
    double s_lap, speed, curvature, along, heading, phase;
};

Place place_at(const Track& track, const std::vector<double>& v, const std::vector<double>& tg, double t,
               std::size_t& j) {
    const std::size_t lap_n = track.curvature.size(), n = v.size();
    while (j + 2 < n && tg[j + 1] <= t) ++j;
    Place p;
    p.u = std::clamp((t - tg[j]) / std::max(tg[j + 1] - tg[j], 1e-9), 0.0, 1.0);
    p.g0 = j % lap_n;
    p.g1 = (j + 1) % lap_n;
    p.s_lap = (static_cast<double>(p.g0) + p.u) * kDs;
    p.speed = v[j] + (v[j + 1] - v[j]) * p.u;
    p.curvature = track.curvature[p.g0] + (track.curvature[p.g1] - track.curvature[p.g0]) * p.u;
    p.along = (v[j + 1] * v[j + 1] - v[j] * v[j]) / (2 * kDs);  // m/s²
    p.heading = track.heading[p.g0] + (track.curvature[p.g0]) * p.u * kDs;
    p.phase = 2 * kPi * p.s_lap / track.length;
    return p;
}

// The inertial and magnetic sensors of the car on its track, per logged row: specific force in m/s²
// and rates in °/s on forward/right/down axes, the field in µT. The body pitches with the road and
// squats or dives with the longitudinal acceleration, rolls out of the corners (both through a
// suspension lag), and has no sideslip: its heading is the GPS course.
struct Inertial {
    std::vector<double> acc[3], gyr[3], mag[3];
    std::vector<double> roll, pitch, yaw;  // radians, the body attitude they were made from
};

Inertial inertial_columns(const Track& track, const std::vector<double>& v, const std::vector<double>& tg,
                          std::size_t rows, double lat0_deg) {
    constexpr double kRollPerAcc = 0.2 * kPi / 180.0, kPitchPerAcc = 0.15 * kPi / 180.0;  // rad per m/s²
    constexpr double kSuspension = 0.15;                                                 // s
    constexpr double kOmega = 7.2921151467e-05;
    const double lat0 = lat0_deg * kPi / 180.0;
    const double field_n[3] = {22.0, 0.0, 42.0};  // µT north, east, down: 47 µT dipping 62°, no declination
    std::vector<double> roll(rows), pitch(rows), yaw(rows), yaw_rate(rows), fn[3];
    for (auto& f : fn) f.resize(rows);
    std::size_t j = 0;
    double roll_dyn = 0.0, pitch_dyn = 0.0;
    const double blend = 1.0 - std::exp(-0.01 / kSuspension);
    for (std::size_t r = 0; r < rows; ++r) {
        const Place p = place_at(track, v, tg, static_cast<double>(r) / 100.0, j);
        const double speed = p.speed, k = p.curvature, along = p.along, heading = p.heading, phase = p.phase;
        const double w = 2 * kPi / track.length;
        // The altitude profile's slope and curvature along the track.
        const double grade = w * (7.5 * std::cos(phase) + 5.0 * std::cos(2 * phase + 1.1));
        const double bend = w * w * (-7.5 * std::sin(phase) - 10.0 * std::sin(2 * phase + 1.1));
        const double lateral = speed * speed * k;  // to the left
        roll_dyn += (kRollPerAcc * lateral - roll_dyn) * blend;
        pitch_dyn += (kPitchPerAcc * along - pitch_dyn) * blend;
        roll[r] = roll_dyn;
        pitch[r] = std::atan(grade) + pitch_dyn;
        yaw[r] = kPi / 2 - heading;  // course, clockwise from north
        yaw_rate[r] = -speed * k;
        const double c = std::cos(yaw[r]), sn = std::sin(yaw[r]);
        const double up = along * grade + speed * speed * bend;
        fn[0][r] = along * c + lateral * sn;
        fn[1][r] = along * sn - lateral * c;
        fn[2][r] = -up - kG;
    }
    Inertial out;
    for (int i = 0; i < 3; ++i) {
        out.acc[i].resize(rows);
        out.gyr[i].resize(rows);
        out.mag[i].resize(rows);
    }
    for (std::size_t r = 0; r < rows; ++r) {
        const std::size_t a = r == 0 ? 0 : r - 1, b = std::min(rows - 1, r + 1);
        const double span = static_cast<double>(b - a) / 100.0;
        const double droll = (roll[b] - roll[a]) / span, dpitch = (pitch[b] - pitch[a]) / span, dyaw = yaw_rate[r];
        const double cr = std::cos(roll[r]), sr = std::sin(roll[r]), cp = std::cos(pitch[r]), sp = std::sin(pitch[r]),
                     cy = std::cos(yaw[r]), sy = std::sin(yaw[r]);
        // Body to NED, yaw then pitch then roll; a NED vector n is seen in the body as Cᵀ·n.
        const double C[9] = {cp * cy, sr * sp * cy - cr * sy, cr * sp * cy + sr * sy,
                             cp * sy, sr * sp * sy + cr * cy, cr * sp * sy - sr * cy,
                             -sp,     sr * cp,                cr * cp};
        auto body = [&](const double* nv, int i) { return C[i] * nv[0] + C[3 + i] * nv[1] + C[6 + i] * nv[2]; };
        const double f[3] = {fn[0][r], fn[1][r], fn[2][r]};
        const double earth[3] = {kOmega * std::cos(lat0), 0.0, -kOmega * std::sin(lat0)};
        const double rate[3] = {droll - dyaw * sp, dpitch * cr + dyaw * sr * cp, -dpitch * sr + dyaw * cr * cp};
        for (int i = 0; i < 3; ++i) {
            out.acc[i][r] = body(f, i);
            out.gyr[i][r] = (rate[i] + body(earth, i)) * 180.0 / kPi;
            out.mag[i][r] = body(field_n, i);
        }
    }
    out.roll = std::move(roll);
    out.pitch = std::move(pitch);
    out.yaw = std::move(yaw);
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    constexpr char kUsage[] = "usage: make-demo OUT.csv [--truth TRUTH.csv]\n";
    constexpr lum::CliOption kOptions[] = {{"--truth", true}};
    lum::set_current_lang(lum::Lang::En);  // as the other tools, whose texts are English
    if (const auto code = lum::answer_cli_check(lum::check_cli_args(argc, argv, kOptions), "make-demo", kUsage))
        return *code;
    const bool truth = argc == 4 && std::string(argv[2]) == "--truth";
    if (argc != 2 && !truth) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    const Track track = build_track();
    const std::size_t lap_n = track.curvature.size();
    const int laps = 8;
    const std::size_t n = lap_n * laps + 1;

    // Car: 1 150 kg, 190 kW, grip 1.3 g lateral, 1.25 g braking, 0.75 g traction, drag 0.5·ρ·CdA = 0.42.
    const double mass = 1150, power = 190e3, drag = 0.42, v_top = 72.0;
    std::vector<double> vmax(n), v(n);
    for (std::size_t i = 0; i < n; ++i) {
        const double lap_grip = 1.3 * (1.0 - 0.015 * std::cos(static_cast<double>(i / lap_n) * 2.1));
        const double k = std::abs(track.curvature[i % lap_n]);
        vmax[i] = k > 1e-9 ? std::min(v_top, std::sqrt(lap_grip * kG / k)) : v_top;
    }
    vmax[0] = 0.0;      // standing start
    vmax[n - 1] = 0.0;  // stopped past the line after the last lap
    auto lateral_share = [&](std::size_t i, double speed) {
        const double ay = speed * speed * std::abs(track.curvature[i % lap_n]) / (1.3 * kG);
        return std::sqrt(std::max(0.0, 1.0 - std::min(1.0, ay * ay)));
    };
    v[0] = 0.0;
    for (std::size_t i = 0; i + 1 < n; ++i) {
        const double speed = std::max(v[i], 1.0);
        const double a = std::min(0.75 * kG * lateral_share(i, v[i]), power / (mass * speed)) - drag * v[i] * v[i] / mass;
        v[i + 1] = std::min(vmax[i + 1], std::sqrt(std::max(0.0, v[i] * v[i] + 2 * a * kDs)));
    }
    for (std::size_t i = n - 1; i > 0; --i) {
        const double a = 1.25 * kG * lateral_share(i, v[i]) + drag * v[i] * v[i] / mass;
        v[i - 1] = std::min(v[i - 1], std::sqrt(v[i] * v[i] + 2 * a * kDs));
    }
    // Time at each grid point.
    std::vector<double> tg(n, 0.0);
    for (std::size_t i = 1; i < n; ++i) tg[i] = tg[i - 1] + 2 * kDs / std::max(v[i - 1] + v[i], 1e-3);

    // 2024-05-18 14:00:00 UTC, near a real-looking circuit site.
    const std::int64_t start_ms = 1716040800LL * 1000;
    const double lat0 = 46.8641, lng0 = 3.1637, earth = 6371000.0;
    const double m_per_deg_lat = earth * kPi / 180.0, m_per_deg_lng = m_per_deg_lat * std::cos(lat0 * kPi / 180.0);
    const double ratios[] = {3.15, 2.18, 1.65, 1.30, 1.06, 0.88};
    const double final_drive = 3.9, wheel = 0.315, wheelbase = 2.55, steer_ratio = 13.5;

    std::string out =
        "time,gps_lat,gps_lng,gps_alt,gps_speed_kmh,gps_course,gps_valid,acc_x,acc_y,acc_z,gyr_x,gyr_y,gyr_z,mag_x,"
        "mag_y,mag_z,rpm,throttle,brake,gear,steering,water_temp,oil_temp,intake_temp\n";
    out.reserve(out.size() + static_cast<std::size_t>(tg.back() * 100 + 2) * 150);
    Noise noise;
    std::size_t j = 0;  // grid index at or before the sample's time
    int gear = 1;
    double water = 72.0, oil = 78.0, intake = 31.0;
    double fix_lat = 0, fix_lng = 0, fix_alt = 0, fix_speed = 0, fix_course = 0;
    double drift_x = 0, drift_y = 0, drift_z = 0;  // GPS error wanders slowly, it does not jump between fixes
    const std::int64_t rows = static_cast<std::int64_t>(std::floor(tg.back() * 100)) + 1;
    const Inertial imu = inertial_columns(track, v, tg, static_cast<std::size_t>(rows), lat0);
    // The sensors' own noise and constant biases, drawn apart so that the other channels keep their values.
    Noise sensor;
    sensor.state = 0x9E3779B97F4A7C15ull;
    const double acc_bias[3] = {0.03, -0.02, 0.025}, gyr_bias[3] = {0.05, -0.03, 0.04};  // m/s², °/s
    for (std::int64_t r = 0; r < rows; ++r) {
        const Place p = place_at(track, v, tg, static_cast<double>(r) / 100.0, j);
        const std::size_t g0 = p.g0, g1 = p.g1;
        const double u = p.u, speed = p.speed, k = p.curvature, along = p.along, heading = p.heading, phase = p.phase;
        const double x = track.x[g0] + (track.x[g1] - track.x[g0]) * u;
        const double y = track.y[g0] + (track.y[g1] - track.y[g0]) * u;
        const double alt = 192.0 + 7.5 * std::sin(phase) + 2.5 * std::sin(2 * phase + 1.1);

        if (r % 10 == 0) {  // a new GPS fix
            drift_x = 0.995 * drift_x + 0.03 * noise.next();
            drift_y = 0.995 * drift_y + 0.03 * noise.next();
            drift_z = 0.99 * drift_z + 0.08 * noise.next();
            fix_lat = lat0 + (y + drift_y) / m_per_deg_lat;
            fix_lng = lng0 + (x + drift_x) / m_per_deg_lng;
            fix_alt = alt + drift_z;
            fix_speed = speed * 3.6 + 0.15 * noise.next();
            double course = 90.0 - heading * 180.0 / kPi;
            fix_course = std::fmod(std::fmod(course, 360.0) + 360.0, 360.0);
        }

        const double wheel_rpm = speed / wheel * 60.0 / (2 * kPi) * final_drive;
        if (gear < 6 && wheel_rpm * ratios[gear - 1] > 7300) ++gear;
        if (gear > 1 && wheel_rpm * ratios[gear - 1] < 3400) --gear;
        const double rpm = std::max(1050.0, wheel_rpm * ratios[gear - 1]) + 15 * noise.next();

        const double resist = drag * speed * speed / mass;
        const double drive_max = std::min(0.75 * kG, power / (mass * std::max(speed, 1.0)));
        double throttle = 0, brake = 0;
        if (along + resist >= 0) {
            throttle = std::clamp(100.0 * (along + resist) / drive_max, 0.0, 100.0);
        } else {
            brake = std::clamp(100.0 * (-along - resist) / (1.25 * kG), 0.0, 100.0);
        }
        if (speed < 0.05 && r < 100) throttle = 0;

        // Vibration on the accelerometer and noise on the yaw rate, drawn in the order the other
        // channels' noise expects.
        double acc[3], gyr[3], mag[3];
        acc[0] = 0.15 * noise.next();
        acc[1] = 0.15 * noise.next();
        acc[2] = 0.2 * noise.next();
        gyr[2] = 0.2 * noise.next();
        gyr[0] = 0.2 * sensor.next();
        gyr[1] = 0.2 * sensor.next();
        const std::size_t row = static_cast<std::size_t>(r);
        for (int i = 0; i < 3; ++i) {
            acc[i] += imu.acc[i][row] + acc_bias[i];
            gyr[i] += imu.gyr[i][row] + gyr_bias[i];
            mag[i] = imu.mag[i][row] + 0.5 * sensor.next();
        }
        const double steering = std::atan(wheelbase * k) * steer_ratio * 180.0 / kPi + 0.3 * noise.next();

        // Warm-up towards running temperatures, faster under load.
        const double load = throttle / 100.0;
        water += (86.0 + 4.0 * load - water) * 0.01 / 90.0;
        oil += (102.0 + 8.0 * load - oil) * 0.01 / 160.0;
        intake += (27.0 + 9.0 * (1.0 - speed / v_top) - intake) * 0.01 / 20.0;

        put_stamp(out, start_ms + r * 10);
        fmt::format_to(std::back_inserter(out),
                       ",{:.7f},{:.7f},{:.1f},{:.2f},{:.1f},1,{:.3f},{:.3f},{:.3f},{:.3f},{:.3f},{:.3f},{:.2f},{:.2f},"
                       "{:.2f},{:.0f},{:.1f},{:.1f},{},{:.1f},{:.1f},{:.1f},{:.1f}\n",
                       fix_lat, fix_lng, fix_alt, fix_speed, fix_course, acc[0], acc[1], acc[2], gyr[0], gyr[1],
                       gyr[2], mag[0], mag[1], mag[2], rpm, throttle, brake, gear, steering, water, oil, intake);
    }
    auto st = lum::write_file_atomic(argv[1], out);
    if (st.ok() && truth) {
        std::string tr = "time,truth_roll,truth_pitch,truth_yaw\n";
        constexpr double kToDeg = 180.0 / kPi;
        for (std::int64_t r = 0; r < rows; ++r) {
            const std::size_t row = static_cast<std::size_t>(r);
            const double yaw = std::fmod(std::fmod(imu.yaw[row] * kToDeg, 360.0) + 360.0, 360.0);
            put_stamp(tr, start_ms + r * 10);
            fmt::format_to(std::back_inserter(tr), ",{:.4f},{:.4f},{:.4f}\n", imu.roll[row] * kToDeg,
                           imu.pitch[row] * kToDeg, yaw);
        }
        st = lum::write_file_atomic(argv[3], tr);
    }
    if (!st.ok()) {
        std::fprintf(stderr, "make-demo: %s\n", st.error().c_str());
        return 1;
    }
    return 0;
}
