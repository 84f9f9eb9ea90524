// Files named by an OBJ model (material libraries, textures): looked up inside the model's
// folder only, read only when regular and small enough, and named when skipped.
#include "environment/mesh.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <zlib.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <string>
#include <thread>

#include "base/files.h"
#include "base/text.h"
#include "environment/obj_reader.h"
#include "support/lang_guard.h"
#include "support/scene_fixtures.h"
#include "support/temp_dir.h"

namespace lum {
namespace {

namespace fs = std::filesystem;
using test::LangGuard;

// Appended after the mtllib lines of most models here, because a model with no triangle is an
// error and would hide what is being tested. It names no material, so its face takes the last one
// of the libraries that were read.
const char* kTriangle = "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n";

// A PNG declaring w x h in its header, with a token of pixel data: its header reads, its pixels
// do not.
std::vector<std::uint8_t> png_header_only(std::uint32_t w, std::uint32_t h) {
    std::vector<std::uint8_t> out = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    // PNG stores its integers with the highest byte first: 13 goes out as 00 00 00 0D.
    auto be32 = [&](std::uint32_t v) {
        for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<std::uint8_t>(v >> s));
    };
    // A chunk is its length, type, data and CRC. The length counts the data alone while the CRC
    // covers type and data, so start is taken after the length has been written.
    auto chunk = [&](const char* type, const std::vector<std::uint8_t>& data) {
        be32(static_cast<std::uint32_t>(data.size()));
        const std::size_t start = out.size();
        out.insert(out.end(), type, type + 4);
        out.insert(out.end(), data.begin(), data.end());
        // The CRC is computed before be32 appends to out, so the pointer into out is still valid
        // while crc32 reads through it.
        be32(static_cast<std::uint32_t>(crc32(0, out.data() + start, static_cast<uInt>(out.size() - start))));
    };
    std::vector<std::uint8_t> ihdr;
    for (std::uint32_t v : {w, h})
        for (int s = 24; s >= 0; s -= 8) ihdr.push_back(static_cast<std::uint8_t>(v >> s));
    // Depth 8 and colour type 6 mean RGBA at 8 bits a channel; the zeros are the compression,
    // filter and interlace fields. With the two sizes they make the 13 bytes an IHDR must have.
    ihdr.insert(ihdr.end(), {8, 6, 0, 0, 0});
    chunk("IHDR", ihdr);
    chunk("IDAT", {0x78, 0x9C, 0x63, 0x00, 0x00, 0x00, 0x01, 0x00, 0x01});
    chunk("IEND", {});
    return out;
}

// The model lives in model/ of the test's folder; a library and a texture lie beside it,
// outside, where the model must not reach.
struct Layout {
    // Declared before model, whose initialiser calls root.path(): members are built in the order
    // they are declared.
    test::TempDir root;
    fs::path model = root.path() / "model";
    // Each library holds one material with its own name, so the names found in a parsed model tell
    // which files were read. The folders are made before anything is written into them.
    Layout() {
        fs::create_directories(model / "sub");
        root.write("secret.mtl", "newmtl stolen\nKd 1 0 0\n");
        root.write("model/m.mtl", "newmtl own\nKd 0 0 1\n");
        root.write("model/sub/deep.mtl", "newmtl deep\nKd 0 1 0\n");
    }
    // Each call writes the same model.obj, so a test that loads several models must load one
    // before writing the next.
    fs::path obj(const std::string& text) const { return root.write("model/model.obj", text); }
};

// Keeps the order and any repeats of d.materials, so comparing the result also catches a library
// that was read twice.
std::vector<std::string> material_names(const ObjData& d) {
    std::vector<std::string> out;
    for (const auto& m : d.materials) out.push_back(m.name);
    return out;
}

// Each case parses a model naming one library, then checks both the materials obtained and whether
// a warning was given. A refused library never fails the model itself.
TEST(ModelFiles, LibrariesAreLookedUpInsideTheModelsFolderOnly) {
    Layout l;
    // The link's own path is inside the folder and only its target is outside, so a check on the
    // spelling of the path alone would let it through.
    fs::create_symlink(l.root.path() / "secret.mtl", l.model / "link.mtl");
    struct Case {
        std::string name;
        std::vector<std::string> materials;
        bool warned;  // named as skipped
    };
    // The base name is a fallback that needs a file of that name in model/: “../elsewhere/m.mtl”
    // finds m.mtl there, while “../secret.mtl” finds nothing and is reported. The long climbing
    // path goes up to the root and down again to the same secret.mtl.
    const Case cases[] = {
        {"m.mtl", {"own"}, false},
        {"./sub/../m.mtl", {"own"}, false},
        {"sub/deep.mtl", {"deep"}, false},
        {"C:\\exports\\cow\\m.mtl", {"own"}, false},        // another machine's path: its base name here
        {"../elsewhere/m.mtl", {"own"}, false},             // leaves the folder: its base name here
        {"../secret.mtl", {}, true},
        {"../../../../../../../.." + (l.root.path() / "secret.mtl").string(), {}, true},
        {(l.root.path() / "secret.mtl").string(), {}, true},
        {"/etc/passwd", {}, true},
        {"/proc/self/mem", {}, true},
        {"/dev/zero", {}, true},
        {"link.mtl", {}, true},                             // a link inside that points outside
        {"absent.mtl", {}, false},                          // missing: no word, as before
    };
    LangGuard en(Lang::En);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto d = read_obj_file(l.obj("mtllib " + c.name + "\n" + kTriangle));
        ASSERT_TRUE(d.ok()) << d.error();
        EXPECT_EQ(material_names(*d), c.materials);
        if (c.warned) {
            // ASSERT rather than EXPECT: the next line indexes the first warning and must not run
            // on an empty list.
            ASSERT_EQ(d->warnings.size(), 1u);
            EXPECT_EQ(d->warnings[0], "Material library “" + c.name + "” skipped: outside the model's folder.");
        } else {
            // The streamed part is evaluated only when the check fails, which is when a first
            // warning exists.
            EXPECT_TRUE(d->warnings.empty()) << d->warnings[0];
        }
    }
    LangGuard fr(Lang::Fr);
    auto d = read_obj_file(l.obj("mtllib ../secret.mtl\n" + std::string(kTriangle)));
    ASSERT_TRUE(d.ok());
    EXPECT_EQ(d->warnings, std::vector<std::string>{"Bibliothèque de matériaux « ../secret.mtl » ignorée : hors du dossier du modèle."});
}

