/*
 * Checks how 3DGS .ply and .splat captures become a SplatModel. read_ply_splats and read_dot_splat
 * take bytes already in memory, while load_splat_scene takes a path, picks the format from the
 * extension and converts as it reads. The in-memory readers are pinned to literal values on small
 * hand-built files, then serve as the reference for the same bytes read from disk. The second
 * argument of all three is a cap on the splats kept: 0 keeps them all, and other values thin by
 * the stride that splat_stride gives. Messages are compared as whole strings or prefixes, so a
 * LangGuard sets the language before a checked message is produced.
 */
#include "environment/splat.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <future>
#include <limits>

#include "base/files.h"
#include "base/memory_ceiling.h"
#include "base/run_pieces.h"
#include "base/text.h"
#include "support/splat_writer.h"
#include "support/temp_dir.h"
#include "support/thread_watch.h"
#include "support/lang_guard.h"

namespace lum {
namespace {

using test::gs_properties;
using test::ply_file;

using test::LangGuard;

// The characters alone, with no terminating zero, so that a file can end in the middle of a
// header.
std::vector<std::uint8_t> bytes_of(std::string_view s) { return {s.begin(), s.end()}; }

// Property k of record i: positions 100 i + k, everything else 0.
float plain_value(std::uint64_t i, std::size_t k) { return k < 3 ? static_cast<float>(100 * i + k) : 0.0f; }

// Appends `records` records of `props` floats to a header. The count written in the header is not
// looked at, so a test can declare 2 vertices and store 3, or declare 1 and store none. An empty
// header gives bare records, and 0 records gives the header alone.
std::vector<std::uint8_t> with_data(std::string header, std::uint64_t records, std::size_t props) {
    std::vector<std::uint8_t> out(header.begin(), header.end());
    for (std::uint64_t i = 0; i < records; ++i)
        for (std::size_t k = 0; k < props; ++k) {
            const float v = plain_value(i, k);
            // The float goes out in the host's byte order, so the result is the little-endian data
            // that the headers announce on a little-endian host.
            const auto* p = reinterpret_cast<const std::uint8_t*>(&v);
            out.insert(out.end(), p, p + 4);
        }
    return out;
}

// One float property line per name, in the order given. That order fixes the offsets in a record:
// name k lies at byte 4 k, so 17 names make a record of 68 bytes and 62 names one of 248.
std::string props_text(const std::vector<std::string>& props) {
    std::string s;
    for (const auto& p : props) s += "property float " + p + "\n";
    return s;
}

// A header whose "end_header" starts at byte `at`, padded by a comment line.
std::string header_with_end_at(std::size_t at) {
    // The 17 property lines come before the padding, so the header is complete and the place of
    // "end_header" is what decides whether it loads.
    std::string head = "ply\nformat binary_little_endian 1.0\nelement vertex 1\n" + props_text(gs_properties(17));
    // "comment " and its line feed take 9 bytes, and the padding fills what is left up to `at`.
    // The subtraction is unsigned: `at` must be at least head.size() + 9, or it wraps to an
    // enormous length.
    const std::size_t pad = at - head.size() - std::string("comment \n").size();
    return head + "comment " + std::string(pad, 'x') + "\nend_header\n";
}

// Each row goes through read_ply_splats with a cap of 0, so a row that loads must keep as many
// splats as it declares.
TEST(SplatPly, HeaderAndLayoutCases) {
    LangGuard en(Lang::En);
    const auto p17 = gs_properties(17);
    const std::string fmt = "ply\nformat binary_little_endian 1.0\n";
    // The 17 names less one, in unchanged order. Files built from it have records of 16 floats,
    // which is why those rows pass 16 to with_data.
    auto without = [&](std::string_view name) {
        std::vector<std::string> p;
        for (const auto& n : p17)
            if (n != name) p.push_back(n);
        return p;
    };
    // One file and what must come of it. A non-empty error means refusal, and count and warning
    // are then not looked at; an empty error means that the file loads with `count` splats and
    // exactly the given warning, or none.
    struct Case {
        const char* what;
        std::vector<std::uint8_t> file;
        std::string error;     // empty: loads
        std::uint64_t count;   // splats when it loads
        std::string warning = "";  // the only one when it loads, or none
    };
    // Shared by a file one byte short and by the count 2^64 - 1, which parses but asks for far
    // more than the file holds. Adding 68 times that count to the offset of the records in 64 bits
    // would wrap to 68 bytes before that offset, so a plain sum compared with the file size would
    // let it through.
    const std::string truncated_data = "PLY: truncated data.";
    // The limits of the header search: "end_header" has 10 characters, so at 65526 it ends exactly
    // at byte 65536 and is found, while at 65527 its last letter falls outside. Types are checked
    // in the vertex element, not in one after it. A list property among the vertex properties does
    // not widen the record, which stays at 68 bytes. Leftover bytes are named from one record up
    // (68 or 248 bytes), a single line feed is not, and neither are bytes that a later element may
    // own.
    std::vector<Case> cases = {
        {"17 properties", ply_file(p17, 3, plain_value), "", 3},
        {"62 properties", ply_file(gs_properties(62), 3, plain_value), "", 3},
        {"count with plus", with_data(fmt + "element vertex +2\n" + props_text(p17) + "end_header\n", 2, 17), "", 2},
        {"count with minus", with_data(fmt + "element vertex -2\n" + props_text(p17) + "end_header\n", 2, 17), "PLY: vertex count.", 0},
        {"count with letter", with_data(fmt + "element vertex 2a\n" + props_text(p17) + "end_header\n", 2, 17), "PLY: vertex count.", 0},
        {"count overflow", with_data(fmt + "element vertex 18446744073709551616\n" + props_text(p17) + "end_header\n", 0, 17),
         "PLY: vertex count.", 0},
        {"count at the 64-bit limit", with_data(fmt + "element vertex 18446744073709551615\n" + props_text(p17) + "end_header\n", 1, 17),
         truncated_data, 0},
        {"end_header at 65526", with_data(header_with_end_at(65526), 1, 17), "", 1},
        {"end_header at 65527", with_data(header_with_end_at(65527), 1, 17), "PLY: header has no end_header.", 0},
        {"ascii", with_data("ply\nformat ascii 1.0\nelement vertex 1\n" + props_text(p17) + "end_header\n", 1, 17),
         "PLY: only little-endian binary is supported.", 0},
        {"big-endian", with_data("ply\nformat binary_big_endian 1.0\nelement vertex 1\n" + props_text(p17) + "end_header\n", 1, 17),
         "PLY: only little-endian binary is supported.", 0},
        {"double x in the vertex element",
         with_data(fmt + "element vertex 1\nproperty double x\n" + props_text(without("x")) + "end_header\n", 1, 16),
         "PLY: property x of type double (float expected).", 0},
        {"double x in an element after it",
         with_data(fmt + "element vertex 1\n" + props_text(p17) + "element extra 0\nproperty double x\nend_header\n", 1, 17), "", 1},
        {"list property in the vertex element",
         with_data(fmt + "element vertex 2\n" + props_text(p17) + "property list uchar int idx\nend_header\n", 2, 17), "", 2},
        {"truncated", [&] { auto f = ply_file(p17, 3, plain_value); f.pop_back(); return f; }(), truncated_data, 0},
        // Bytes after the records are ignored; a record or more that no element declares, which a
        // count damaged short would leave, is named.
        {"count short of the records", with_data(fmt + "element vertex 2\n" + props_text(p17) + "end_header\n", 3, 17), "", 2,
         "PLY: 68 byte(s) after the 2 declared vertices, which no element declares, ignored."},
        {"a record of 62 properties after the 3 declared",
         [&] { auto f = ply_file(gs_properties(62), 3, plain_value); f.resize(f.size() + 248, 7); return f; }(), "", 3,
         "PLY: 248 byte(s) after the 3 declared vertices, which no element declares, ignored."},
        {"a few bytes of padding after the records", [&] { auto f = ply_file(p17, 2, plain_value); f.push_back('\n'); return f; }(), "", 2},
        {"count 0 before records", with_data(fmt + "element vertex 0\n" + props_text(p17) + "end_header\n", 1, 17), "", 0,
         "PLY: 68 byte(s) after the 0 declared vertices, which no element declares, ignored."},
        {"an element after the vertices holds the rest",
         with_data(fmt + "element vertex 2\n" + props_text(p17) + "element face 1\nproperty list uchar int vertex_indices\nend_header\n", 3, 17),
         "", 2},
        {"count 0", ply_file(p17, 0, plain_value), "", 0},
        {"no end_header", bytes_of("ply\nformat binary_little_endian 1.0\n"), "PLY: header has no end_header.", 0},
        {"shorter than end_header", bytes_of("ply"), "PLY: header has no end_header.", 0},
        {"no line feed after end_header", bytes_of("ply\nformat binary_little_endian 1.0\nend_header"), "PLY: truncated header.", 0},
        {"not ply", with_data("plx\nformat binary_little_endian 1.0\nelement vertex 1\n" + props_text(p17) + "end_header\n", 1, 17),
         "Not a PLY file.", 0},
        {"no z", with_data(fmt + "element vertex 1\n" + props_text(without("z")) + "end_header\n", 1, 16), "PLY: x/y/z properties missing.", 0},
        {"no f_dc_1", with_data(fmt + "element vertex 1\n" + props_text(without("f_dc_1")) + "end_header\n", 1, 16),
         "PLY: not a 3DGS model (f_dc_* missing).", 0},
        {"no scale_2", with_data(fmt + "element vertex 1\n" + props_text(without("scale_2")) + "end_header\n", 1, 16),
         "PLY: opacity/scales missing.", 0},
        {"no rot_3", with_data(fmt + "element vertex 1\n" + props_text(without("rot_3")) + "end_header\n", 1, 16),
         "PLY: rotation missing.", 0},
    };
    // The rows are independent, but an ASSERT that fails ends the whole test, so the rows after it
    // do not run. The trace names the row at fault.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto m = read_ply_splats(c.file, 0);
        if (!c.error.empty()) {
            ASSERT_FALSE(m.ok());
            EXPECT_EQ(m.error(), c.error);
            continue;
        }
        ASSERT_TRUE(m.ok()) << m.error();
        // The whole list is compared, so an unexpected extra warning fails as surely as a missing
        // one.
        EXPECT_EQ(m->warnings, c.warning.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.warning});
        ASSERT_EQ(m->positions.size(), c.count);
        // The three arrays run in parallel, index i being the same splat in each, so their lengths
        // must agree.
        EXPECT_EQ(m->covariances.size(), c.count);
        EXPECT_EQ(m->colours.size(), c.count);
        // source_count is the number of records declared, before thinning; with a cap of 0 it
        // equals the number kept.
        EXPECT_EQ(m->source_count, c.count);
        if (c.count > 1) {
            // Record 1 holds 100 · 1 + k for k = 0, 1, 2. Record 0 would read 0, 1, 2, so a wrong
            // record size or data offset shows here. Rows with fewer than two splats have no index
            // 1 to read.
            EXPECT_EQ(m->positions[1], (std::array<float, 3>{100, 101, 102}));
        }
    }
}

