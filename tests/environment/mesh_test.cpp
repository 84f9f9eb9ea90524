#include "environment/mesh.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <optional>
#include <string>
#include <utility>

#include <cstdio>

#include <jpeglib.h>
#include <webp/encode.h>
#include <zlib.h>

#include "base/text.h"
#include "environment/obj_reader.h"
#include "support/lang_guard.h"
#include "support/scene_fixtures.h"
#include "support/temp_dir.h"

namespace lum {
namespace {

using test::LangGuard;

// The shared PNG fixture as the bytes the decoders take.
std::vector<std::uint8_t> png_vector(std::uint32_t w, std::uint32_t h, const std::vector<std::uint8_t>& rgba) {
    const std::string png = test::png_bytes(w, h, rgba);
    return {png.begin(), png.end()};
}

// A PNG signature and an IHDR chunk declaring w x h, with no pixel data.
std::vector<std::uint8_t> png_header_only(std::uint32_t w, std::uint32_t h) {
    std::vector<std::uint8_t> out = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
    auto be32 = [&](std::uint32_t v) {
        for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<std::uint8_t>(v >> s));
    };
    be32(w);
    be32(h);
    out.insert(out.end(), {8, 6, 0, 0, 0});
    be32(static_cast<std::uint32_t>(crc32(0, out.data() + 12, 17)));
    return out;
}

// A baseline JPEG of w x h RGB pixels.
std::vector<std::uint8_t> jpeg_image(std::uint32_t w, std::uint32_t h, const std::vector<std::uint8_t>& rgb) {
    jpeg_compress_struct c;
    jpeg_error_mgr err;
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    unsigned char* mem = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&c, &mem, &size);
    c.image_width = w;
    c.image_height = h;
    c.input_components = 3;
    c.in_color_space = JCS_RGB;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, 95, TRUE);
    jpeg_start_compress(&c, TRUE);
    while (c.next_scanline < c.image_height) {
        JSAMPROW p = const_cast<std::uint8_t*>(rgb.data()) + std::size_t{c.next_scanline} * w * 3;
        jpeg_write_scanlines(&c, &p, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    std::vector<std::uint8_t> out(mem, mem + size);
    std::free(mem);
    return out;
}

// An 8 x 8 JPEG of one colour.
std::vector<std::uint8_t> jpeg_bytes(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    std::vector<std::uint8_t> rgb;
    for (int i = 0; i < 64; ++i) rgb.insert(rgb.end(), {r, g, b});
    return jpeg_image(8, 8, rgb);
}

struct Obj {
    test::TempDir dir;
    std::filesystem::path write(std::string_view obj, std::string_view mtl = "") {
        if (!mtl.empty()) dir.write("m.mtl", mtl);
        return dir.write("model.obj", obj);
    }
};

const char* kCube =
    "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nv 0 0 1\nv 1 0 1\nv 1 1 1\nv 0 1 1\n"
    "f 1 4 3 2\nf 5 6 7 8\nf 1 2 6 5\nf 2 3 7 6\nf 3 4 8 7\nf 4 1 5 8\n";

TEST(ObjMesh, CubeOfQuadsGetsUnitNormalsFromItsFaces) {
    Obj o;
    auto m = load_obj_mesh(o.write(kCube));
    ASSERT_TRUE(m.ok()) << m.error();
    EXPECT_EQ(m->vertices.size(), 8u);
    EXPECT_EQ(m->indices.size(), 36u);
    ASSERT_EQ(m->submeshes.size(), 1u);
    EXPECT_EQ(m->submeshes[0].index_count, 36u);
    EXPECT_EQ(m->centre, (std::array<float, 3>{0.5f, 0.5f, 0.5f}));
    for (const auto& v : m->vertices) {
        // The three faces at a corner all face outwards, so every component of the sum does.
        const auto& n = v.normal;
        EXPECT_NEAR(n[0] * n[0] + n[1] * n[1] + n[2] * n[2], 1.0f, 1e-6);
        for (int i = 0; i < 3; ++i) EXPECT_GT(n[i] * (v.position[i] - 0.5f), 0.1f);
        EXPECT_EQ(v.uv, (std::array<float, 2>{0, 0}));
    }
}

TEST(ObjMesh, AttributesCountOnlyWhenEveryCornerNamesOne) {
    Obj o;
    // Corners 1/1/1 and 1/2/1 differ in their texture coordinate: two vertices.
    auto m = load_obj_mesh(o.write("v 0 0 0\nv 1 0 0\nv 0 1 0\nvt 0.25 0.75\nvt 0.5 1\nvn 0 0 2\n"
                                   "f 1/1/1 2/1/1 3/1/1\nf 1/2/1 3/1/1 2/1/1\n"));
    ASSERT_TRUE(m.ok()) << m.error();
    ASSERT_EQ(m->vertices.size(), 4u);
    EXPECT_EQ(m->vertices[0].uv, (std::array<float, 2>{0.25f, 0.25f}));  // t flipped
    EXPECT_EQ(m->vertices[3].uv, (std::array<float, 2>{0.5f, 0.0f}));
    EXPECT_EQ(m->vertices[0].normal, (std::array<float, 3>{0, 0, 2}));  // as read, not normalised
    EXPECT_EQ(m->indices, (std::vector<std::uint32_t>{0, 1, 2, 3, 2, 1}));

    // One corner without a normal or a texture coordinate: both are dropped for the object.
    auto partial = load_obj_mesh(o.write("v 0 0 0\nv 1 0 0\nv 0 1 0\nvt 0.25 0.75\nvn 0 0 -1\n"
                                         "f 1/1/1 2/1/1 3\n"));
    ASSERT_TRUE(partial.ok()) << partial.error();
    ASSERT_EQ(partial->vertices.size(), 3u);
    for (const auto& v : partial->vertices) {
        EXPECT_EQ(v.uv, (std::array<float, 2>{0, 0}));
        EXPECT_EQ(v.normal, (std::array<float, 3>{0, 0, 1}));  // computed from the face
    }
}

TEST(ObjMesh, CornerFormsRelativeAndForwardIndices) {
    Obj o;
    const char* forms[] = {
        "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n",
        "v 0 0 0\nv 1 0 0\nv 0 1 0\nf -3 -2 -1\n",
        "f 1 2 3\nv 0 0 0\nv 1 0 0\nv 0 1 0\n",  // checked against the file's totals
        "v 0 0 0\nv 1 0 0\nv 0 1 0\nvt 0 0\nf 1/1 2/1 3/1\n",
        "v 0 0 0\nv 1 0 0\nv 0 1 0\nvn 0 0 1\nf 1//1 2//1 3//1\n",
        "v 0 0 0\nv 1 0 0\nv 0 1 0\nvt 0 0\nvn 0 0 1\nf 1/1/1 2/-1/1 3/1/-1 # comment\n",
        "v 0 0 0 1 0.5 0.5 0.5\r\nv 1 0 0\r\nv 0 1 0\r\ns off\r\np 1\r\nl 1 2\r\nf 1 2\r\nf 1 2 3\r\n",
    };
    for (const char* text : forms) {
        auto m = load_obj_mesh(o.write(text));
        ASSERT_TRUE(m.ok()) << text << m.error();
        EXPECT_EQ(m->indices, (std::vector<std::uint32_t>{0, 1, 2})) << text;
        EXPECT_EQ(m->vertices[1].position, (std::array<float, 3>{1, 0, 0})) << text;
        EXPECT_EQ(m->vertices[2].normal, (std::array<float, 3>{0, 0, 1})) << text;
    }
}

// A polygon fans from its first corner, whatever its size; a face of fewer than three corners
// gives nothing and takes nothing from the faces around it.
TEST(ObjMesh, PolygonsFanFromTheirFirstCorner) {
    Obj o;
    std::string text;
    const std::uint32_t n = 20000;
    for (std::uint32_t i = 0; i < n; ++i) text += "v " + std::to_string(std::cos(i * 1e-4)) + " " + std::to_string(std::sin(i * 1e-4)) + " 0\n";
    text += "f 1 2 3 4 5\nf 2 3\nf";
    for (std::uint32_t i = n; i >= 1; --i) text += " " + std::to_string(i);
    text += "\nf 3 2 1\n";
    auto m = load_obj_mesh(o.write(text));
    ASSERT_TRUE(m.ok()) << m.error();
    ASSERT_EQ(m->indices.size(), 3u * (3 + (n - 2) + 1));
    EXPECT_EQ(std::vector<std::uint32_t>(m->indices.begin(), m->indices.begin() + 9), (std::vector<std::uint32_t>{0, 1, 2, 0, 2, 3, 0, 3, 4}));
    // The big polygon: vertices n..1 of the file, new ones from 5 on.
    const auto p = m->indices.begin() + 9;
    EXPECT_EQ(std::vector<std::uint32_t>(p, p + 6), (std::vector<std::uint32_t>{5, 6, 7, 5, 7, 8}));
    EXPECT_EQ(std::vector<std::uint32_t>(m->indices.end() - 6, m->indices.end()), (std::vector<std::uint32_t>{5, 1, 0, 2, 1, 0}));
    EXPECT_EQ(m->vertices.size(), std::size_t{n});
}

// A file is parsed as it is read, a piece at a time: lines cut at the pieces' ends, one line
// longer than a piece and a last line without its newline give what the whole text gives, and
// a fault far into the file is still found.
TEST(ObjMesh, FileReadInPiecesParsesAsItsWholeText) {
    std::string text = "mtllib none.mtl\r\n";
    const int n = 60000;
    for (int i = 0; i < n; ++i) {
        text += "v " + std::to_string(i % 1000) + ".25 " + std::to_string(i / 1000) + " 0.5  # position\r\n";
        text += "vt 0." + std::to_string(i % 97) + " 0.5\nvn 0 0 1\n";
    }
    for (int k = 0; k < 3; ++k) {
        text += "o part" + std::to_string(k) + "\n";
        for (int i = 1; i + 2 <= n; i += 3)
            text += "f " + std::to_string(i) + "/" + std::to_string(i) + "/1 " + std::to_string(i + 1) + "/" + std::to_string(i + 1) +
                    "/1 " + std::to_string(i + 2) + "/" + std::to_string(i + 2) + "/1\n";
    }
    text += "o polygon\nf";  // over a MiB on one line
    for (int round = 0; round < 3; ++round)
        for (int i = n; i >= 1; --i) text += " -" + std::to_string(i);
    text += "\nf 1 2 3";
    ASSERT_GT(text.size(), std::size_t{3} << 20);
    Obj o;
    auto whole = parse_obj(text, nullptr);
    auto read = read_obj_file(o.write(text));
    ASSERT_TRUE(whole.ok()) << whole.error();
    ASSERT_TRUE(read.ok()) << read.error();
    ASSERT_EQ(read->objects.size(), 4u);
    ASSERT_EQ(whole->objects.size(), 4u);
    for (std::size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        const ObjObject &a = read->objects[i], &b = whole->objects[i];
        EXPECT_EQ(a.name, b.name);
        EXPECT_EQ(a.positions, b.positions);
        EXPECT_EQ(a.normals, b.normals);
        EXPECT_EQ(a.texcoords, b.texcoords);
        EXPECT_EQ(a.indices, b.indices);
    }
    EXPECT_EQ(read->objects[3].indices.size(), 3u * (3 * n - 2 + 1));
    EXPECT_EQ(read->objects[0].texcoords[2 * 5], 0.5f);

    std::string faulty = text;
    faulty.insert(faulty.find("o polygon"), "vn 1 2\n");
    auto bad = read_obj_file(o.write(faulty));
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error(), "normal parse error");
}