// The image exists, so it can't be passed over as missing. Its pixels do not decode either, so a
// warning about the folder rather than about damage shows that the place is judged first.
TEST(ModelFiles, OutsideTexturesAreNotTaken) {
    Layout l;
    l.root.write("outside.png", png_header_only(4, 4));
    for (const std::string& name : {(l.root.path() / "outside.png").string(), std::string("../outside.png")}) {
        SCOPED_TRACE(name);
        l.root.write("model/m.mtl", "newmtl own\nKd 0 0 1\nmap_Kd " + name + "\n");
        LangGuard en(Lang::En);
        auto m = load_obj_mesh(l.obj("mtllib m.mtl\n" + std::string(kTriangle)));
        ASSERT_TRUE(m.ok()) << m.error();
        ASSERT_EQ(m->textures.size(), 1u);
        // The refused texture is replaced by a single pixel of the material's Kd: 0 0 1 becomes 0,
        // 0, 255, opaque.
        EXPECT_EQ(m->textures[0].rgba, (std::vector<std::uint8_t>{0, 0, 255, 255}));
        EXPECT_EQ(m->warnings, std::vector<std::string>{"Texture “" + name + "” skipped: outside the model's folder."});
    }
}

// 2000 lines of three names ask for one file 6000 times under two spellings, yet its material must
// be listed once.
TEST(ModelFiles, EachLibraryIsReadOnce) {
    Layout l;
    std::string obj;
    for (int i = 0; i < 2000; ++i) obj += "mtllib m.mtl m.mtl ./m.mtl\n";
    auto d = read_obj_file(l.obj(obj + kTriangle));
    ASSERT_TRUE(d.ok()) << d.error();
    EXPECT_EQ(material_names(*d), std::vector<std::string>{"own"});
}