TEST(SplatPly, MessagesInFrench) {
    LangGuard fr(Lang::Fr);
    // No property is declared here, yet the message is about the format: it is refused before the
    // x/y/z check.
    auto m = read_ply_splats(bytes_of("ply\nformat ascii 1.0\nelement vertex 0\nend_header\n"), 0);
    ASSERT_FALSE(m.ok());
    EXPECT_EQ(m.error(), "PLY : seul le binaire little-endian est géré.");
    // Neither y nor z nor a single byte of data is present, and still the type of x is what gets
    // reported, so the type check comes before the checks for missing properties and for
    // truncation.
    auto t = read_ply_splats(with_data(std::string("ply\nformat binary_little_endian 1.0\nelement vertex 1\nproperty uchar x\nend_header\n"), 0, 0), 0);
    ASSERT_FALSE(t.ok());
    EXPECT_EQ(t.error(), "PLY : propriété x de type uchar (float attendu).");
    // One vertex declared and two stored leave 68 bytes over. That is a warning and not an error,
    // so the model loads.
    auto extra = read_ply_splats(
        with_data("ply\nformat binary_little_endian 1.0\nelement vertex 1\n" + props_text(gs_properties(17)) + "end_header\n", 2, 17), 0);
    ASSERT_TRUE(extra.ok()) << extra.error();
    EXPECT_EQ(extra->warnings, std::vector<std::string>{"PLY : 68 octet(s) après les 1 sommets annoncés, qu'aucun élément ne "
                                                        "déclare, ignorés."});
}