// The piece reader grows its buffer to hold a whole line: a line past the cap is refused by its
// number (a file without line ends would otherwise be held whole), and the same line under a
// larger cap is read.
TEST(ObjMesh, LineLongerThanTheCapIsRefusedByItsNumber) {
    LangGuard en(Lang::En);
    const std::string text = std::string(kCube) + "# " + std::string(std::size_t{3} << 20, 'x') + "\nf 1 2 3\n";
    Obj o;
    const auto path = o.write(text);
    auto refused = read_obj_file(path, std::size_t{3} << 19);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), "line 15 is over 1 MB long");
    auto read = read_obj_file(path);
    ASSERT_TRUE(read.ok()) << read.error();
    EXPECT_EQ(read->objects.size(), 1u);
}

TEST(ObjMesh, ReaderErrors) {
    struct Case {
        const char* text;
        const char* error;
    };
    const Case cases[] = {
        {"v 1 2\n", "OBJ : position parse error"},
        {"v abc 1 2\n", "OBJ : position parse error"},
        {"v 1 2 3\nvt\n", "OBJ : texcoord parse error"},
        {"vt 0.5 abc\n", "OBJ : texcoord parse error"},
        {"vn 1 2\n", "OBJ : normal parse error"},
        {"v 0 0 0\nf 1 x 1\n", "OBJ : face parse error"},
        {"v 0 0 0\nf 0 1 1\n", "OBJ : face parse error"},
        {"v 0 0 0\nf 1/ 1 1\n", "OBJ : face parse error"},
        {"v 0 0 0\nf 1 1 99999999999999999999\n", "OBJ : face parse error"},
        {"v 0 0 0\nv 0 0 0\nv 0 0 0\nf 1 2 4\n", "OBJ : face vertex index out of bounds"},
        {"v 0 0 0\nv 0 0 0\nv 0 0 0\nf -4 -2 -1\n", "OBJ : face vertex index out of bounds"},
        {"v 0 0 0\nv 0 0 0\nv 0 0 0\nvt 0 0\nf 1/1 2/2 3/1\n", "OBJ : face texcoord index out of bounds"},
        {"v 0 0 0\nv 0 0 0\nv 0 0 0\nvn 0 0 1\nf 1//1 2//1 3//-2\n", "OBJ : face normal index out of bounds"},
        {"", "OBJ: no triangle."},
        {"v 0 0 0\nv 1 0 0\np 1\nl 1 2\nf 1 2\no empty\n", "OBJ: no triangle."},
    };
    LangGuard en(Lang::En);
    Obj o;
    for (const auto& c : cases) {
        auto m = load_obj_mesh(o.write(c.text));
        ASSERT_FALSE(m.ok()) << c.text;
        EXPECT_EQ(m.error(), c.error) << c.text;
    }
    auto missing = load_obj_mesh(o.dir.file("none.obj"));
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error(), "OBJ : open file failed");
    LangGuard fr(Lang::Fr);
    EXPECT_EQ(load_obj_mesh(o.write("")).error(), "OBJ : aucun triangle.");
}