// A FIFO nobody writes to would block an open for reading for ever.
TEST(ModelFiles, FifosAndDevicesAreSkippedWithoutBlocking) {
    Layout l;
    // Mode 0600 lets the owner read the FIFO, so the refusal has to come from the kind of file and
    // not from its permissions.
    ASSERT_EQ(::mkfifo((l.model / "pipe.mtl").c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo((l.model / "pipe.png").c_str(), 0600), 0);
    l.root.write("model/m.mtl", "newmtl own\nKd 0 0 1\nmap_Kd pipe.png\n");
    // m.mtl comes after the FIFO on the same line and must still be read: the warning about
    // pipe.png can only arise from its material.
    const fs::path obj = l.obj("mtllib pipe.mtl m.mtl\n" + std::string(kTriangle));
    // Run on a thread of its own so that the test can stop waiting and report a blocked open. The
    // task uses obj by reference, so obj is declared before the future.
    auto done = std::async(std::launch::async, [&] {
        LangGuard en(Lang::En);
        return load_obj_mesh(obj);
    });
    ASSERT_EQ(done.wait_for(std::chrono::seconds(20)), std::future_status::ready) << "the import blocked on a FIFO";
    auto m = done.get();
    ASSERT_TRUE(m.ok()) << m.error();
    // Warnings from reading the libraries come before those from loading the textures.
    EXPECT_EQ(m->warnings, (std::vector<std::string>{"Material library “pipe.mtl” skipped: not a regular file.",
                                                     "Texture “pipe.png” skipped: not a regular file."}));

    // Declared before the future so that it outlives the task that fills it.
    std::vector<std::uint8_t> bytes;
    auto zero = std::async(std::launch::async, [&] { return read_regular_file("/dev/zero", 1u << 20, bytes); });
    ASSERT_EQ(zero.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_EQ(zero.get(), FileRefusal::NotRegular);
    EXPECT_TRUE(bytes.empty());
    // The remaining results, one by one: a directory is not regular, an absent name is missing,
    // and m.mtl with its 36 bytes is too large under a cap of 3 but is read whole under 1 MiB.
    EXPECT_EQ(read_regular_file(l.model, 1u << 20, bytes), FileRefusal::NotRegular);
    EXPECT_EQ(read_regular_file(l.model / "none", 1u << 20, bytes), FileRefusal::Missing);
    EXPECT_EQ(read_regular_file(l.model / "m.mtl", 3, bytes), FileRefusal::TooLarge);
    EXPECT_EQ(read_regular_file(l.model / "m.mtl", 1u << 20, bytes), FileRefusal::None);
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "newmtl own\nKd 0 0 1\nmap_Kd pipe.png\n");
}

TEST(ModelFiles, OversizedLibrariesAndTexturesAreSkipped) {
    Layout l;
    // Sparse files: their size counts, not their bytes.
    l.root.write("model/big.mtl", "newmtl big\n");
    // One byte over the cap, the smallest size that must be refused. The file still begins with a
    // valid material, which would add a third texture if it were read.
    fs::resize_file(l.model / "big.mtl", kMaxMtlBytes + 1);
    // The header declares just 2 x 2 pixels, so the size of the file is what gets this texture
    // refused.
    l.root.write("model/big.png", png_header_only(2, 2));
    fs::resize_file(l.model / "big.png", kMaxTextureFileBytes + 1);
    // 32768 x 32768 is 4 GiB of pixels: refused from its header, nothing allocated.
    l.root.write("model/wide.png", png_header_only(32768, 32768));
    l.root.write("model/m.mtl", "newmtl a\nKd 1 0 0\nmap_Kd big.png\nnewmtl b\nKd 0 1 0\nmap_Kd wide.png\n");
    LangGuard en(Lang::En);
    auto m = load_obj_mesh(l.obj("mtllib big.mtl m.mtl\n" + std::string(kTriangle)));
    ASSERT_TRUE(m.ok()) << m.error();
    ASSERT_EQ(m->textures.size(), 2u);
    EXPECT_EQ(m->textures[0].rgba, (std::vector<std::uint8_t>{255, 0, 0, 255}));
    EXPECT_EQ(m->textures[1].rgba, (std::vector<std::uint8_t>{0, 255, 0, 255}));
    // The library comes first, then the textures in the order of their materials.
    EXPECT_EQ(m->warnings, (std::vector<std::string>{"Material library “big.mtl” skipped: over 16 MB.",
                                                     "Texture “big.png” skipped: over 256 MB.",
                                                     "Texture “wide.png” skipped: 32768 × 32768 px, too large to decode."}));
}

// A texture that is there but does not decode is named; the material's colour stands in.
TEST(ModelFiles, DamagedTexturesAreNamed) {
    const std::string good = test::solid_png(8, 8, {10, 20, 30, 255});
    std::string flipped = good;
    // The data starts 4 bytes after the tag's first letter, so +6 is its third byte, past the two
    // bytes of the zlib header. Flipping one bit keeps the length and leaves the stored CRC as it
    // was.
    flipped[flipped.find("IDAT") + 6] ^= 0x01;  // inside the pixel data: its CRC no longer matches
    struct Case {
        const char* what;
        std::string bytes;
    };
    // The cut at 20 bytes keeps the signature (8), the chunk's length and type (4 + 4) and the
    // width (4), and loses the height.
    const Case cases[] = {
        {"cut short", good.substr(0, good.size() / 2)},
        {"cut inside its header", good.substr(0, 20)},
        {"a changed byte", flipped},
        {"not an image", "hello"},
    };
    Layout l;
    l.root.write("model/m.mtl", "newmtl own\nKd 0 0 1\nmap_Kd t.png\nnewmtl again\nKd 0 1 0\nmap_Kd t.png\n");
    const fs::path obj = l.obj("mtllib m.mtl\n" + std::string(kTriangle));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        l.root.write("model/t.png", c.bytes);
        LangGuard en(Lang::En);
        auto m = load_obj_mesh(obj);
        ASSERT_TRUE(m.ok()) << m.error();
        ASSERT_EQ(m->textures.size(), 2u);
        EXPECT_EQ(m->textures[0].rgba, (std::vector<std::uint8_t>{0, 0, 255, 255}));
        EXPECT_EQ(m->textures[1].rgba, (std::vector<std::uint8_t>{0, 255, 0, 255}));
        // Named once, however many materials use it.
        EXPECT_EQ(m->warnings, std::vector<std::string>{"Texture “t.png” skipped: damaged or unreadable image."});
    }
    // t.png still holds the bytes of the last case, so this load meets the same refusal and words
    // it in French.
    LangGuard fr(Lang::Fr);
    auto m = load_obj_mesh(obj);
    ASSERT_TRUE(m.ok()) << m.error();
    EXPECT_EQ(m->warnings, std::vector<std::string>{"Texture « t.png » ignorée : image endommagée ou illisible."});
    // With the good image back under the same name it must load at its own width: an earlier
    // failure does not carry over to the next import.
    l.root.write("model/t.png", good);
    m = load_obj_mesh(obj);
    ASSERT_TRUE(m.ok()) << m.error();
    EXPECT_TRUE(m->warnings.empty());
    EXPECT_EQ(m->textures[0].width, 8u);
}