// A list makes the size of an element depend on its contents, so the start of the vertices can't
// be computed from the header alone: each list count has to be read on the way. The double x of
// the camera element must not be refused as a vertex x would be.
TEST(SplatPly, ElementsBeforeTheVertexElementAreSteppedOver) {
    LangGuard en(Lang::En);
    const auto p17 = gs_properties(17);
    const std::string head = "ply\nformat binary_little_endian 1.0\nelement face 2\nproperty list uchar int vertex_indices\n"
                             "property short flag\nelement camera 1\nproperty double x\nelement vertex 2\n" +
                             props_text(p17) + "end_header\n";
    // 15 bytes for the first face (a count byte, 3 · 4 for the indices, 2 for the flag), 7 for the
    // second (1 + 4 + 2) and 8 for the camera make 30 bytes to step over before the first vertex.
    std::vector<std::uint8_t> earlier = {3, 0, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 7, 0,   // 3 indices, flag
                                         1, 9, 0, 0, 0, 7, 0,                            // 1 index, flag
                                         0, 0, 0, 0, 0, 0, 0, 0};                        // camera x
    auto file = with_data(head, 0, 17);
    file.insert(file.end(), earlier.begin(), earlier.end());
    // The vertex records without a header, to go after the 30 bytes. with_data can't do it in one
    // call, as it puts records straight after the header.
    const auto records = with_data("", 2, 17);
    file.insert(file.end(), records.begin(), records.end());
    auto m = read_ply_splats(file, 0);
    ASSERT_TRUE(m.ok()) << m.error();
    ASSERT_EQ(m->positions.size(), 2u);
    // Being off by even one byte in the step over the faces and the camera would garble these
    // floats.
    EXPECT_EQ(m->positions[1], (std::array<float, 3>{100, 101, 102}));

    // A list whose count runs past the end of the file.
    auto bad = with_data(head, 0, 17);
    // The first face announces 250 indices, 1000 bytes, and the file ends right after the count.
    // The reader must compare with what is left before it moves on.
    bad.push_back(250);
    auto b = read_ply_splats(bad, 0);
    ASSERT_FALSE(b.ok());
    EXPECT_EQ(b.error(), "PLY: truncated data.");
}