// A vertex whose position is not finite goes with the triangles that use it, said by their
// counts; the rest of the model keeps its vertices, indices and centre. Before, one infinite
// coordinate put the centre, and the view looking at it, at infinity.
TEST(ObjMesh, NonFiniteVerticesAreDroppedWithTheirTriangles) {
    LangGuard en(Lang::En);
    Obj o;
    struct Case {
        const char* bad;  // the fourth vertex
        std::size_t vertices, indices;
    };
    // A quad (two triangles) over vertices 1 2 3 4 and a triangle 1 2 3 in a second object.
    for (const Case& c : {Case{"inf 0 0", 6, 6}, Case{"0 -inf 0", 6, 6}, Case{"0 0 nan", 6, 6}, Case{"1 1 0", 7, 9}}) {
        SCOPED_TRACE(c.bad);
        const std::string obj = std::string("v 0 0 0\nv 2 0 0\nv 2 2 0\nv ") + c.bad +
                                "\no a\nf 1 2 3\nf 1 3 4\no b\nf 1 2 3\n";
        auto m = load_obj_mesh(o.write(obj));
        ASSERT_TRUE(m.ok()) << m.error();
        EXPECT_EQ(m->vertices.size(), c.vertices);
        EXPECT_EQ(m->indices.size(), c.indices);
        for (std::uint32_t i : m->indices) ASSERT_LT(i, m->vertices.size());
        for (const auto& v : m->vertices)
            for (float x : v.position) EXPECT_TRUE(std::isfinite(x));
        if (c.vertices == 7) {
            EXPECT_TRUE(m->warnings.empty());
            continue;
        }
        EXPECT_EQ(m->warnings, std::vector<std::string>{
                                   "1 vertex(es) with non-finite coordinates skipped, with the 1 triangle(s) using them."});
        // The triangle kept in the first object keeps its corners, the second object its own.
        EXPECT_EQ(m->vertices[m->indices[2]].position, (std::array<float, 3>{2, 2, 0}));
        EXPECT_EQ(m->indices[3], 3u);
        EXPECT_EQ(m->centre, (std::array<float, 3>{1, 1, 0}));
        ASSERT_EQ(m->submeshes.size(), 2u);
        EXPECT_EQ(m->submeshes[0].index_count, 3u);
    }
    // Nothing finite left: no triangle.
    auto none = load_obj_mesh(o.write("v inf 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n"));
    ASSERT_FALSE(none.ok());
    EXPECT_EQ(none.error(), "OBJ: no triangle.");
}

