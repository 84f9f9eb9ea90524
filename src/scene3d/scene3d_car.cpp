/*
 * Builds the car as polygons in its own frame, with x forward, y right, z down and the ground at z
 * = 0, so that heights are negative z. Body strips, lights, boxes and wheels are appended to one
 * list, and the last step scales and turns all of it at once. Each polygon goes through
 * fix_polygon_winding with a point inside its part, so corners may be listed in either direction;
 * without that, shade_polygon would drop the faces whose normals point inwards.
 */
#include "scene3d/scene3d_car.h"

#include <algorithm>
#include <cmath>

namespace lum {

namespace {

// One cross-section of the body at x: h is the height of its top edge, wb the half-width low down
// and wt the half-width at the top.
struct Station {
    double x, h, wb, wt;
};
// Ordered from nose to tail; each neighbouring pair bounds one strip, so eight stations give
// seven.
constexpr Station kStations[8] = {
    {2.05, 0.52, 0.82, 0.78}, {1.8, 0.7, 0.88, 0.84},  {0.95, 0.82, 0.9, 0.86}, {0.42, 1.32, 0.9, 0.7},
    {-0.62, 1.36, 0.9, 0.7},  {-1.3, 1.0, 0.9, 0.8},   {-1.88, 0.94, 0.86, 0.8}, {-2.05, 0.54, 0.82, 0.76},
};

constexpr Rgba kBody{216, 51, 48, 255};
constexpr Rgba kGlass{40, 51, 68, 255};
constexpr Rgba kHeadlight{242, 238, 210, 255};
constexpr Rgba kTailLight{142, 24, 24, 255};
constexpr Rgba kTrim{29, 32, 38, 255};
constexpr Rgba kTyre{21, 23, 27, 255};
constexpr Rgba kHub{156, 164, 174, 255};

struct Upper {
    Rgba color;
    float shininess;
};
// Entry i is the look of the top face between stations i and i + 1, so its length must stay one
// less than that of kStations.
constexpr Upper kUpper[7] = {{kBody, 0.55f},  {kBody, 0.55f}, {kGlass, 0.9f}, {kBody, 0.6f},
                             {kGlass, 0.85f}, {kBody, 0.55f}, {kBody, 0.5f}};

// A point inside the body, 0.72 m above the ground, from which the outward side of each body panel
// and light is judged.
constexpr Vec3 kBodyInner{-0.05, 0.0, -0.72};

}  // namespace

ScenePolygon fix_polygon_winding(std::vector<Vec3> vertices, const Vec3& inner, Rgba color, float shininess) {
    if (vertices.size() >= 3) {
        Vec3 c{0, 0, 0};
        for (const Vec3& v : vertices) c = c + v;
        c = (1.0 / double(vertices.size())) * c;
        const Vec3 n = cross(vertices[1] - vertices[0], vertices[2] - vertices[0]);
        // A negative product means the normal points towards `inner`. Reversing the corners of a
        // flat convex face flips the normal taken from its first three.
        if (dot(c - inner, n) < 0.0) std::reverse(vertices.begin(), vertices.end());
    }
    ScenePolygon p;
    p.vertices = std::move(vertices);
    p.color = color;
    p.shininess = shininess;
    p.lit = true;
    p.outline = false;
    return p;
}

std::vector<ScenePolygon> box_mesh(const Vec3& a, const Vec3& b, float shininess) {
    const double ax = a[0], ay = a[1], az = a[2], bx = b[0], by = b[1], bz = b[2];
    const Vec3 centre = 0.5 * (a + b);
    // The corner orders do not agree on a direction; the winding fix evens them out, so a and b
    // may be any two opposite corners.
    const std::vector<Vec3> faces[6] = {
        {{ax, ay, az}, {bx, ay, az}, {bx, by, az}, {ax, by, az}},
        {{ax, ay, bz}, {bx, ay, bz}, {bx, by, bz}, {ax, by, bz}},
        {{ax, ay, az}, {bx, ay, az}, {bx, ay, bz}, {ax, ay, bz}},
        {{ax, by, az}, {bx, by, az}, {bx, by, bz}, {ax, by, bz}},
        {{ax, ay, az}, {ax, by, az}, {ax, by, bz}, {ax, ay, bz}},
        {{bx, ay, az}, {bx, by, az}, {bx, by, bz}, {bx, ay, bz}},
    };
    std::vector<ScenePolygon> out;
    out.reserve(6);
    for (const std::vector<Vec3>& f : faces) out.push_back(fix_polygon_winding(f, centre, kTrim, shininess));
    return out;
}

std::vector<ScenePolygon> car_model_mesh(const std::array<double, 9>& axes) {
    std::vector<ScenePolygon> out;
    // The total is 27 faces for the strips, 2 ends, 4 lights, 30 for five boxes and 60 for four
    // wheels: 123.
    out.reserve(kCarPolygonCount);
    auto body = [&](std::vector<Vec3> v, Rgba c, float s) {
        out.push_back(fix_polygon_winding(std::move(v), kBodyInner, c, s));
    };
    auto boxes = [&](const Vec3& a, const Vec3& b, float s) {
        for (ScenePolygon& p : box_mesh(a, b, s)) out.push_back(std::move(p));
    };

    for (int i = 0; i < 7; ++i) {
        const Station& s0 = kStations[i];
        const Station& s1 = kStations[i + 1];
        body({{s0.x, -s0.wt, -s0.h}, {s0.x, s0.wt, -s0.h}, {s1.x, s1.wt, -s1.h}, {s1.x, -s1.wt, -s1.h}},
             kUpper[i].color, kUpper[i].shininess);
        for (double j : {-1.0, 1.0}) {
            // Where both stations are higher than 0.84 the side is split at 0.82 into a body panel
            // and glass above it, so the glass always has some height. The strip rising from 0.82
            // to 1.32 fails the test and stays one body panel.
            if (s0.h > 0.84 && s1.h > 0.84) {
                body({{s0.x, j * s0.wb, -0.16}, {s1.x, j * s1.wb, -0.16}, {s1.x, j * s1.wb, -0.82},
                      {s0.x, j * s0.wb, -0.82}},
                     kBody, 0.55f);
                body({{s0.x, j * s0.wb, -0.82}, {s1.x, j * s1.wb, -0.82}, {s1.x, j * s1.wt, -s1.h},
                      {s0.x, j * s0.wt, -s0.h}},
                     kGlass, 0.85f);
            } else {
                body({{s0.x, j * s0.wb, -0.16}, {s1.x, j * s1.wb, -0.16}, {s1.x, j * s1.wt, -s1.h},
                      {s0.x, j * s0.wt, -s0.h}},
                     kBody, 0.55f);
            }
        }
    }
    // The end panels close the loft and repeat the numbers of the first and last stations; change
    // them together.
    body({{2.05, -0.82, -0.16}, {2.05, 0.82, -0.16}, {2.05, 0.78, -0.52}, {2.05, -0.78, -0.52}}, kBody, 0.55f);
    body({{-2.05, -0.82, -0.16}, {-2.05, 0.82, -0.16}, {-2.05, 0.76, -0.54}, {-2.05, -0.76, -0.54}}, kBody, 0.5f);

    // The lights stand 1 cm beyond the end panels instead of sharing their plane.
    for (double j : {1.0, -1.0}) {
        body({{2.06, j * -0.62, -0.36}, {2.06, j * -0.3, -0.36}, {2.06, j * -0.3, -0.47}, {2.06, j * -0.62, -0.47}},
             kHeadlight, 0.9f);
        body({{-2.06, j * -0.66, -0.4}, {-2.06, j * -0.34, -0.4}, {-2.06, j * -0.34, -0.5}, {-2.06, j * -0.66, -0.5}},
             kTailLight, 0.7f);
    }

    for (double j : {-1.0, 1.0}) boxes({0.62, 0.9 * j - 0.05, -1.0}, {0.78, 0.9 * j + 0.05, -0.92}, 0.4f);
    boxes({-2.14, -0.82, -1.12}, {-1.92, 0.82, -1.05}, 0.5f);
    // The struts end at z = -1.05, the underside of the wing above.
    for (double j : {-1.0, 1.0}) boxes({-2.02, 0.62 * j - 0.03, -1.05}, {-1.94, 0.62 * j + 0.03, -0.94}, 0.3f);

    // Given before the final scaling: 1.3325 × 4 / 4.1 puts the axles 1.3 m from the middle.
    constexpr double kWheels[4][2] = {{1.3325, 0.8}, {1.3325, -0.8}, {-1.3325, 0.8}, {-1.3325, -0.8}};
    for (const auto& w : kWheels) {
        const double cx = w[0], cy = w[1];
        // Points away from the car's middle, so that on both sides `outer` is the visible face and
        // the hub lies 1.2 cm beyond it.
        const double s = cy > 0 ? 1.0 : -1.0;
        // The centre height equals the tyre radius, so the lowest corner (k = 3) touches z = 0.
        const Vec3 centre{cx, cy, -0.31};
        Vec3 outer[12], inner[12];
        std::vector<Vec3> hub;
        for (int k = 0; k < 12; ++k) {
            const double th = 30.0 * k * M_PI / 180.0;
            const double co = std::cos(th), si = std::sin(th);
            outer[k] = {cx + 0.31 * co, cy + 0.12 * s, -0.31 + 0.31 * si};
            inner[k] = {cx + 0.31 * co, cy - 0.12 * s, -0.31 + 0.31 * si};
            hub.push_back({cx + 0.1798 * co, cy + 0.132 * s, -0.31 + 0.1798 * si});
        }
        for (int k = 0; k < 12; ++k) {
            const int k1 = (k + 1) % 12;
            out.push_back(fix_polygon_winding({inner[k], inner[k1], outer[k1], outer[k]}, centre, kTyre, 0.15f));
        }
        out.push_back(fix_polygon_winding({outer, outer + 12}, centre, kTyre, 0.15f));
        out.push_back(fix_polygon_winding({inner, inner + 12}, centre, kTyre, 0.15f));
        out.push_back(fix_polygon_winding(std::move(hub), centre, kHub, 0.6f));
    }

    const Vec3 c0{axes[0], axes[1], axes[2]}, c1{axes[3], axes[4], axes[5]}, c2{axes[6], axes[7], axes[8]};
    for (ScenePolygon& p : out)
        for (Vec3& v : p.vertices) {
            // The 4.1 m between the end stations becomes 4 m and the widest 1.8 m becomes 1.9 m.
            // Positive scales and a rotation keep the winding fixed earlier; axes that mirror
            // would turn the faces inside out.
            const double X = v[0] * (4.0 / 4.1), Y = v[1] * (1.9 / 1.8), Z = v[2];
            v = X * c0 + Y * c1 + Z * c2;
        }
    return out;
}

}  // namespace lum