// The stride is n / cap rounded up, and 1 when the cap is 0 or n fits. For 2,500,001 records at a
// cap of 2,500,000 it is already 2, so half of them go: the cap is a ceiling, not a target.
TEST(SplatPly, ThinningKeepsEveryStrideRecordFromTheFirst) {
    struct Case {
        std::uint64_t n, cap, stride;
    };
    for (const Case& c : {Case{10, 0, 1}, Case{10, 1, 10}, Case{3'000'000, 2'500'000, 2}, Case{2'500'000, 2'500'000, 1},
                          Case{2'500'001, 2'500'000, 2}, Case{0, 5, 1}, Case{7, 100, 1}})
        EXPECT_EQ(splat_stride(c.n, c.cap), c.stride) << c.n << " " << c.cap;

    const auto file = ply_file(gs_properties(17), 10, plain_value);
    auto all = read_ply_splats(file, 0);
    ASSERT_TRUE(all.ok());
    EXPECT_EQ(all->positions.size(), 10u);
    // Stride 10 over 10 records keeps record 0 alone.
    auto one = read_ply_splats(file, 1);
    ASSERT_TRUE(one.ok());
    ASSERT_EQ(one->positions.size(), 1u);
    EXPECT_EQ(one->positions[0][0], 0.0f);
    // Still the number in the file, not the number kept, so a caller can tell that the capture was
    // thinned.
    EXPECT_EQ(one->source_count, 10u);
    // 10 at a cap of 4: stride 3, records 0, 3, 6, 9.
    auto some = read_ply_splats(file, 4);
    ASSERT_TRUE(some.ok());
    ASSERT_EQ(some->positions.size(), 4u);
    EXPECT_EQ(some->positions[3][0], 900.0f);
}

