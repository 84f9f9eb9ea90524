#pragma once
// WGS84 and GPS values shared by the GNSS code.

namespace lum::gnss {

inline constexpr double kWgs84A = 6378137.0;
// The sphere of the map tiles and of the 3D scene's local offsets: radius a.
inline constexpr double kEarthRadius = kWgs84A;
inline constexpr double kWgs84E2 = 0.0066943799901413165;
inline constexpr double kWgs84OneMinusE2 = 0.9933056200098587;
inline constexpr double kWgs84B1E2 = 6335439.3272928195;  // a (1 − e²)
inline constexpr double kEarthRotation = 7.2921151467e-5;  // rad/s
inline constexpr double kDegToRad = 0.017453292519943295;
inline constexpr double kRadToDeg = 57.29577951308232;
inline constexpr double kSpeedOfLight = 299792458.0;
inline constexpr double kGpsGm = 3.986005e14;
// GPS week 0 second 0 on the 1970-based count, and one week.
inline constexpr double kGpsEpoch = 315964800.0;
inline constexpr double kGpsWeek = 604800.0;
// GPS time runs ahead of UTC by this fixed offset here (no leap-second table).
inline constexpr double kGpsMinusUtc = 18.0;

}  // namespace lum::gnss