// Materials naming one image, by whatever spelling or link, share one decode: twelve 4096² of
// them would have gone past the import's texture limit and dropped the last ones.
TEST(ModelFiles, AnImageNamedByManyMaterialsIsDecodedOnce) {
    Layout l;
    l.root.write("model/t.png", test::solid_png(4096, 4096, {10, 20, 30, 255}));
    // A relative target is resolved from the link's own folder, so this link stays inside the
    // model and is accepted, unlike one that leads out of it.
    fs::create_symlink("t.png", l.model / "alias.png");
    const char* spellings[] = {"t.png", "./t.png", "sub/../t.png", "alias.png"};
    std::string mtl, obj = "mtllib m.mtl\n" + std::string(kTriangle);
    // Each of the four spellings is used by three materials. One decoded copy takes 4096 x 4096 x
    // 4 bytes, 64 MiB; twelve would take 768 MiB.
    for (int i = 0; i < 12; ++i) {
        mtl += "newmtl m" + std::to_string(i) + "\nmap_Kd " + spellings[i % 4] + "\n";
        obj += "usemtl m" + std::to_string(i) + "\nf 1 2 3\n";
    }
    // The last material has no image, so it needs a second texture, and it also serves the faces
    // that come before any usemtl.
    mtl += "newmtl plain\nKd 1 0 0\n";
    obj += "usemtl plain\nf 1 2 3\n";
    l.root.write("model/m.mtl", mtl);
    LangGuard en(Lang::En);
    auto m = load_obj_mesh(l.obj(obj));
    ASSERT_TRUE(m.ok()) << m.error();
    EXPECT_TRUE(m->warnings.empty()) << m->warnings.front();
    // Thirteen materials give two textures: the shared image and the plain red one.
    ASSERT_EQ(m->textures.size(), 2u);
    EXPECT_EQ(m->textures[0].width, 4096u);
    EXPECT_EQ(m->textures[0].height, 4096u);
    EXPECT_EQ(std::vector<std::uint8_t>(m->textures[0].rgba.end() - 4, m->textures[0].rgba.end()),
              (std::vector<std::uint8_t>{10, 20, 30, 255}));
    EXPECT_EQ(m->textures[1].rgba, (std::vector<std::uint8_t>{255, 0, 0, 255}));
    // The first submesh has no usemtl: the last material, like the last one.
    ASSERT_EQ(m->submeshes.size(), 14u);
    // The material of a submesh is an index into textures, not into the library, so m0 to m11 all
    // give 0. Their submeshes stay separate even though they share a texture.
    for (std::size_t i = 1; i < 13; ++i) EXPECT_EQ(m->submeshes[i].material, 0u) << i;
    EXPECT_EQ(m->submeshes[0].material, 1u);
    EXPECT_EQ(m->submeshes[13].material, 1u);
}