TEST(SplatPly, LargeCaptureDecodedOnSeveralWorkersMatchesRecordByRecord) {
    // 200,000 records at a cap of 150,000 give a stride of 2, hence 100,000 splats, and kept splat
    // i is record 2 i of the file.
    const std::uint64_t n = 200'000;
    const auto file = test::synthetic_capture(n, 17);
    auto m = read_ply_splats(file, 150'000);  // stride 2
    ASSERT_TRUE(m.ok());
    ASSERT_EQ(m->positions.size(), 100'000u);
    // The offset of the first record: 11 is the length of "end_header" with its line feed. The
    // search is held to the first 4096 bytes, so the header must fit in them.
    const std::size_t header = std::string_view(reinterpret_cast<const char*>(file.data()), 4096).find("end_header\n") + 11;
    // The first and last splats and two between them, so that a stretch decoded into the wrong
    // place, or left out, is likely to show.
    for (std::size_t i : {std::size_t{0}, std::size_t{33'333}, std::size_t{66'667}, std::size_t{99'999}}) {
        float x;
        // Copied rather than read through a float pointer, as the header's length gives no
        // alignment for the records.
        std::memcpy(&x, file.data() + header + 2 * i * 68, 4);
        EXPECT_EQ(m->positions[i][0], x) << i;
    }
}

// A large capture is converted on the shared workers, started once for the program, and on the
// reading thread, not on threads started for each piece of the file.
TEST(SplatPly, ALargeCaptureStartsNoThreadsOfItsOwn) {
    test::TempDir dir;
    const std::filesystem::path path = dir.write("large.ply", test::synthetic_capture(400'000, 17));
    // Must come before the count below. If the load were the first to start the shared workers,
    // they would appear as new threads and fail the test.
    run_pieces(16, [](std::size_t) {});  // the shared workers are up
    const std::size_t before = test::process_threads();
    // Carries the number of splats out of the lambda, where the model itself is destroyed.
    std::size_t kept = 0;
    const std::size_t most = test::most_threads_while([&] {
        Result<SplatModel> m = load_splat_scene(path, 0);
        if (m.ok()) kept = m->positions.size();
    });
    EXPECT_LE(most, before);
    // Without this a load that failed at once would pass the thread check, having started nothing.
    EXPECT_EQ(kept, 400'000u);
}

// A PLY file is converted as it is read: its header once the bytes before the records are in,
// however large the elements before them, then its records as they arrive. A file and its
// bytes give the same model, or the same refusal.
TEST(SplatPly, FileReadInPiecesMatchesItsBytes) {
    LangGuard en(Lang::En);
    const auto p17 = gs_properties(17);
    // Over one piece of elements before the vertices, and an element after them.
    auto earlier = with_data("ply\nformat binary_little_endian 1.0\nelement extra 1100000\nproperty double t\nelement vertex 3000\n" +
                                 props_text(p17) + "element face 1\nproperty uchar n\nend_header\n",
                             0, 17);
    // 1,100,000 doubles of 8 bytes put 8.8 MB between the header and the first vertex.
    earlier.resize(earlier.size() + 8 * 1'100'000, 0x11);
    const auto records = with_data("", 3000, 17);
    earlier.insert(earlier.end(), records.begin(), records.end());
    // The single uchar of the face element, so nothing in this file is left undeclared.
    earlier.push_back(0);
    auto truncated = earlier;
    // Takes away the face byte and 99 bytes of records: the whole last record and 31 bytes of the
    // one before it.
    truncated.resize(truncated.size() - 100);
    auto list_past_end = with_data("ply\nformat binary_little_endian 1.0\nelement face 2\nproperty list uchar int vertex_indices\n"
                                   "element vertex 2\n" + props_text(p17) + "end_header\n",
                                   0, 17);
    // Announces 250 indices with nothing behind them, so the file ends while the elements before
    // the vertices are still being stepped over.
    list_past_end.push_back(250);
    const auto capture = test::synthetic_capture(150'000, 17);
    // The bytes go to both readers with the same cap. The name becomes the file name and must not
    // hold a path separator.
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
        std::uint64_t cap;
    };
    // Four of these must be refused: truncated, list_past_end, no_end_header and not_ply. The
    // 70,000 characters of no_end_header run past the 65,536 bytes in which the end of the header
    // is looked for. thinned has a stride of 4, as 150,000 / 40,000 is 3.75, and keeps 37,500.
    // count_short leaves one record over, so the warning must also come out when the file is read
    // in pieces.
    const Case cases[] = {
        {"capture", capture, 0},
        {"thinned", capture, 40'000},
        {"earlier", earlier, 0},
        {"truncated", truncated, 0},
        {"list_past_end", list_past_end, 0},
        {"count_short", with_data("ply\nformat binary_little_endian 1.0\nelement vertex 2999\n" + props_text(p17) + "end_header\n", 3000, 17), 0},
        {"no_end_header", bytes_of("ply\nformat binary_little_endian 1.0\nelement vertex 1\n" + std::string(70000, 'c')), 0},
        {"not_ply", bytes_of("plx\nformat binary_little_endian 1.0\nend_header\n"), 0},
    };
    test::TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto read = load_splat_scene(dir.write(std::string(c.name) + ".ply", c.bytes), c.cap);
        auto whole = read_ply_splats(c.bytes, c.cap);
        // Both must load or both must refuse; the message printed on a mismatch is that of the
        // side which refused.
        ASSERT_EQ(read.ok(), whole.ok()) << (read.ok() ? whole.error() : read.error());
        if (!whole.ok()) {
            EXPECT_EQ(read.error(), whole.error());
            continue;
        }
        // Keeps the comparisons below from passing on two empty models. The smallest file that
        // loads has 2999 splats.
        EXPECT_GT(read->positions.size(), 1000u);
        EXPECT_EQ(read->warnings, whole->warnings);
        EXPECT_EQ(read->positions, whole->positions);
        EXPECT_EQ(read->colours, whole->colours);
        EXPECT_EQ(read->covariances, whole->covariances);
    }
}

TEST(SplatPly, ColoursAndOpacity) {
    // One value for the three f_dc properties and one for opacity, with the bytes they must
    // become.
    struct Case {
        float f_dc, opacity;
        std::uint8_t colour, alpha;
    };
    const auto props = gs_properties(17);
    // Colour is 0.5 + 0.28209478 · f_dc, clamped to 0..1, times 255 and cut to a whole number: 0
    // gives 127.5, so 127, while 10 and -10 hit the clamps. Opacity goes through 1 / (1 + e^-x),
    // so 0 gives 127 again and ±100 reach 255 and 0. A NaN passes through a clamp, and converting
    // it to an integer is undefined in C++, so its result of 0 has to be provided for.
    for (const Case& c : {Case{10, 0, 255, 127}, Case{-10, 0, 0, 127}, Case{0, 100, 127, 255}, Case{0, -100, 127, 0},
                          Case{NAN, NAN, 0, 0}}) {
        auto file = ply_file(props, 1, [&](std::uint64_t, std::size_t k) {
            // rfind with position 0 is a test for a prefix: it matches f_dc_0, f_dc_1 and f_dc_2
            // alike.
            if (props[k].rfind("f_dc", 0) == 0) return c.f_dc;
            return props[k] == "opacity" ? c.opacity : 0.0f;
        });
        auto m = read_ply_splats(file, 0);
        ASSERT_TRUE(m.ok());
        EXPECT_EQ(m->colours[0], (std::array<std::uint8_t, 4>{c.colour, c.colour, c.colour, c.alpha})) << c.f_dc;
    }
}

TEST(SplatCovariance, MatchesNumpyForRandomQuaternions) {
    struct Case {
        std::array<float, 4> q;
        std::array<float, 3> s;
        std::array<float, 6> expected;  // numpy, float64 then rounded to float32
    };
    // The quaternions are not of unit length. The second has a squared length of about 2.66, yet
    // its expected diagonal adds up to 1.388, the sum of its squared scales, which holds only if
    // the quaternion is normalised first.
    const Case cases[] = {
        {{0.00123015337f, 0.298745543f, -0.274137855f, -0.89059186f}, {0.607330918f, 1.74837136f, 0.0204779562f}, {0.331345737f, 0.486809433f, -0.0970653817f, 2.18366766f, -1.28044105f, 0.91105926f}},
        {{1.34021521f, -0.492206514f, -0.620474875f, 0.489842057f}, {0.564066947f, 0.517190456f, 0.895701826f}, {0.62875247f, -0.095641382f, -0.215943828f, 0.332091272f, 0.0918014348f, 0.427095503f}},
        {{-0.0292518232f, 0.695303202f, -1.34421456f, -0.457615763f}, {1.24813664f, 1.97803068f, 0.438464314f}, {2.84368992f, -0.641245306f, -1.10271764f, 1.67317533f, 1.07678461f, 1.145836f}},
        {{-0.235091135f, -1.26744652f, 0.271264344f, 0.156751081f}, {1.03462875f, 0.937749982f, 1.83516383f}, {1.25157416f, 0.142022029f, 0.648835063f, 1.12485349f, 0.669532835f, 2.9412303f}},
    };
    for (const Case& c : cases) {
        const auto got = splat_covariance(c.q, c.s);
        // The tolerance is absolute near zero and grows with the value: about 2e-6 for a small
        // entry, about 8e-6 for 2.94.
        for (int i = 0; i < 6; ++i) EXPECT_NEAR(got[i], c.expected[i], 2e-6 * (1 + std::fabs(c.expected[i]))) << i;
    }
    // A zero quaternion is the identity rotation, not NaN.
    EXPECT_EQ(splat_covariance({0, 0, 0, 0}, {2, 3, 4}), (std::array<float, 6>{4, 0, 0, 9, 0, 16}));
}

TEST(SplatDot, SizesRotationsAndDispatch) {
    LangGuard en(Lang::En);
    const std::string size_error = "Invalid .splat file (size not a multiple of 32).";
    // A size of 0 is a multiple of 32, but a file without a single record is refused with the same
    // message.
    for (std::size_t size : {0u, 31u, 33u}) {
        auto m = read_dot_splat(std::vector<std::uint8_t>(size, 0), 0);
        ASSERT_FALSE(m.ok()) << size;
        EXPECT_EQ(m.error(), size_error);
    }
    const float pos[3] = {1, 2, 3}, scales[3] = {0.5f, 2, 3};
    const std::uint8_t rgba[4] = {10, 20, 30, 40};
    std::vector<std::uint8_t> file;
    // A rotation byte of 128 stands for 0, so the first record is a turn by nothing and the second
    // a zero quaternion. Both must give the same unrotated covariance.
    test::append_dot_splat(file, pos, scales, rgba, std::array<std::uint8_t, 4>{255, 128, 128, 128}.data());
    test::append_dot_splat(file, pos, scales, rgba, std::array<std::uint8_t, 4>{128, 128, 128, 128}.data());
    auto one = read_dot_splat(std::span(file).first(32), 0);
    ASSERT_TRUE(one.ok());
    ASSERT_EQ(one->positions.size(), 1u);
    EXPECT_EQ(one->positions[0], (std::array<float, 3>{1, 2, 3}));
    EXPECT_EQ(one->colours[0], (std::array<std::uint8_t, 4>{10, 20, 30, 40}));
    // The squares of 0.5, 2 and 3. Scales in a .splat are used as they are, while those of a .ply
    // go through exp first.
    EXPECT_EQ(one->covariances[0], (std::array<float, 6>{0.25f, 0, 0, 4, 0, 9}));
    auto two = read_dot_splat(file, 0);
    ASSERT_TRUE(two.ok());
    EXPECT_EQ(two->covariances[1], (std::array<float, 6>{0.25f, 0, 0, 4, 0, 9}));

    test::TempDir dir;
    // The extension is matched without regard to case, and the path is kept in the model as it was
    // given.
    for (const char* name : {"a.splat", "b.SPLAT", "c.Splat"}) {
        auto m = load_splat_scene(dir.write(name, file), 0);
        ASSERT_TRUE(m.ok()) << name;
        EXPECT_EQ(m->path, dir.file(name));
    }
    auto ply = load_splat_scene(dir.write("d.PLY", ply_file(gs_properties(17), 2, plain_value)), 0);
    EXPECT_TRUE(ply.ok());
    // The contents are a valid .splat; the name alone leads to the refusal. Just the last
    // extension counts, so e.ply.bak is not taken for a .ply.
    for (const char* name : {"e.ply.bak", "f", "g.obj"}) {
        auto m = load_splat_scene(dir.write(name, file), 0);
        ASSERT_FALSE(m.ok()) << name;
        EXPECT_EQ(m.error(), "Unsupported format (expected a 3DGS .ply or a .splat).");
    }
    auto missing = load_splat_scene(dir.file("none.ply"), 0);
    ASSERT_FALSE(missing.ok());
    // Only the start is compared, since the rest of the message is left open here.
    EXPECT_EQ(missing.error().rfind("Cannot open file: ", 0), 0u) << missing.error();
    LangGuard fr(Lang::Fr);
    EXPECT_EQ(load_splat_scene(dir.file("none.ply"), 0).error().rfind("Ouverture impossible : ", 0), 0u);
}

// A splat whose centre is not finite is dropped with its colour and covariance, counted in a
// warning, whichever reader and door it comes through; the others keep their order.
TEST(SplatDot, SplatsOfNonFinitePositionAreDropped) {
    LangGuard en(Lang::En);
    const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
    // Record i at x = i, except records 1 and 3.
    auto x_of = [&](std::uint64_t i) { return i == 1 ? inf : i == 3 ? nan : float(i); };
    std::vector<std::uint8_t> dot;
    for (std::uint64_t i = 0; i < 5; ++i) {
        // Record 4 has a finite x and an infinite z, so a check of x alone would let it in. With
        // records 1 and 3 that makes three dropped, and records 0 and 2 remain.
        const float pos[3] = {x_of(i), 0, i == 4 ? -inf : 1.0f}, sc[3] = {1, 1, 1};
        // The red byte carries the record number, so that a colour can be traced back to its
        // record.
        const std::uint8_t rgba[4] = {std::uint8_t(i), 0, 0, 255}, rot[4] = {255, 128, 128, 128};
        test::append_dot_splat(dot, pos, sc, rgba, rot);
    }
    const auto ply = ply_file(gs_properties(17), 5, [&](std::uint64_t i, std::size_t k) {
        return k == 0 ? x_of(i) : k == 2 && i == 4 ? -inf : 0.0f;
    });
    test::TempDir dir;
    // The same five records through both in-memory readers and through load_splat_scene for both
    // extensions.
    const Result<SplatModel> read[] = {read_dot_splat(dot, 0), read_ply_splats(ply, 0),
                                       load_splat_scene(dir.write("a.splat", dot), 0),
                                       load_splat_scene(dir.write("a.ply", ply), 0)};
    for (const Result<SplatModel>& m : read) {
        ASSERT_TRUE(m.ok()) << m.error();
        ASSERT_EQ(m->positions.size(), 2u);
        EXPECT_EQ(m->positions[0][0], 0.0f);
        EXPECT_EQ(m->positions[1][0], 2.0f);
        EXPECT_EQ(m->covariances.size(), 2u);
        EXPECT_EQ(m->colours.size(), 2u);
        // Dropped splats still count as part of the source.
        EXPECT_EQ(m->source_count, 5u);
        EXPECT_EQ(m->warnings, std::vector<std::string>{"3 splat(s) with a non-finite position skipped."});
    }
    // The second splat kept has the red of record 2. If colours were not dropped together with
    // positions, record 1 would show here. The .ply records all have the same colour, so this can
    // be seen only in the .splat.
    EXPECT_EQ(read[0]->colours[1][0], 2);
}

// A .splat file is converted as it is read, piece by piece: every kept record, thinned or not,
// is the one the whole bytes give, across the pieces' ends.
TEST(SplatDot, FileReadInPiecesMatchesItsBytes) {
    const std::uint64_t n = 300'001;  // over one piece
    std::vector<std::uint8_t> bytes;
    bytes.reserve(n * 32);
    for (std::uint64_t i = 0; i < n; ++i) {
        // x is the record number, exact in a float as it stays below 2^24, so a lost or repeated
        // record shows in the positions.
        const float pos[3] = {float(i), float(i % 7), -1.0f}, sc[3] = {0.01f, 0.02f * float(i % 5 + 1), 0.03f};
        const std::uint8_t rgba[4] = {std::uint8_t(i), std::uint8_t(i >> 8), std::uint8_t(i >> 16), 200};
        // The first byte stays between 200 and 249, so no quaternion here is zero; the others wrap
        // around 256 and vary the rotation.
        const std::uint8_t rot[4] = {std::uint8_t(200 + i % 50), std::uint8_t(i * 7), std::uint8_t(i * 13), 128};
        test::append_dot_splat(bytes, pos, sc, rgba, rot);
    }
    test::TempDir dir;
    const auto path = dir.write("big.splat", bytes);
    for (std::uint64_t cap : {std::uint64_t{0}, std::uint64_t{100'000}}) {
        SCOPED_TRACE(cap);
        auto read = load_splat_scene(path, cap);
        auto whole = read_dot_splat(bytes, cap);
        ASSERT_TRUE(read.ok()) << read.error();
        ASSERT_TRUE(whole.ok());
        EXPECT_EQ(read->source_count, n);
        // 300,001 / 100,000 rounds up to a stride of 4. Records 0, 4, ... 300,000 are kept, 75,001
        // of them, and as 300,000 is itself a multiple of 4 the last record is kept with either
        // cap.
        EXPECT_EQ(read->positions.size(), cap == 0 ? n : 75'001u);  // stride 4
        EXPECT_EQ(read->positions.back()[0], float(n - 1));
        EXPECT_EQ(read->positions, whole->positions);
        EXPECT_EQ(read->colours, whole->colours);
        EXPECT_EQ(read->covariances, whole->covariances);
    }
}

// Only a regular file is read: a FIFO nobody writes to would block the import for ever, a device
// would fill memory.
TEST(SplatDot, FifosDevicesAndOversizedFilesAreRefusedAtOnce) {
    test::TempDir dir;
    // Opening a FIFO for reading normally waits for a writer, so its type has to be known before
    // such an open.
    ASSERT_EQ(::mkfifo(dir.file("pipe.ply").c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo(dir.file("pipe.splat").c_str(), 0600), 0);
    // /dev/zero has no end: reading until the end of the file would never finish.
    std::filesystem::create_symlink("/dev/zero", dir.file("zero.splat"));
    std::filesystem::create_symlink("/dev/zero", dir.file("zero.ply"));
    std::filesystem::create_directory(dir.file("folder.ply"));
    const std::string not_regular = "Cannot open file: not a regular file.";
    const std::pair<const char*, std::string> cases[] = {
        {"pipe.ply", not_regular},   {"pipe.splat", not_regular}, {"zero.splat", not_regular},
        {"zero.ply", not_regular},   {"folder.ply", not_regular},
    };
    for (const auto& [name, message] : cases) {
        SCOPED_TRACE(name);
        const std::filesystem::path path = dir.file(name);
        // The load runs on a thread of its own so that the wait for it can be bounded at 20
        // seconds. The language guard lives inside the task and covers the whole load.
        auto done = std::async(std::launch::async, [&] {
            LangGuard en(Lang::En);
            return load_splat_scene(path, 0);
        });
        ASSERT_EQ(done.wait_for(std::chrono::seconds(20)), std::future_status::ready) << "the read blocked";
        auto m = done.get();
        ASSERT_FALSE(m.ok());
        EXPECT_EQ(m.error(), message);
    }
    LangGuard fr(Lang::Fr);
    EXPECT_EQ(load_splat_scene(dir.file("zero.ply"), 0).error(), "Ouverture impossible : ce n'est pas un fichier ordinaire.");
}

// A capture's size is no limit, as it is read a piece at a time: files far over 4 GiB (sparse,
// so that only their declared size is large) are read, and refused only for what they hold or
// for the memory that the splats kept would take.
TEST(SplatDot, LargeCapturesAreLimitedByMemoryOnly) {
    test::TempDir dir;
    // The 5 is widened before the shift, as 5 · 2^30 does not fit in a 32-bit int.
    const std::uint64_t k5GiB = std::uint64_t{5} << 30;
    // Writes the start and extends the file to `size`; the added part reads as zeros. `size` must
    // not be smaller than `start`, or the file would be cut instead.
    auto sparse = [&](const char* name, const std::string& start, std::uint64_t size) {
        const std::filesystem::path p = dir.write(name, start);
        std::filesystem::resize_file(p, size);
        return p;
    };
    // Ten properties and no rot_*, so a reader that gets past the size of the file must end on the
    // missing rotation.
    const std::string no_rotation =
        "ply\nformat binary_little_endian 1.0\nelement vertex 1000\nproperty float x\nproperty float y\n"
        "property float z\nproperty float f_dc_0\nproperty float f_dc_1\nproperty float f_dc_2\n"
        "property float opacity\nproperty float scale_0\nproperty float scale_1\nproperty float scale_2\n"
        "end_header\n";
    // More splats than memory could hold once kept, every one of them kept.
    const std::uint64_t too_many = memory_ceiling() / 40 + 1;
    struct Case {
        const char* what;
        std::filesystem::path path;
        std::uint64_t cap;
        std::string error;
    };
    // 5 GiB is a multiple of 32, so one more byte makes the size wrong. The last row has a valid
    // size and a cap of 0: thinning would bring the number kept down, so it is the row that must
    // run into the memory limit.
    const Case cases[] = {
        {"a .splat of 5 GiB and one byte", sparse("odd.splat", std::string(32, '\0'), k5GiB + 1), kImportSplatCap,
         "Invalid .splat file (size not a multiple of 32)."},
        {"a .ply of 5 GiB", sparse("big.ply", no_rotation, k5GiB), kImportSplatCap, "PLY: rotation missing."},
        {"a .splat whose every splat is kept", sparse("all.splat", std::string(32, '\0'), 32 * too_many), 0,
         "Not enough memory to open this file."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LangGuard en(Lang::En);
        auto m = load_splat_scene(c.path, c.cap);
        ASSERT_FALSE(m.ok());
        EXPECT_EQ(m.error(), c.error);
    }
    LangGuard fr(Lang::Fr);
    EXPECT_EQ(load_splat_scene(dir.file("all.splat"), 0).error(), "Mémoire insuffisante pour ouvrir ce fichier.");
}

// A capture from a real trainer: every value follows from the bytes of its record.
TEST(SplatRealData, ThreeSplatsOfATrainedCapture) {
    const auto path = test::realdata_path("splat/three.ply");
    // The capture is optional: without it the test is skipped, not failed.
    if (!std::filesystem::exists(path)) GTEST_SKIP() << "no " << path;
    auto bytes = read_file_bytes(path);
    ASSERT_TRUE(bytes.ok());
    auto m = load_splat_scene(path, kImportSplatCap);
    ASSERT_TRUE(m.ok()) << m.error();
    ASSERT_EQ(m->positions.size(), 3u);
    EXPECT_EQ(m->source_count, 3u);
    const auto props = gs_properties(62);
    const std::string_view text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
    const std::size_t start = text.find("end_header\n") + 11;
    // Three records of 62 floats, 248 bytes each, and nothing after them. The offsets used below
    // rest on this.
    ASSERT_EQ(bytes->size(), start + 3 * 248);
    for (std::size_t i = 0; i < 3; ++i) {
        // Reads the named property of record i straight from the bytes. The name must be one of
        // the 62: for an unknown one the index would be 62, which is the start of the next record.
        auto f = [&](std::string_view name) {
            const std::size_t k = static_cast<std::size_t>(std::find(props.begin(), props.end(), name) - props.begin());
            float v;
            std::memcpy(&v, bytes->data() + start + i * 248 + 4 * k, 4);
            return v;
        };
        EXPECT_EQ(m->positions[i], (std::array<float, 3>{f("x"), f("y"), f("z")}));
        // Works the colour out apart from the reader. The conversion cuts off the fraction, so
        // rounding instead would differ by one for many values.
        auto dc = [](float v) { return static_cast<std::uint8_t>(255.0f * std::clamp(0.5f + 0.28209478f * v, 0.0f, 1.0f)); };
        const auto alpha = static_cast<std::uint8_t>(255.0f / (1.0f + std::exp(-f("opacity"))));
        EXPECT_EQ(m->colours[i], (std::array<std::uint8_t, 4>{dc(f("f_dc_0")), dc(f("f_dc_1")), dc(f("f_dc_2")), alpha}));
        // Compared for exact equality, so the reader has to take exp of the scales in float and
        // pass the rotation in the same order, rot_0 first.
        EXPECT_EQ(m->covariances[i], splat_covariance({f("rot_0"), f("rot_1"), f("rot_2"), f("rot_3")},
                                                      {std::exp(f("scale_0")), std::exp(f("scale_1")), std::exp(f("scale_2"))}));
    }
}

}  // namespace
}  // namespace lum