TEST(ObjMesh, ObjectsMaterialsAndTheirTextures) {
    Obj o;
    const char* mtl =
        "newmtl red\nKd 1.5 0.5 -1  # clamped\n"
        "newmtl plain\n"
        "newmtl missing\nKd 0 0 1\nmap_Kd nowhere.png\n"
        "newmtl pic\nmap_Kd -s 1 1 1 pic.png\n"
        "newmtl huge\nKd 0 1 0\nmap_Kd huge.png\n";
    o.dir.write("pic.png", test::png_bytes(2, 1, {1, 2, 3, 4, 5, 6, 7, 8}));
    o.dir.write("huge.png", png_header_only(40000, 40000));
    const char* obj =
        "mtllib m.mtl\n"
        "v 0 0 0\nv 1 0 0\nv 0 1 0\nv nan 0 0\nv 4 2 -2\n"
        "o first\nusemtl plain\nf 1 2 3\nusemtl pic\nf 1 3 2\nf 2 3 1\n"  // one object, two materials
        "o second\nf 1 2 5\n"                                               // usemtl carries over
        "g third\nusemtl unknown\nf 1 2 3\n"                                // not in the library: the last one
        "o nofaces\nusemtl red\n";
    auto m = load_obj_mesh(o.write(obj, mtl));
    ASSERT_TRUE(m.ok()) << m.error();
    ASSERT_EQ(m->textures.size(), 5u);
    auto pixel = [](const MeshTexture& t) { return std::array<std::uint8_t, 4>{t.rgba[0], t.rgba[1], t.rgba[2], t.rgba[3]}; };
    EXPECT_EQ(pixel(m->textures[0]), (std::array<std::uint8_t, 4>{255, 127, 0, 255}));
    EXPECT_EQ(pixel(m->textures[1]), (std::array<std::uint8_t, 4>{178, 178, 178, 255}));
    EXPECT_EQ(pixel(m->textures[2]), (std::array<std::uint8_t, 4>{0, 0, 255, 255}));
    EXPECT_EQ(m->textures[3].width, 2u);
    EXPECT_EQ(m->textures[3].rgba, (std::vector<std::uint8_t>{1, 2, 3, 4, 5, 6, 7, 8}));
    // Over 2^30 pixels: refused from its header, the colour stands in.
    EXPECT_EQ(m->textures[4].width, 1u);
    EXPECT_EQ(pixel(m->textures[4]), (std::array<std::uint8_t, 4>{0, 255, 0, 255}));

    struct Sub {
        std::uint32_t first, count;
        std::uint64_t material;
    };
    const Sub want[] = {{0, 3, 1}, {3, 6, 3}, {9, 3, 3}, {12, 3, 4}};
    ASSERT_EQ(m->submeshes.size(), 4u);
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(m->submeshes[i].first_index, want[i].first) << i;
        EXPECT_EQ(m->submeshes[i].index_count, want[i].count) << i;
        EXPECT_EQ(m->submeshes[i].material, want[i].material) << i;
    }
    // Vertices object after object, indices offset by each object's base.
    EXPECT_EQ(m->vertices.size(), 3u + 3u + 3u + 3u);
    EXPECT_EQ(m->indices[9], 6u);
    EXPECT_EQ(m->indices[12], 9u);
    // The NaN coordinate is left out of the box: x spans 0 to 4.
    EXPECT_EQ(m->centre, (std::array<float, 3>{2.0f, 1.0f, -1.0f}));

    // An object with no usemtl before its faces takes the library's last material.
    auto none = load_obj_mesh(o.write("mtllib m.mtl\nv 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n"));
    ASSERT_TRUE(none.ok());
    EXPECT_EQ(none->submeshes[0].material, 4u);

    // No library: one grey texture for every submesh.
    for (const char* text : {"mtllib absent.mtl\nv 0 0 0\nv 1 0 0\nv 0 1 0\nusemtl x\nf 1 2 3\n", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n"}) {
        auto bare = load_obj_mesh(o.write(text));
        ASSERT_TRUE(bare.ok());
        ASSERT_EQ(bare->textures.size(), 1u);
        EXPECT_EQ(pixel(bare->textures[0]), (std::array<std::uint8_t, 4>{170, 170, 170, 255}));
        EXPECT_EQ(bare->submeshes[0].material, 0u);
    }
}