// Works on declared sizes alone, with the default limits, so no image of these dimensions has to
// be built.
TEST(ModelFiles, TexturesAreDecodedWithinTheLimitOrReduced) {
    struct Case {
        ImageFormat format;
        std::uint32_t w, h;
        std::optional<std::pair<std::uint32_t, std::uint32_t>> decoded;
    };
    using P = std::pair<std::uint32_t, std::uint32_t>;
    // 16384 x 8192 is 2^27 pixels and still passes; one more row does not. A JPEG takes the first
    // reduction that fits: 32768 squared is 2^28 pixels at 1/2, too many, and 2^26 at 1/4. Reduced
    // sides round up, so 65535 at 1/8 is 8192.
    const Case cases[] = {
        {ImageFormat::Png, 16384, 8192, P{16384, 8192}},   // at the limit: whole, then shrunk
        {ImageFormat::Png, 16384, 8193, std::nullopt},     // no reduced PNG decode
        {ImageFormat::Jpeg, 32768, 32768, P{8192, 8192}},  // decoded at 1/4
        {ImageFormat::Jpeg, 20000, 8000, P{10000, 4000}},  // at 1/2
        {ImageFormat::Jpeg, 65535, 65535, P{8192, 8192}},  // at 1/8, the largest a JPEG can be
        {ImageFormat::Webp, 16383, 16383, P{8192, 8192}},  // scaled while decoding
        {ImageFormat::Webp, 100, 0, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
        EXPECT_EQ(texture_decode_size(c.format, c.w, c.h), c.decoded);
    }
}

}  // namespace
}  // namespace lum
