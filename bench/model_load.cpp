// Loading 3D environments against the raw cost of the same bytes.
// Splats: generated 2.5 M-splat PLYs (17 and 62 properties) and a .splat. Goal: a load within 2x
// of read_file_bytes + one 64-bit XOR pass over the file, in the same run; peak RSS growth within
// file + 40 B per kept splat + 64 MiB.
// OBJ: a generated 980 k-triangle grid with vt and vn. Goal: load_obj_mesh within 1x of
// tinyobjloader's ParseFromFile (triangulating) of the same file, when that library is there.
// Also reports decoding and downscaling a 16384 x 8192 PNG.
//
//   bench_model_load [DIR [splat|obj|png]]   (the generated files go to DIR, default a fresh
//   folder under /tmp; the second argument runs one group only)
#include <png.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "../tests/support/splat_writer.h"
#include "base/files.h"
#include "environment/mesh.h"
#include "environment/splat.h"
#include "environment/texture_image.h"
#include "process_memory.h"

#ifdef LUMORANT_HAVE_TINYOBJ
#include <tiny_obj_loader.h>
#endif

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using lum::bench::best_ms;
using lum::bench::peak_since_kb;
using lum::bench::reset_peak_kb;

// Being volatile, it forces the stores into it to happen, so the compiler cannot drop the XOR pass
// whose result nothing else uses.
volatile std::uint64_t g_sink;

// Reads the whole file and folds it into one 64-bit word, which touches the bytes at next to no
// computing cost. Up to seven bytes at the end that do not fill a word are left out. The read is
// inside the timed function, so it counts too.
double anchor_ms(const fs::path& path) {
    return best_ms(3, [&] {
        auto bytes = lum::read_file_bytes(path);
        std::uint64_t x = 0;
        const std::size_t words = bytes->size() / 8;
        for (std::size_t i = 0; i < words; ++i) {
            std::uint64_t w;
            // Copying through memcpy avoids reading the byte buffer through a pointer of another
            // type, which would break the aliasing rules.
            std::memcpy(&w, bytes->data() + 8 * i, 8);
            x ^= w;
        }
        g_sink = x;
    });
}

// Measures the anchor first, then the load, then the memory of one further load, and prints them
// against the goals. A failed load in the timed part aborts the program, so no ratio is printed
// for it.
void splat_case(const char* what, const fs::path& path) {
    const double file_mb = static_cast<double>(fs::file_size(path)) / 1e6;
    const double anchor = anchor_ms(path);
    std::size_t kept = 0;
    const double load = best_ms(3, [&] {
        auto m = lum::load_splat_scene(path, lum::kImportSplatCap);
        if (!m) std::abort();
        kept = m->positions.size();
    });
    // Memory gets a load of its own after the timed ones. The scene is already released when the
    // peak is read, which does no harm because a peak outlasts the release.
    const long base = reset_peak_kb();
    { auto m = lum::load_splat_scene(path, lum::kImportSplatCap); }
    const double peak_mb = static_cast<double>(peak_since_kb(base)) * 1024 / 1e6;
    // All in units of a million bytes, so the 64 MiB become 67.1. For an 80 MB file with 2 500 000
    // splats kept, the budget is 80 + 100 + 67.1 = 247.1 MB.
    const double budget_mb = file_mb + 40.0 * static_cast<double>(kept) / 1e6 + 64.0 * 1.048576;
    std::printf("%-16s %7.1f MB  read+xor %7.1f ms  load %7.1f ms  %.2fx (goal <= 2x)  peak RSS +%.0f MB (goal <= %.0f MB)\n", what,
                file_mb, anchor, load, load / anchor, peak_mb, budget_mb);
}

// A w x w grid of quads split into two triangles, with texture coordinates and normals.
void write_grid_obj(const fs::path& path, int w) {
    // Positions, texture coordinates and normals are written in the same row order, so one number
    // serves for all three in a face. The text is collected in memory and written in one go.
    std::string out;
    out.reserve(static_cast<std::size_t>(w + 1) * (w + 1) * 80);
    char line[160];
    for (int y = 0; y <= w; ++y)
        for (int x = 0; x <= w; ++x) {
            const double h = 0.3 * std::sin(x * 0.05) * std::cos(y * 0.07);
            // The snprintf argument is evaluated before append runs, so the line is filled by
            // then, and its return value is the length to copy without the closing zero.
            out.append(line, std::snprintf(line, sizeof line, "v %.6f %.6f %.6f\n", x * 0.1, h, y * 0.1));
        }
    for (int y = 0; y <= w; ++y)
        for (int x = 0; x <= w; ++x)
            out.append(line, std::snprintf(line, sizeof line, "vt %.6f %.6f\n", double(x) / w, double(y) / w));
    for (int y = 0; y <= w; ++y)
        for (int x = 0; x <= w; ++x) out.append(line, std::snprintf(line, sizeof line, "vn 0.000000 1.000000 0.000000\n"));
    for (int y = 0; y < w; ++y)
        for (int x = 0; x < w; ++x) {
            const int a = y * (w + 1) + x + 1, b = a + 1, c = a + w + 1, d = c + 1;
            out.append(line, std::snprintf(line, sizeof line, "f %d/%d/%d %d/%d/%d %d/%d/%d\nf %d/%d/%d %d/%d/%d %d/%d/%d\n", a, a, a, b, b,
                                           b, d, d, d, a, a, a, d, d, d, c, c, c));
        }
    if (!lum::write_file_atomic(path, out)) std::abort();
}