TEST(MeshTextures, DecodersAndDownscale) {
    // WebP, lossless so the pixels come back exactly.
    const std::vector<std::uint8_t> px = {10, 20, 30, 255, 40, 50, 60, 128};
    std::uint8_t* enc = nullptr;
    const std::size_t n = WebPEncodeLosslessRGBA(px.data(), 2, 1, 8, &enc);
    ASSERT_GT(n, 0u);
    std::vector<std::uint8_t> webp(enc, enc + n);
    WebPFree(enc);
    auto w = decode_webp(webp);
    ASSERT_TRUE(w);
    EXPECT_EQ(w->rgba, px);
    EXPECT_FALSE(decode_webp(std::vector<std::uint8_t>(webp.begin(), webp.begin() + 20)));
    EXPECT_FALSE(decode_png(png_header_only(40000, 40000)));
    EXPECT_FALSE(decode_jpeg(std::vector<std::uint8_t>{0xFF, 0xD8, 0xFF, 0xE0, 0, 16}));
    auto j = decode_jpeg(jpeg_bytes(200, 100, 50));
    ASSERT_TRUE(j);
    EXPECT_EQ(j->width, 8u);
    ASSERT_EQ(j->rgba.size(), 8u * 8u * 4u);
    EXPECT_NEAR(j->rgba[0], 200, 3);
    EXPECT_NEAR(j->rgba[1], 100, 3);
    EXPECT_NEAR(j->rgba[2], 50, 3);
    EXPECT_EQ(j->rgba[3], 255);
    test::TempDir dir;
    EXPECT_TRUE(decode_image_file(dir.write("a.WebP", webp)));
    EXPECT_FALSE(decode_image_file(dir.write("a.bmp", webp)));

    struct Case {
        std::uint32_t w, h, fw, fh;
    };
    for (const Case& c : {Case{16384, 8192, 8192, 4096}, Case{8193, 10, 8192, 9}, Case{8192, 8192, 8192, 8192}, Case{100000, 1, 8192, 1},
                          Case{1, 9000, 1, 8192}})
        EXPECT_EQ(fitted_size(c.w, c.h), std::make_pair(c.fw, c.fh)) << c.w << "x" << c.h;
    MeshTexture wide{8193, 10, std::vector<std::uint8_t>(8193u * 10u * 4u)};
    for (std::size_t i = 0; i < wide.rgba.size(); i += 4) std::memcpy(&wide.rgba[i], px.data(), 4);
    auto small = fit_texture(std::move(wide));
    EXPECT_EQ(small.width, 8192u);
    EXPECT_EQ(small.height, 9u);
    ASSERT_EQ(small.rgba.size(), 8192u * 9u * 4u);
    EXPECT_EQ(std::vector<std::uint8_t>(small.rgba.begin(), small.rgba.begin() + 4), std::vector<std::uint8_t>(px.begin(), px.begin() + 4));
}

// A texture whose header is over the pixel limit is decoded reduced where the format allows it,
// never at full size, and keeps its picture: four quadrants of their own colour.
TEST(MeshTextures, OverTheLimitDecodedReducedWithItsPicture) {
    const std::uint32_t w = 64, h = 48;
    const std::array<std::array<std::uint8_t, 3>, 4> colour = {{{230, 40, 30}, {30, 200, 40}, {40, 60, 220}, {240, 240, 240}}};
    auto quadrant = [](std::uint32_t x, std::uint32_t y, std::uint32_t cw, std::uint32_t ch) {
        return (x < cw / 2 ? 0 : 1) + (y < ch / 2 ? 0 : 2);
    };
    std::vector<std::uint8_t> rgb, rgba;
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
            const auto& c = colour[quadrant(x, y, w, h)];
            rgb.insert(rgb.end(), c.begin(), c.end());
            rgba.insert(rgba.end(), {c[0], c[1], c[2], 255});
        }
    const std::vector<std::uint8_t> jpeg = jpeg_image(w, h, rgb);
    std::uint8_t* enc = nullptr;
    const std::size_t n = WebPEncodeLosslessRGBA(rgba.data(), w, h, w * 4, &enc);
    ASSERT_GT(n, 0u);
    const std::vector<std::uint8_t> webp(enc, enc + n);
    WebPFree(enc);
    const std::vector<std::uint8_t> png = png_vector(w, h, rgba);

    using Size = std::pair<std::uint32_t, std::uint32_t>;
    struct Case {
        ImageFormat format;
        std::uint32_t max_side;
        std::uint64_t max_pixels;
        std::optional<Size> decoded;
    };
    const Case cases[] = {
        {ImageFormat::Jpeg, 8192, w * h, Size{64, 48}},  // at the limit: whole
        {ImageFormat::Jpeg, 8192, 1000, Size{32, 24}},   // at 1/2
        {ImageFormat::Jpeg, 8192, 200, Size{16, 12}},    // at 1/4
        {ImageFormat::Jpeg, 8192, 48, Size{8, 6}},       // at 1/8
        {ImageFormat::Jpeg, 8192, 47, std::nullopt},     // not even at 1/8
        {ImageFormat::Webp, 16, 1000, Size{16, 12}},     // straight to the fitted size
        {ImageFormat::Webp, 40, 1000, std::nullopt},     // fitted 40 x 30 is still over
        {ImageFormat::Png, 8192, w * h, Size{64, 48}},
        {ImageFormat::Png, 8192, 1000, std::nullopt},    // PNG has no reduced decode
    };
    for (const Case& c : cases) {
        const auto& bytes = c.format == ImageFormat::Jpeg ? jpeg : c.format == ImageFormat::Webp ? webp : png;
        SCOPED_TRACE(std::to_string(static_cast<int>(c.format)) + " limit " + std::to_string(c.max_pixels));
        EXPECT_EQ(texture_decode_size(c.format, w, h, c.max_side, c.max_pixels), c.decoded);
        const auto t = decode_texture(c.format, bytes, c.max_side, c.max_pixels);
        ASSERT_EQ(t.has_value(), c.decoded.has_value());
        if (!t) continue;
        EXPECT_EQ(Size(t->width, t->height), *c.decoded);
        ASSERT_EQ(t->rgba.size(), std::size_t{4} * t->width * t->height);
        // The centre of each quadrant, away from the edges the filters blend.
        for (std::uint32_t qy : {t->height / 4, 3 * t->height / 4})
            for (std::uint32_t qx : {t->width / 4, 3 * t->width / 4}) {
                const std::uint8_t* px = &t->rgba[(std::size_t{qy} * t->width + qx) * 4];
                const auto& want = colour[quadrant(qx, qy, t->width, t->height)];
                for (int k = 0; k < 3; ++k) EXPECT_NEAR(px[k], want[k], 12) << qx << "," << qy << " channel " << k;
                EXPECT_EQ(px[3], 255);
            }
    }
}