void png_case(const fs::path& dir) {
    const std::uint32_t w = 16384, h = 8192;
    std::vector<std::uint8_t> px(std::size_t{w} * h * 4);
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
            std::uint8_t* p = &px[(std::size_t{y} * w + x) * 4];
            // The shifts spread each ramp over the full byte: 16383 >> 6 and 8191 >> 5 are both
            // 255. The XOR in the third channel changes from pixel to pixel.
            p[0] = static_cast<std::uint8_t>(x >> 6);
            p[1] = static_cast<std::uint8_t>(y >> 5);
            p[2] = static_cast<std::uint8_t>((x ^ y) & 0xFF);
            p[3] = 255;
        }
    png_image img{};
    img.version = PNG_IMAGE_VERSION;
    img.width = w;
    img.height = h;
    img.format = PNG_FORMAT_RGBA;
    const fs::path path = dir / "atlas.png";
    if (!png_image_write_to_file(&img, path.c_str(), 0, px.data(), 0, nullptr)) std::abort();
    // Swapping with an empty vector gives the 512 MiB of pixels back before the decoder runs;
    // clear() would keep the capacity.
    std::vector<std::uint8_t>().swap(px);
    lum::MeshTexture decoded;
    const double decode = best_ms(1, [&] { decoded = *lum::decode_image_file(path); });
    lum::MeshTexture fitted;
    // Runs once only, because the decoded picture is moved into the call and a second round would
    // find it gone.
    const double resize = best_ms(1, [&] { fitted = lum::fit_texture(std::move(decoded)); });
    std::printf("PNG 16384x8192 %7.1f MB  decode %7.1f ms  downscale to %ux%u %7.1f ms\n",
                static_cast<double>(fs::file_size(path)) / 1e6, decode, fitted.width, fitted.height, resize);
}

}  // namespace

// Generates each missing input and measures the chosen groups. Files in a folder given by the
// caller stay there, and the splat and OBJ inputs are taken up again by the next run, so a changed
// generator shows only after the old file is deleted.
int main(int argc, char** argv) {
    fs::path dir;
    bool own = false;
    if (argc > 1) {
        dir = argv[1];
        fs::create_directories(dir);
    } else {
        // mkdtemp replaces the six X in place, so it needs a writable string that ends in them.
        std::string tmpl = (fs::temp_directory_path() / "lumorant-model-bench-XXXXXX").string();
        if (::mkdtemp(tmpl.data()) == nullptr) return 1;
        dir = tmpl;
        own = true;
    }
    const std::string only = argc > 2 ? argv[2] : "";
    // Without a second argument every group runs; a name that matches none runs nothing and still
    // returns 0.
    auto run = [&](const char* group) { return only.empty() || only == group; };
    const std::uint64_t n = 2'500'000;
    for (int props : {17, 62}) {
        if (!run("splat")) break;
        const fs::path path = dir / ("capture" + std::to_string(props) + ".ply");
        if (!fs::exists(path) && !lum::write_file_atomic(path, lum::test::synthetic_capture(n, props))) return 1;
        splat_case(props == 17 ? "PLY 17 props" : "PLY 62 props", path);
    }
    if (run("splat")) {
        const fs::path path = dir / "capture.splat";
        if (!fs::exists(path)) {
            std::vector<std::uint8_t> out;
            out.reserve(n * 32);
            for (std::uint64_t i = 0; i < n; ++i) {
                // Lays the splats out in rows of 1000: number 1 234 567 lands at x = 567, y =
                // 1234.
                const float pos[3] = {float(i % 1000), float(i / 1000), 0.5f}, sc[3] = {0.01f, 0.02f, 0.03f};
                const std::uint8_t rgba[4] = {std::uint8_t(i), std::uint8_t(i >> 8), 90, 200};
                // The first byte stays between 200 and 249, while the next two wrap around at 256.
                const std::uint8_t rot[4] = {std::uint8_t(200 + i % 50), std::uint8_t(i * 7), std::uint8_t(i * 13), 128};
                lum::test::append_dot_splat(out, pos, sc, rgba, rot);
            }
            if (!lum::write_file_atomic(path, out)) return 1;
        }
        splat_case(".splat", path);
    }
    if (run("obj")) {
        const fs::path path = dir / "grid.obj";
        if (!fs::exists(path)) write_grid_obj(path, 700);  // 980 000 triangles
        const double file_mb = static_cast<double>(fs::file_size(path)) / 1e6;
        std::size_t tris = 0;
        const double ours = best_ms(3, [&] {
            auto m = lum::load_obj_mesh(path);
            if (!m) std::abort();
            tris = m->indices.size() / 3;
        });
#ifdef LUMORANT_HAVE_TINYOBJ
        // Reader and configuration are made inside the timed function, so no repeat starts with an
        // already filled reader.
        const double theirs = best_ms(3, [&] {
            tinyobj::ObjReader reader;
            tinyobj::ObjReaderConfig config;
            config.triangulate = true;
            if (!reader.ParseFromFile(path.string(), config)) std::abort();
            g_sink = reader.GetShapes().size();
        });
        std::printf("OBJ grid       %7.1f MB  %zu triangles  load_obj_mesh %7.1f ms  tinyobjloader %7.1f ms  %.2fx (goal <= 1x)\n", file_mb,
                    tris, ours, theirs, ours / theirs);
#else
        std::printf("OBJ grid       %7.1f MB  %zu triangles  load_obj_mesh %7.1f ms  (tinyobjloader not installed)\n", file_mb, tris, ours);
#endif
    }
    if (run("png")) png_case(dir);
    if (own) fs::remove_all(dir);
    return 0;
}