// A tile decoded into a larger buffer lands in its rectangle, row by row at the buffer's stride,
// with the pixels decode_image gives, and leaves every other byte alone.
TEST(MeshTextures, DecodeIntoALargerBuffer) {
    std::vector<std::uint8_t> px;
    for (std::uint8_t i = 0; i < 6; ++i) px.insert(px.end(), {static_cast<std::uint8_t>(10 + i), static_cast<std::uint8_t>(100 + i), 200, 255});
    std::uint8_t* enc = nullptr;
    const std::size_t n = WebPEncodeLosslessRGBA(px.data(), 3, 2, 12, &enc);
    ASSERT_GT(n, 0u);
    const std::vector<std::uint8_t> webp(enc, enc + n);
    WebPFree(enc);
    const std::vector<std::uint8_t> jpeg = jpeg_bytes(200, 100, 50);
    struct Case {
        const char* what;
        std::vector<std::uint8_t> bytes;
        std::uint32_t w, h;
        bool cut_fails;  // libjpeg may end a short stream with grey rows and a warning
    };
    const Case cases[] = {{"png", png_vector(3, 2, px), 3, 2, true}, {"webp", webp, 3, 2, true}, {"jpeg", jpeg, 8, 8, false}};
    for (const Case& c : cases) {
        const auto whole = decode_image(c.bytes);
        ASSERT_TRUE(whole) << c.what;
        // Two bytes of margin on the left, one row above, and a stride wider than a row.
        const std::size_t stride = (c.w + 3) * 4 + 2;
        std::vector<std::uint8_t> buf(stride * (c.h + 2), 0xEE);
        ASSERT_TRUE(decode_image_into(c.bytes, c.w, c.h, buf.data() + stride + 2, stride)) << c.what;
        std::vector<std::uint8_t> expected(buf.size(), 0xEE);
        for (std::uint32_t y = 0; y < c.h; ++y)
            std::memcpy(expected.data() + (y + 1) * stride + 2, whole->rgba.data() + y * c.w * 4, c.w * 4);
        EXPECT_EQ(buf, expected) << c.what;

        // Another size is refused before a pixel is written.
        std::vector<std::uint8_t> other(stride * (c.h + 2), 0xEE);
        EXPECT_FALSE(decode_image_into(c.bytes, c.w, c.h + 1, other.data(), stride)) << c.what;
        EXPECT_FALSE(decode_image_into(c.bytes, c.w - 1, c.h, other.data(), stride)) << c.what;
        EXPECT_TRUE(std::all_of(other.begin(), other.end(), [](std::uint8_t b) { return b == 0xEE; })) << c.what;

        const std::vector<std::uint8_t> cut(c.bytes.begin(), c.bytes.begin() + static_cast<std::ptrdiff_t>(c.bytes.size() * 2 / 3));
        if (c.cut_fails) {
            EXPECT_FALSE(decode_image_into(cut, c.w, c.h, other.data(), stride)) << c.what;
        }
    }
    std::vector<std::uint8_t> buf(64);
    EXPECT_FALSE(decode_image_into(std::vector<std::uint8_t>{'G', 'I', 'F', '8', '9', 'a', 0, 0, 0, 0, 0, 0}, 2, 2, buf.data(), 8));
    EXPECT_FALSE(decode_image_into(png_vector(3, 2, px), 3, 2, buf.data(), 11));  // stride shorter than a row
}

TEST(ObjRealData, TexturedCow) {
    const auto path = test::realdata_path("obj/cow/cow.obj");
    if (!std::filesystem::exists(path)) GTEST_SKIP() << "no " << path;
    auto m = load_obj_mesh(path);
    ASSERT_TRUE(m.ok()) << m.error();
    EXPECT_EQ(m->vertices.size(), 3225u);
    EXPECT_EQ(m->indices.size(), 17568u);
    ASSERT_EQ(m->submeshes.size(), 1u);
    EXPECT_EQ(m->submeshes[0].material, 0u);
    ASSERT_EQ(m->textures.size(), 1u);
    EXPECT_EQ(m->textures[0].width, 1024u);
    EXPECT_EQ(m->textures[0].height, 1024u);
    EXPECT_NEAR(m->centre[0], 0.0f, 1e-6);
    EXPECT_NEAR(m->centre[1], 0.108431f, 1e-6);
    EXPECT_NEAR(m->centre[2], 0.1900455f, 1e-6);
}

}  // namespace
}  // namespace lum
