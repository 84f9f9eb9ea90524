/*
 * Tests the cvx writer and reader against each other and against files laid out by hand. Crafted
 * builds a file from a JSON text and blob records whose lengths, streams or counts can be spoiled,
 * and the reader must refuse it with an exact message or load it. Random and large recordings go
 * through a save and a read, on several workers and under a lowered memory ceiling, and come back
 * with the same values. Error texts follow a language setting that outlives a test, so tests that
 * compare them set it first.
 */
#include "model/cvx.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <signal.h>
#include <sys/resource.h>
#include <zlib.h>

#include "base/files.h"
#include "base/memory_ceiling.h"
#include "base/text.h"
#include "importers/read_data_file.h"
#include "model/cvx_encoding.h"
#include "support/cvx_compare.h"
#include "support/lang_guard.h"
#include "support/peak_memory.h"
#include "support/temp_dir.h"

namespace lum {
namespace {

using test::expect_axis_back;
using test::expect_values_back;

// As samples and stamps, NaN and infinity are expected back; in a calibration, filter or epoch
// they have no JSON form, and the setting comes back as none.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

using ByteVec = std::vector<std::uint8_t>;

// Appends the lowest byte first, as the file stores its integers: 0x01020304 becomes 04 03 02 01.
void put_u32(ByteVec& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

ByteVec as_bytes(std::string_view s) { return ByteVec(s.begin(), s.end()); }

// Each double takes eight bytes, so three stamps make a blob of 24. The vector is taken by value
// so that callers can pass a brace list.
ByteVec f64_bytes(std::vector<double> v) {
    ByteVec out;
    append_f64s(v, out);
    return out;
}

// One blob record; the lengths and the stream can be spoiled on purpose.
struct BlobSpec {
    // The stream and the declared length are derived from this unless they are given. A spec with
    // its own stream and an empty raw must therefore set r too, or it declares a length of 0.
    ByteVec raw;
    std::optional<ByteVec> stream;     // default: raw compressed
    std::optional<std::uint32_t> z;    // default: the stream's length
    std::optional<std::uint32_t> r;    // default: raw's length
};

// A file laid out by hand from a metadata text and blob records.
struct Crafted {
    // Plain JSON; bytes() compresses it. Changing it in a copied Crafted keeps both metadata
    // lengths right unless meta_len is set.
    std::string meta;
    std::vector<BlobSpec> blobs;
    std::uint32_t version = 1;
    std::optional<std::uint32_t> meta_len;  // default: the text's length
    // Stands in for the number of records written, without changing how many there are.
    std::optional<std::uint32_t> blob_count;

    // The layout the offsets in the tests rely on: magic at 0, version at 4, compressed metadata
    // length z at 8, raw metadata length at 12, the metadata stream at 16, the blob count at 16 +
    // z and the first record at 20 + z. A record is its stream length, its raw length and the
    // stream.
    ByteVec bytes() const {
        ByteVec out = as_bytes("CVX1");
        put_u32(out, version);
        ByteVec z = zlib_compress(as_bytes(meta), 6);
        put_u32(out, static_cast<std::uint32_t>(z.size()));
        put_u32(out, meta_len.value_or(static_cast<std::uint32_t>(meta.size())));
        out.insert(out.end(), z.begin(), z.end());
        put_u32(out, blob_count.value_or(static_cast<std::uint32_t>(blobs.size())));
        for (const auto& b : blobs) {
            ByteVec s = b.stream.value_or(zlib_compress(b.raw, 6));
            put_u32(out, b.z.value_or(static_cast<std::uint32_t>(s.size())));
            put_u32(out, b.r.value_or(static_cast<std::uint32_t>(b.raw.size())));
            out.insert(out.end(), s.begin(), s.end());
        }
        return out;
    }
};

// Leaves version 1 and the derived lengths in place, so the result is consistent until a test
// changes a field.
Crafted make(std::string meta, std::vector<BlobSpec> blobs = {}) {
    Crafted c;
    c.meta = std::move(meta);
    c.blobs = std::move(blobs);
    return c;
}

// Metadata of a recording with a shared axis `time` and channels given as JSON texts.
std::string meta_with(std::string time, std::vector<std::string> channels) {
    // The axis is pasted in as JSON, so a plain variant needs its own quotes: "Array" with them,
    // not the bare word.
    std::string s = R"({"format":1,"app_version":"0144","source":"x","time":)" + time + R"(,"channels":[)";
    for (std::size_t i = 0; i < channels.size(); ++i) s += (i ? "," : "") + channels[i];
    return s + "]}";
}

// The encoding and the time are JSON texts as well. The count n is written as given and nothing
// here ties it to the blob, which lets a case claim more or fewer samples than are stored.
std::string cvx_chan(std::string name, std::uint64_t n, std::string enc, std::string time) {
    return R"({"name":")" + name + R"(","filter":"None","n":)" + std::to_string(n) + R"(,"enc":)" + enc +
           R"(,"time":)" + time + "}";
}

// One run of three stamps from 0 in steps of 1: 0, 1, 2. Runs live in the metadata, so such an
// axis has no blob record.
const std::string kThreeStamps = R"({"Segments":[[0.0,1.0,3]]})";

Result<CvxContents> read_crafted(const Crafted& c) {
    ByteVec b = c.bytes();
    return read_cvx_bytes(b, "mem");
}

// A good file is copied and changed in one way or a few per case, and the cases follow the reader
// from the magic down to the channels. Comparing full messages also pins which check speaks first
// when a change breaks more than one rule.
TEST(CvxReader, EveryMessageInItsOrder) {
    set_current_lang(Lang::En);
    const ByteVec u8x3 = {1, 2, 3};
    Crafted good = make(meta_with(kThreeStamps, {cvx_chan("speed", 3, R"("F32")", R"("Shared")")}), {{f64_bytes({}), {}, {}, {}}});
    // Three F32 samples are 12 bytes. The length cases below count from this number.
    good.blobs[0].raw = encode_values(std::vector<double>{1, 2, 3}, {ValEncKind::F32, 1, 0});
    // If the untouched file did not load, the refusals below would prove nothing about the damage.
    ASSERT_TRUE(read_crafted(good).ok()) << read_crafted(good).error();

    struct Case {
        const char* what;
        ByteVec file;
        std::string message;  // a prefix when it ends with "…"
    };
    std::vector<Case> cases;
    // Takes the bytes by value, so f can be refilled for the next case after being passed.
    auto add = [&](const char* what, ByteVec f, std::string m) { cases.push_back({what, std::move(f), std::move(m)}); };

    ByteVec f = good.bytes();
    // One byte less than the fixed header of 16. The magic itself is intact, yet so short a file
    // is reported as unrecognised rather than truncated.
    add("15 bytes", ByteVec(f.begin(), f.begin() + 15), "Unrecognised CVX file (magic).");
    f = good.bytes();
    f[3] = '2';
    add("other magic", f, "Unrecognised CVX file (magic).");
    Crafted c = good;
    c.version = 2;
    add("version 2", c.bytes(), "CVX file of format 2 — this version only reads ≤ 1.");
    f = good.bytes();
    // Sets the two low bytes of the compressed metadata length, which makes it 65535 and more than
    // the file holds.
    f[8] = 0xFF, f[9] = 0xFF;
    add("metadata past the end", f, "Truncated CVX metadata.");
    // A complete header with both lengths 0. The empty stream then fails in the inflater, not in a
    // length check.
    ByteVec empty_meta = as_bytes("CVX1");
    put_u32(empty_meta, 1), put_u32(empty_meta, 0), put_u32(empty_meta, 0);
    add("empty metadata stream", empty_meta, "Unreadable CVX metadata: unexpected end of stream");
    f = good.bytes();
    // Offset 16 is the first byte of the metadata's zlib header, so the stream is refused before
    // it yields any text.
    f[16] = 0x00;
    add("broken metadata stream", f, "Unreadable CVX metadata: incorrect header check");
    c = good;
    c.meta_len = static_cast<std::uint32_t>(c.meta.size() + 1);
    add("metadata length off by one", c.bytes(), "Inconsistent CVX metadata size.");
    c = good;
    // Pads with spaces to one byte over 32 MiB. Spaces after the object are valid JSON and
    // compress to very little, so the size limit is what refuses the file.
    c.meta += std::string((std::size_t{32} << 20) - c.meta.size() + 1, ' ');  // well-formed, but past any real file's
    add("metadata past 32 MiB", c.bytes(), "Inconsistent CVX metadata size.");
    c = good;
    c.meta = R"({"app_version":"0144","time":"Array","channels":[]})";
    add("no format", c.bytes(), "CVX metadata: missing field `format`…");
    c = good;
    // Both "app_version" and "channels" are missing; the message names the one that comes first in
    // field order.
    c.meta = R"({"format":1,"time":"Array"})";
    add("first missing key wins", c.bytes(), "CVX metadata: missing field `app_version`…");
    c = good;
    c.meta = meta_with(kThreeStamps, {});
    c.blobs.clear();
    f = c.bytes();
    // With no blob records, the last four bytes of the file are the blob count.
    f.resize(f.size() - 4);
    add("no blob count", f, "Truncated CVX file.");
    c = good;
    c.meta = meta_with(R"("Shared")", {});
    c.blobs.clear();
    add("shared axis marked shared", c.bytes(), "Dataset time axis marked as “shared”.");
    c = good;
    // An explicit shared axis takes the first blob record, and this file has none.
    c.meta = meta_with(R"("Array")", {});
    c.blobs.clear();
    add("shared axis blob missing", c.bytes(), "Truncated blob.");
    c = good;
    c.blobs[0].z = 1000;
    add("blob past the end", c.bytes(), "Truncated blob.");
    c = good;
    // Two channels but one record: the first channel uses it up and the second finds the end of
    // the file.
    c.meta = meta_with(kThreeStamps, {cvx_chan("a", 3, R"("F32")", R"("Shared")"), cvx_chan("b", 3, R"("F32")", R"("Shared")")});
    add("second channel has no blob", c.bytes(), "Truncated blob.");
    c = good;
    // 78 9C is a valid zlib header, so the failure comes from the data behind it: the low bits of
    // FF name a block type that deflate does not have.
    c.blobs[0].stream = ByteVec{0x78, 0x9C, 0xFF, 0xFF};
    add("blob stream broken", c.bytes(), "CVX inflate failed: …");
    c = good;
    // Declares 11 bytes where the stream gives 12.
    c.blobs[0].r = 11;
    add("blob raw length short", c.bytes(), "Inconsistent CVX blob size.");
    c = good;
    // The opposite case: the stream is whole and ends after 8 bytes, while 12 are declared.
    c.blobs[0].stream = zlib_compress(ByteVec(8, 0), 6);
    add("blob stream ends before the values", c.bytes(), "Inconsistent CVX blob size.");
    c = good;
    c.blobs[0].stream = zlib_compress(good.blobs[0].raw, 6);
    // Flips a bit in the last byte of the stream, which belongs to its Adler-32. The samples
    // inflate correctly, so the checksum alone gives the damage away.
    c.blobs[0].stream->back() ^= 1;
    add("blob checksum wrong", c.bytes(), "CVX inflate failed: incorrect data check");
    c = good;
    // Four F32 samples need 16 bytes and the blob has 12. The blob agrees with its own declared
    // length, so the fault is told as a short value blob.
    c.meta = meta_with(kThreeStamps, {cvx_chan("speed", 4, R"("F32")", R"("Shared")")});
    add("value blob short", c.bytes(), "Truncated value blob.");
    c = good;
    // Two samples against a shared axis of three stamps. The blob is long enough for two, which
    // leaves the mismatch with the axis as the fault.
    c.meta = meta_with(kThreeStamps, {cvx_chan("speed", 2, R"("F32")", R"("Shared")")});
    add("shared-axis channel too short", c.bytes(), "Channel “speed”: time and values are misaligned.");
    c = good;
    // The runs give 2 + 2 = 4 stamps for 3 samples.
    c.meta = meta_with(kThreeStamps, {cvx_chan("rpm", 3, R"("F32")", R"({"Segments":[[0.0,1.0,2],[5.0,1.0,2]]})")});
    add("segments one more than n", c.bytes(), "Channel “rpm”: time and values are misaligned.");
    c = good;
    // The counts add up to 8589934590, which does not fit in 32 bits; the sum has to be compared
    // with n at its full size.
    c.meta = meta_with(kThreeStamps, {cvx_chan("rpm", 3, R"("F32")", R"({"Segments":[[0.0,1.0,4294967295],[0.0,1.0,4294967295]]})")});
    add("segments far beyond n", c.bytes(), "Channel “rpm”: time and values are misaligned.");
    c = good;
    c.meta = meta_with(kThreeStamps, {cvx_chan("rpm", 3, R"("F32")", R"("Array")")});
    // After the 12 value bytes there is room for two stamps of 8 bytes, one fewer than the
    // samples.
    c.blobs[0].raw.resize(12 + 16);
    add("two stamps for three values", c.bytes(), "Channel “rpm”: time and values are misaligned.");
    c.blobs[0].raw.resize(12 + 24);
    // The stream holds exactly three stamps but 44 bytes are declared, which makes four. The
    // misalignment is told from the declared length, ahead of the stream falling short of it.
    c.blobs[0].r = 12 + 32;
    add("four stamps declared for three values", c.bytes(), "Channel “rpm”: time and values are misaligned.");
    c = good;
    c.meta = meta_with(R"("Array")", {cvx_chan("speed", 3, R"("F32")", R"("Shared")")});
    // The shared axis goes in front because its record comes before those of the channels. Its
    // four stamps against three samples are told as a size fault and not as a misaligned channel.
    c.blobs.insert(c.blobs.begin(), BlobSpec{f64_bytes({0, 1, 2, 3}), {}, {}, {}});
    add("shared axis one stamp longer", c.bytes(), "Inconsistent CVX blob size.");
    c = good;
    // Counts that add up to more than 32 bits, and no channel to compare them with.
    c.meta = meta_with(R"({"Segments":[[0.0,1.0,4294967295],[0.0,1.0,4294967295]]})", {});
    c.blobs.clear();
    add("shared axis beyond one blob", c.bytes(), "Truncated CVX file.");
    // The first failing channel is the one reported, whatever comes after it.
    c = good;
    // Channel a has two samples for three stamps, and channel b would need 36 bytes of a blob of
    // 12. The message must name a.
    c.meta = meta_with(kThreeStamps, {cvx_chan("a", 2, R"("F32")", R"("Shared")"), cvx_chan("b", 9, R"("F32")", R"("Shared")")});
    c.blobs.push_back(good.blobs[0]);
    add("first of two faults", c.bytes(), "Channel “a”: time and values are misaligned.");

    for (const auto& k : cases) {
        auto r = read_cvx_bytes(k.file, "mem");
        ASSERT_FALSE(r.ok()) << k.what;
        // The ellipsis is one character but several bytes in UTF-8, hence strlen for the length to
        // cut off.
        if (k.message.ends_with("…")) {
            std::string prefix = k.message.substr(0, k.message.size() - std::strlen("…"));
            EXPECT_EQ(r.error().substr(0, prefix.size()), prefix) << k.what << ": " << r.error();
        } else {
            EXPECT_EQ(r.error(), k.message) << k.what;
        }
    }
}

TEST(CvxReader, FrenchMessages) {
    // The language is a setting of the whole process and stays until it is changed, so the test
    // goes back to English before its last check.
    set_current_lang(Lang::Fr);
    struct Case {
        ByteVec file;
        std::string message;
    };
    Crafted version = make(meta_with(kThreeStamps, {}), {});
    version.version = 7;
    // Two F64 samples fill the 16 bytes exactly, so the length of the shared axis is the fault
    // that remains.
    Crafted misaligned = make(meta_with(kThreeStamps, {cvx_chan("v", 2, R"("F64")", R"("Shared")")}), {{ByteVec(16, 0), {}, {}, {}}});
    Crafted shared = make(meta_with(R"("Shared")", {}), {});
    const Case cases[] = {
        {as_bytes("CVX"), "Fichier CVX non reconnu (magic)."},
        {version.bytes(), "Fichier CVX de format 7 — cette version ne lit que ≤ 1."},
        {misaligned.bytes(), "Canal « v » : temps/valeurs désalignés."},
        {shared.bytes(), "Axe de temps du dataset marqué « partagé »."},
    };
    for (const auto& k : cases) EXPECT_EQ(read_cvx_bytes(k.file, "m").error(), k.message);
    test::TempDir dir;
    // The system's own error text is translated too, not just the words in front of it.
    EXPECT_EQ(read_cvx(dir.file("absent.cvx")).error(), "Ouverture impossible : aucun fichier ou dossier de ce nom");
    set_current_lang(Lang::En);
    EXPECT_EQ(read_cvx(dir.file("absent.cvx")).error(), "Cannot open file: No such file or directory");
}

// What a reader must put up with: a wrong blob count, bytes after the last record, an older
// version number and surplus bytes inside a blob. The line is drawn at the declared length, which
// has to be what the stream really gives.
TEST(CvxReader, ToleratesWhatTheLayoutAllows) {
    set_current_lang(Lang::En);
    const ByteVec values = encode_values(std::vector<double>{1, 2, 3}, {ValEncKind::F32, 1, 0});
    ByteVec with_stamps = values;
    append_f64s(std::vector<double>{0.0, 0.1, 0.2}, with_stamps);
    // 12 value bytes, 24 stamp bytes and 3 more. The rest is less than one stamp, so it does not
    // count as a fourth.
    ByteVec stray = with_stamps;
    stray.insert(stray.end(), {7, 7, 7});
    ByteVec surplus = values;
    surplus.insert(surplus.end(), {9, 9, 9, 9, 9});
    struct Case {
        const char* what;
        ByteVec file;
    };
    Crafted base = make(meta_with(kThreeStamps, {cvx_chan("a", 3, R"("F32")", R"("Shared")")}), {{values, {}, {}, {}}});
    Crafted zero_count = base;
    // The channel is still read, so the count is not what tells the reader how many records to
    // take.
    zero_count.blob_count = 0;
    ByteVec trailing = base.bytes();
    trailing.insert(trailing.end(), {1, 2, 3, 4, 5, 6, 7, 8, 9});
    Crafted v0 = base;
    // The version is an upper bound: 2 is refused in the test of messages, 0 is accepted here.
    v0.version = 0;
    Crafted stray_stamps = make(meta_with(kThreeStamps, {cvx_chan("a", 3, R"("F32")", R"("Array")")}), {{stray, {}, {}, {}}});
    // Bytes past what a channel reads are ignored once the whole stream has been checked.
    Crafted declared_long = base;
    // The stream gives 12 bytes, one fewer than declared here and far fewer in the next case.
    declared_long.blobs[0].r = 13;
    Crafted declared_far = base;
    declared_far.blobs[0].r = 0xC0000000u;
    Crafted stored_surplus = base;
    // The stream gives 17 bytes while the declared length stays at 12, taken from raw. That is
    // refused, but the copy below declares 17 and loads, although the channel uses just 12 of
    // them.
    stored_surplus.blobs[0].stream = zlib_compress(surplus, 6);
    Crafted stored_and_declared = stored_surplus;
    stored_and_declared.blobs[0].r = static_cast<std::uint32_t>(surplus.size());
    Crafted partial_stamp = make(meta_with(R"("Array")", {cvx_chan("a", 3, R"("F32")", R"("Shared")")}),
                                 {{f64_bytes({0, 1, 2}), {}, {}, {}}, {values, {}, {}, {}}});
    // Three whole stamps and 3 bytes more, 27 in all; the axis must come out with three.
    partial_stamp.blobs[0].raw.insert(partial_stamp.blobs[0].raw.end(), {1, 2, 3});
    const Case cases[] = {
        {"blob count 0", zero_count.bytes()},
        {"trailing bytes", trailing},
        {"version 0", v0.bytes()},
        {"3 stray bytes after the stamps", stray_stamps.bytes()},
        {"surplus declared and stored", stored_and_declared.bytes()},
        {"partial stamp after the shared axis", partial_stamp.bytes()},
    };
    for (const auto& k : cases) {
        auto r = read_cvx_bytes(k.file, "copy.cvx");
        ASSERT_TRUE(r.ok()) << k.what << ": " << r.error();
        ASSERT_EQ(r->dataset.channels.size(), 1u) << k.what;
        EXPECT_EQ(r->dataset.channels[0].values, (std::vector<double>{1, 2, 3})) << k.what;
        // The source is the name handed to the reader and not the "x" stored in the metadata, so a
        // file that was moved or copied tells where it is now.
        EXPECT_EQ(r->dataset.source, "copy.cvx");
    }
    // A declared length the stream does not give, longer or shorter, is a damaged blob.
    for (const ByteVec& f : {declared_long.bytes(), declared_far.bytes(), stored_surplus.bytes()})
        EXPECT_EQ(read_cvx_bytes(f, "m").error(), "Inconsistent CVX blob size.");
    // The channel's own stamps come from its blob and the shared axis from its runs. Their
    // different steps show that neither took the place of the other.
    auto stamps = read_cvx_bytes(stray_stamps.bytes(), "m");
    ASSERT_TRUE(stamps.ok());
    EXPECT_EQ(stamps->dataset.channels[0].time, (std::vector<double>{0.0, 0.1, 0.2}));
    EXPECT_EQ(stamps->dataset.time, (std::vector<double>{0.0, 1.0, 2.0}));
}

// The "format" inside the metadata is 7 and still loads: the version in the file header is what
// the reader's limit applies to.
TEST(CvxReader, MinimalMetadataTakesDefaults) {
    Crafted c = make(R"({"format":7,"app_version":"x","time":{"Segments":[]},"channels":[]})", {});
    auto r = read_crafted(c);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_TRUE(r->dataset.time.empty());
    EXPECT_TRUE(r->dataset.channels.empty());
    EXPECT_FALSE(r->dataset.epoch_utc);
    EXPECT_FALSE(r->dataset.epoch_hint_utc);
    EXPECT_FALSE(r->extras.laps);
    EXPECT_TRUE(r->extras.aliases.empty());
    EXPECT_TRUE(r->dataset.warnings.empty());
}

// read_data_file picks the reader from the extension and returns the recording alone; lap settings
// and aliases come back through read_cvx.
TEST(CvxReader, OpensFromDiskByExtensionInAnyCase) {
    set_current_lang(Lang::En);
    test::TempDir dir;
    Dataset ds;
    ds.time = {0, 1, 2, 3, 4};
    Channel c;
    c.name = "rpm";
    c.values = {1000, 1500, 2000, 2500, 3000};
    ds.channels = {c};
    LapConfig laps;
    laps.manual = {2.0};
    // An alias without candidates is kept as well, which the count of aliases further down
    // confirms.
    ASSERT_TRUE(write_cvx(dir.file("RUN.CVX"), ds, laps, {{"gps_lat", {}}}).ok());
    auto r = read_data_file(dir.file("RUN.CVX"));
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->channels.at(0).values, c.values);
    EXPECT_EQ(r->source, dir.file("RUN.CVX").string());
    auto full = read_cvx(dir.file("RUN.CVX"));
    ASSERT_TRUE(full.ok());
    EXPECT_EQ(full->extras.laps, laps);
    EXPECT_EQ(full->extras.aliases.size(), 1u);
    // Files that are not regular or are empty go through the general read.
    EXPECT_EQ(read_cvx(dir.write("empty.cvx", std::string())).error(), "Unrecognised CVX file (magic).");
    EXPECT_EQ(read_cvx(dir.path()).error(), "Cannot open file: Is a directory");
}

// ---- round trips ----

struct Rng {
    // Fixed seeds make a failing seed repeatable with the same library. The integers of this
    // generator are set by the standard; the doubles of uniform() may differ between standard
    // libraries.
    std::mt19937_64 gen;
    explicit Rng(std::uint64_t seed) : gen(seed) {}
    // Gives 0 to n - 1. n must be positive, as the remainder by zero is undefined; callers with a
    // length that may be 0 check it first.
    int below(int n) { return static_cast<int>(gen() % static_cast<std::uint64_t>(n)); }
    double uniform(double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(gen); }
};

// Draws one of five kinds of axis, from one that fits in a single run to one that must be stored
// stamp by stamp. Any n works, 0 included.
std::vector<double> random_axis(Rng& rng, std::size_t n) {
    std::vector<double> t(n);
    // The step is 1, 0.1, 0.01 or 0.001.
    const double t0 = rng.uniform(-10, 10), dt = std::pow(10.0, -rng.below(4));
    switch (rng.below(5)) {
        case 0:  // regular: rebuilds exactly from its runs
            for (std::size_t i = 0; i < n; ++i) t[i] = static_cast<double>(i) * dt + t0;
            break;
        case 1:  // regular with a gap
            // The second half moves by 3.5, which leaves two regular stretches with a jump between
            // them.
            for (std::size_t i = 0; i < n; ++i) t[i] = static_cast<double>(i) * dt + t0 + (i >= n / 2 ? 3.5 : 0.0);
            break;
        case 2:  // irregular
            // Adds at least 0.001 to the stamp before, so the axis keeps rising while its step
            // changes at each sample.
            for (std::size_t i = 0; i < n; ++i) t[i] = (i ? t[i - 1] : t0) + rng.uniform(0.001, 0.1);
            break;
        case 3:  // jitter below the run tolerance
            for (std::size_t i = 0; i < n; ++i) t[i] = static_cast<double>(i) * dt + t0 + rng.uniform(0, 1e-13);
            break;
        default:  // broken stamps
            for (std::size_t i = 0; i < n; ++i) t[i] = static_cast<double>(i) * dt + t0;
            // Replaces one stamp by NaN or minus infinity. An empty axis has none to replace, and
            // below(0) would divide by zero.
            if (n) t[static_cast<std::size_t>(rng.below(static_cast<int>(n)))] = rng.below(2) ? kNaN : -kInf;
            break;
    }
    return t;
}

// The kind is drawn once for the whole array, because the writer chooses one encoding per channel.
// The kinds aim at its different choices: full doubles, floats, integers, scaled decimals and a
// constant.
std::vector<double> random_values(Rng& rng, std::size_t n) {
    std::vector<double> v(n);
    const int kind = rng.below(7);
    const double base = rng.uniform(-1000, 1000);
    for (std::size_t i = 0; i < n; ++i) {
        switch (kind) {
            case 0: v[i] = rng.uniform(-1e6, 1e6); break;                                     // F64
            case 1: v[i] = static_cast<float>(rng.uniform(-50, 50)); break;                   // F32
            case 2: v[i] = static_cast<double>(rng.below(2001) - 1000); break;                // integers
            case 3: v[i] = base + 0.0001 * rng.below(200000); break;                         // four decimals
            case 4: v[i] = base; break;                                                       // constant
            case 5: v[i] = 1e-300 * rng.below(100000); break;                                 // tiny quanta
            // About one sample in ten is NaN or infinite among small integers, so values that no
            // integer code can stand for sit beside ones that it can.
            default: v[i] = rng.below(10) == 0 ? (rng.below(2) ? kNaN : kInf) : rng.below(100); break;
        }
    }
    return v;
}

Dataset random_dataset(Rng& rng) {
    Dataset ds;
    ds.source = "random.csv";
    // At least a quarter of the recordings have an empty shared axis; the others go up to 2999
    // stamps.
    const std::size_t shared_n = static_cast<std::size_t>(rng.below(4) == 0 ? 0 : rng.below(3000));
    ds.time = random_axis(rng, shared_n);
    // Left out, finite or NaN. The NaN one must read back as absent.
    if (rng.below(3)) ds.epoch_utc = rng.below(4) ? 1.7e9 + rng.uniform(0, 1) : kNaN;
    if (rng.below(3)) ds.epoch_hint_utc = 1.6e9;
    const int channels = rng.below(6);
    for (int c = 0; c < channels; ++c) {
        Channel ch;
        // Odd channels have a letter outside ASCII in their name, so names go through the JSON
        // text as UTF-8.
        ch.name = "ch" + std::to_string(c) + (c % 2 ? " é" : "");
        const bool own = rng.below(2);
        // A channel without its own axis must have as many samples as the shared one, or the
        // writer refuses the recording as misaligned.
        const std::size_t n = own ? static_cast<std::size_t>(rng.below(4) == 0 ? 0 : rng.below(9000)) : shared_n;
        ch.values = random_values(rng, n);
        if (own) ch.time = random_axis(rng, n);
        switch (rng.below(4)) {
            case 0: ch.cal = ChannelCal{rng.uniform(0, 3), rng.uniform(-5, 5), "km/h"}; break;
            case 1: ch.cal = ChannelCal{kNaN, 0.0, "bar"}; break;
            default: break;
        }
        switch (rng.below(4)) {
            case 0: ch.filter = Filter::low_pass(rng.uniform(1, 50)); break;
            // An infinite window has no JSON form, so this filter is expected back as none.
            case 1: ch.filter = Filter::moving_average(rng.below(2) ? 20.0 : kInf); break;
            default: break;
        }
        // The quotes in the formula have to be escaped in the metadata and come back bare.
        if (rng.below(4) == 0) ch.formula = "a + \"b\"";
        ch.is_virtual = rng.below(5) == 0;
        ds.channels.push_back(std::move(ch));
    }
    return ds;
}

// A zlib stream of `mib` MiB of zeros, as a small crafted file holds it: one MiB compressed
// after a full flush, repeated, then the end of the stream with the checksum of the whole.
ByteVec zeros_stream(std::uint32_t mib) {
    z_stream s{};
    EXPECT_EQ(deflateInit(&s, 9), Z_OK);
    ByteVec zeros(1u << 20, 0);
    // Compresses one MiB of zeros, or nothing when feed is false, and cuts the output to what was
    // written. The extra 64 bytes leave room for the flush marker after the data.
    auto deflate_into = [&](ByteVec& out, bool feed, int flush) {
        out.resize(deflateBound(&s, zeros.size()) + 64);
        s.next_in = feed ? zeros.data() : nullptr;
        s.avail_in = feed ? static_cast<uInt>(zeros.size()) : 0;
        s.next_out = out.data();
        s.avail_out = static_cast<uInt>(out.size());
        deflate(&s, flush);
        out.resize(out.size() - s.avail_out);
    };
    ByteVec first, next, end;
    // The first piece carries the zlib header and the second does not. A full flush ends on a
    // whole byte and forgets the earlier data, so the second piece refers to nothing before it and
    // can be repeated.
    deflate_into(first, true, Z_FULL_FLUSH);
    deflate_into(next, true, Z_FULL_FLUSH);
    // Ends the stream without new input. Its last four bytes are a checksum over the two MiB fed
    // here, not over the repeated length.
    deflate_into(end, false, Z_FINISH);
    deflateEnd(&s);
    ByteVec out = first;
    out.reserve(first.size() + next.size() * mib + end.size());
    // Starts at 1 because the first piece already counts as one MiB.
    for (std::uint32_t i = 1; i < mib; ++i) out.insert(out.end(), next.begin(), next.end());
    out.insert(out.end(), end.begin(), end.end() - 4);
    // Adler-32 of zeros: the first sum stays 1, the second grows by 1 a byte.
    const std::uint32_t adler = static_cast<std::uint32_t>(((std::uint64_t{mib} << 20) % 65521) << 16) | 1u;
    // The zlib checksum is stored highest byte first, unlike the lengths in the file. For 3 MiB
    // the second sum is 3145728 % 65521 = 720, which gives the bytes 02 D0 00 01.
    for (int k = 3; k >= 0; --k) out.push_back(static_cast<std::uint8_t>(adler >> (8 * k)));
    return out;
}

// A line of /proc/self/status in bytes, where the system tells it.
std::optional<std::uint64_t> status_bytes(const std::string& key) {
    // The lines look like "VmRSS: 1234 kB". stoull skips the blanks and stops at the unit, and
    // 1024 turns the count into bytes.
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.starts_with(key + ":")) return std::stoull(line.substr(key.size() + 1)) * 1024;
    return std::nullopt;
}

// Starts counting the peak resident memory from now; false where the system cannot.
bool reset_peak_memory() {
    // Writing 5 here makes Linux set VmHWM back to the present resident size. The flush is needed
    // for a refused write to show in the stream's state.
    std::ofstream out("/proc/self/clear_refs");
    out << "5";
    out.flush();
    return out.good() && status_bytes("VmHWM").has_value();
}

// A 3 MB file whose blobs declare, or their streams hold, gigabytes of zeros: what a channel
// cannot use is refused, declared surplus without being inflated, a stream that goes on past
// its declared length as soon as it does, and the memory taken stays far below what the file
// declares, on several threads as on one.
TEST(CvxReader, CraftedLengthsInflateNoMoreThanTheChannelsRead) {
    set_current_lang(Lang::En);
    // Checks the builder itself on 3 MiB: the joined pieces must inflate to the right length with
    // a matching checksum, or the cases below would fail for the wrong reason.
    auto check = zlib_inflate_bounded(zeros_stream(3), 3u << 20);
    ASSERT_EQ(check.status, InflateResult::Status::Ok);
    ASSERT_EQ(check.data, ByteVec(3u << 20, 0));

    // 3221225472, which still fits in the 32-bit length field.
    constexpr std::uint32_t k3GiB = 3u << 30;
    const ByteVec zeros = zeros_stream(3072);
    ASSERT_LT(zeros.size(), 4u << 20);
    // Puts the 3 GiB stream behind whatever length is declared, so a case can make the two agree
    // or not.
    auto blob = [&](std::uint32_t r) {
        BlobSpec b;
        b.stream = zeros;
        b.r = r;
        return b;
    };
    // 1000 stamps, matched by 1000 F32 samples in 4000 bytes; the lengths 4000 and 3999 in the
    // cases are measured against that.
    const std::string axis = R"({"Segments":[[0.0,0.01,1000]]})";
    const std::string f32 = R"("F32")", shared = R"("Shared")", stamps = R"("Array")";
    const std::string u8 = R"({"U8":{"scale":1.0,"offset":0.0}})";
    struct Case {
        const char* what;
        Crafted file;
        std::string error;  // empty: the file loads
    };
    // What decides is whether a channel can use the declared bytes. Surplus after the values is
    // skipped and the file loads; the same 3 GiB as stamps would be 402653184 or so for 1000
    // samples, which is refused. 400 million stamps given as a run cost a few bytes in the file
    // but 3.2 GB once expanded, so they must not be expanded before the samples are known to be
    // there.
    const Case cases[] = {
        {"three value blobs declaring 3 GiB each",
         make(meta_with(axis, {cvx_chan("a", 1000, f32, shared), cvx_chan("b", 1000, f32, shared), cvx_chan("c", 1000, f32, shared)}),
              {blob(k3GiB), blob(k3GiB), blob(k3GiB)}),
         ""},
        {"a stream of 3 GiB behind the exact length", make(meta_with(axis, {cvx_chan("a", 1000, f32, shared)}), {blob(4000)}),
         "Inconsistent CVX blob size."},
        {"the exact length", make(meta_with(axis, {cvx_chan("a", 1000, f32, shared)}), {{ByteVec(4000, 0), {}, {}, {}}}), ""},
        {"declared one byte short of the values", make(meta_with(axis, {cvx_chan("a", 1000, f32, shared)}), {blob(3999)}),
         "Inconsistent CVX blob size."},
        {"own stamps declared for 3 GiB", make(meta_with(axis, {cvx_chan("a", 1000, f32, stamps)}), {blob(k3GiB)}),
         "Channel “a”: time and values are misaligned."},
        {"shared axis declared for 3 GiB",
         make(meta_with(stamps, {cvx_chan("a", 1000, f32, shared)}), {blob(k3GiB), {ByteVec(4000, 0), {}, {}, {}}}),
         "Inconsistent CVX blob size."},
        {"shared axis of 3 GiB beside channels with their own stamps",
         make(meta_with(stamps, {cvx_chan("a", 1000, f32, R"({"Segments":[[0.0,1.0,1000]]})")}),
              {blob(k3GiB), {ByteVec(4000, 0), {}, {}, {}}}),
         "Shared time axis inconsistent with the channels."},
        // Runs cost nothing in the file: they are expanded only as far as a stored blob backs them.
        {"runs of 400 million stamps on a channel whose blob is short",
         make(meta_with(R"({"Segments":[[0.0,0.01,400000000]]})", {cvx_chan("a", 400000000, u8, shared)}), {{ByteVec(10, 0), {}, {}, {}}}),
         "Truncated value blob."},
        {"runs on no channel, as long as a channel whose blob is short",
         make(meta_with(R"({"Segments":[[0.0,0.01,400000000]]})",
                        {cvx_chan("a", 400000000, u8, R"({"Segments":[[0.0,0.01,400000000]]})")}),
              {{ByteVec(10, 0), {}, {}, {}}}),
         "Truncated value blob."},
        {"runs on no channel beyond the longest", make(meta_with(R"({"Segments":[[0.0,0.01,400000000]]})",
                                                                 {cvx_chan("a", 1000, f32, R"({"Segments":[[0.0,1.0,1000]]})")}),
                                                       {{ByteVec(4000, 0), {}, {}, {}}}),
         "Shared time axis inconsistent with the channels."},
        {"runs with no channel at all", make(meta_with(R"({"Segments":[[0.0,0.01,400000000]]})", {})),
         "Shared time axis inconsistent with the channels."},
    };
    // Tried once before the loop to learn whether the system allows it; without it the messages
    // are still checked and the memory is not.
    const bool measured = reset_peak_memory();
    for (const auto& c : cases) {
        const ByteVec file = c.file.bytes();
        ASSERT_LT(file.size(), 16u << 20) << c.what;
        std::uint64_t before = 0;
        if (measured) {
            // Started again for each case, so the peak belongs to one read. The file is already in
            // memory and counts in the starting figure.
            reset_peak_memory();
            before = *status_bytes("VmRSS");
        }
        auto r = read_cvx_bytes(file, "crafted.cvx");
        if (measured) {
            // Counted without a difference: the counts drift by a few pages either way.
            EXPECT_LT(*status_bytes("VmHWM"), before + (64u << 20)) << c.what;
        }
        if (!c.error.empty()) {
            EXPECT_EQ(r.ok() ? "" : r.error(), c.error) << c.what;
            continue;
        }
        ASSERT_TRUE(r.ok()) << c.what << ": " << r.error();
        // Covers the cases that load, whose channels all have 1000 zero samples whatever surplus
        // was declared.
        for (const Channel& ch : r->dataset.channels) EXPECT_EQ(ch.values, std::vector<double>(1000, 0.0)) << c.what;
    }
    // The skip comes last, so the checks above have run even where the memory could not be
    // measured.
    if (!measured) GTEST_SKIP() << "this system does not tell the peak memory of a process";
}

// A file whose streams could give what it declares, but which would take more memory than the
// machine has once decoded, is refused before anything is inflated; and a blob that is
// inconsistent (declaring more than its stream can give, or than its channel uses) is told as such.
TEST(CvxReader, RecordingLargerThanMemoryIsRefused) {
    test::LangGuard en(Lang::En);
    std::vector<std::string> channels;
    std::vector<BlobSpec> blobs;
    // 4 channels of 2^32 - 1 one-byte samples with their own runs: 256 GiB once decoded.
    const ByteVec zeros = zeros_stream(4096);
    // A sample is one byte in the blob but takes a double for its value and one for its stamp: 16
    // bytes times 2^32 is 64 GiB a channel.
    for (int i = 0; i < 4; ++i) {
        channels.push_back(cvx_chan("c" + std::to_string(i), 4294967295, R"({"U8":{"scale":1.0,"offset":0.0}})",
                                R"({"Segments":[[0.0,1.0,4294967295]]})"));
        blobs.push_back({ByteVec{}, zeros, {}, 4294967295u});
    }
    const Crafted huge = make(meta_with(kThreeStamps, channels), blobs);
    const ByteVec file = huge.bytes();
    ASSERT_LT(file.size(), 20u << 20);
    struct Case {
        const char* what;
        // The index of the record to replace, where 0 stands for a shared axis put in front of the
        // others.
        std::size_t blob;
        BlobSpec spoiled;
    };
    const Case cases[] = {
        {"a short stream declaring 0xFFFFFFFF bytes", 3, {ByteVec{}, zlib_compress(ByteVec(10, 0), 6), {}, 0xFFFFFFFFu}},
        {"a shared axis declaring 0xFFFFFFFF bytes", 0, {ByteVec{}, zlib_compress(ByteVec(10, 0), 6), {}, 0xFFFFFFFFu}},
    };
    for (const Case& c : cases) {
        Crafted spoiled = huge;
        const bool axis = c.blob == 0;
        // The last channel shrinks to 10 samples while the first three stay huge. The expected
        // message shows that the inconsistent blob is told ahead of the lack of memory.
        spoiled.meta = meta_with(axis ? R"("Array")" : kThreeStamps,
                                 {channels[0], channels[1], channels[2],
                                  cvx_chan("c3", 10, R"({"U8":{"scale":1.0,"offset":0.0}})", R"({"Segments":[[0.0,1.0,10]]})")});
        if (axis)
            spoiled.blobs.insert(spoiled.blobs.begin(), c.spoiled);
        else
            spoiled.blobs[c.blob] = c.spoiled;
        EXPECT_EQ(read_cvx_bytes(spoiled.bytes(), "m").error(), "Inconsistent CVX blob size.") << c.what;
    }

    // On a machine with a ceiling above 256 GiB the refusal does not have to come, and going on
    // would try to decode the whole recording. The spoiled cases above do not depend on this.
    if (memory_ceiling() > (std::uint64_t{256} << 30)) GTEST_SKIP() << "this machine could hold the recording";
    EXPECT_EQ(read_cvx_bytes(file, "m").error(), "Not enough memory to open this file.");
    test::LangGuard fr(Lang::Fr);
    EXPECT_EQ(read_cvx_bytes(file, "m").error(), "Mémoire insuffisante pour ouvrir ce fichier.");
}

// Any damage to a blob's stream, down to one bit, is refused: the whole stream is inflated and
// its checksum checked even where the channel's bytes come before the damage.
TEST(CvxReader, DamagedBlobStreamsAreRefused) {
    test::LangGuard en(Lang::En);
    Dataset ds;
    Channel speed;
    speed.name = "Speed";
    // 400 samples make a stream short enough to try every single bit of it.
    for (int i = 0; i < 400; ++i) {
        ds.time.push_back(i * 0.01);
        speed.values.push_back(std::sin(i * 0.05) * 0.763);
    }
    ds.channels.push_back(speed);
    const ByteVec good = encode_cvx(ds, LapConfig{}, {}).value();
    // The compressed metadata length at offset 8; 20 + m skips the 16 header bytes, the metadata
    // and the 4-byte blob count.
    const std::uint32_t m = *le_at<std::uint32_t>(good, 8);
    const std::uint64_t at = 20 + m;  // the channel's record: the shared axis is runs
    const std::uint32_t z = *le_at<std::uint32_t>(good, at);
    // The record's two lengths take 8 bytes. Damage is kept to the stream behind them, so the
    // declared lengths stay right.
    const std::uint64_t stream = at + 8;

    std::vector<std::pair<std::string, ByteVec>> damaged;
    ByteVec zeroed = good;
    // Clears 64 bytes around the middle of the stream, 32 on each side, which leaves the header
    // and the checksum at its ends untouched.
    std::fill_n(zeroed.begin() + static_cast<std::ptrdiff_t>(stream + z / 2 - 32), 64, 0);
    damaged.emplace_back("64 zeroed bytes", zeroed);
    // One damaged copy per bit, 8 * z in all, the four checksum bytes included.
    for (std::uint64_t bit = 0; bit < 8ull * z; ++bit) {
        ByteVec f = good;
        f[static_cast<std::size_t>(stream + bit / 8)] ^= static_cast<std::uint8_t>(1u << (bit % 8));
        damaged.emplace_back("bit " + std::to_string(bit), std::move(f));
    }
    for (const auto& [what, file] : damaged) {
        auto r = read_cvx_bytes(file, "m");
        if (r.ok()) {
            // A flip that changes nothing decoded (an unused bit) may load, but only as saved.
            ASSERT_EQ(r->dataset.channels.at(0).values, speed.values) << what;
            continue;
        }
        // Damage may break the inflating or the checksum, or make the stream end at another
        // length. Both messages count as a refusal.
        EXPECT_TRUE(r.error().starts_with("CVX inflate failed: ") || r.error() == "Inconsistent CVX blob size.")
            << what << ": " << r.error();
    }
}

// 60 seeds cover mixes of axis, value and settings that the cases written by hand do not. The seed
// is in the failure text, so one failing recording can be built again by itself.
TEST(CvxRoundTrip, RandomRecordingsReadBack) {
    test::TempDir dir;
    const auto path = dir.file("rec.cvx");
    for (std::uint64_t seed = 1; seed <= 60; ++seed) {
        Rng rng(seed);
        Dataset ds = random_dataset(rng);
        LapConfig laps;
        // Each lap setting and the alias list is present about half the time, so their
        // combinations are covered too, the empty one included.
        if (rng.below(2)) laps.manual = {12.5, 80.25};
        if (rng.below(2)) laps.trigger = TriggerConfig{"beacon", 0.5, Edge::Falling};
        if (rng.below(2)) laps.gate = GateConfig{{45.1, 7.2}, {45.2, 7.3}};
        std::vector<AliasConfig> aliases;
        if (rng.below(2)) aliases.push_back({"speed", {{"vitesse", 3.6, 0.0}, {"gps_speed_kmh", 1.0, 0.5}}});

        const std::string what = "seed " + std::to_string(seed);
        // One to four workers, drawn from the same generator as the recording.
        Status st = write_cvx(path, ds, laps, aliases, 1 + rng.below(4));
        ASSERT_TRUE(st.ok()) << what << ": " << st.error();
        auto r = read_cvx(path);
        ASSERT_TRUE(r.ok()) << what << ": " << r.error();
        const Dataset& back = r->dataset;
        EXPECT_EQ(back.source, path.string());
        expect_axis_back(ds.time, back.time, what + " shared axis");
        ASSERT_EQ(back.channels.size(), ds.channels.size()) << what;
        for (std::size_t c = 0; c < ds.channels.size(); ++c) {
            const Channel& a = ds.channels[c];
            const Channel& b = back.channels[c];
            const std::string cw = what + " " + a.name;
            EXPECT_EQ(b.name, a.name);
            expect_values_back(a.values, b.values, cw);
            // Checked before the stamps are compared, because the comparison reads through both
            // optionals.
            ASSERT_EQ(b.time.has_value(), a.time.has_value()) << cw;
            if (a.time) expect_axis_back(*a.time, *b.time, cw + " axis");
            // Settings with a number that has no JSON form fall back to none.
            const bool cal_ok = a.cal && std::isfinite(a.cal->scale) && std::isfinite(a.cal->offset);
            EXPECT_EQ(b.cal, cal_ok ? a.cal : std::nullopt) << cw;
            // Both numbers are tested whichever filter it is; one that is not finite makes the
            // whole filter come back as none.
            const bool filter_ok = std::isfinite(a.filter.cutoff_hz) && std::isfinite(a.filter.window_ms);
            EXPECT_EQ(b.filter, filter_ok ? a.filter : Filter::none()) << cw;
            EXPECT_EQ(b.formula, a.formula) << cw;
            EXPECT_EQ(b.is_virtual, a.is_virtual) << cw;
        }
        const bool epoch_ok = ds.epoch_utc && std::isfinite(*ds.epoch_utc);
        EXPECT_EQ(back.epoch_utc, epoch_ok ? ds.epoch_utc : std::nullopt) << what;
        // The hint is either absent or finite in these recordings, so it needs no exception for
        // NaN.
        EXPECT_EQ(back.epoch_hint_utc, ds.epoch_hint_utc) << what;
        // Lap settings are saved even when they are empty, so they must be present here and not
        // just equal when found.
        ASSERT_TRUE(r->extras.laps) << what;
        EXPECT_EQ(*r->extras.laps, laps) << what;
        EXPECT_EQ(r->extras.aliases, aliases) << what;
    }
}

// However many blobs are packed at once (a small machine packs them one by one) and on however
// many workers, a save writes the same bytes, to a file as in memory.
TEST(CvxRoundTrip, TheFileIsTheSameHoweverManyBlobsArePackedAtOnce) {
    test::TempDir dir;
    const auto path = dir.file("rec.cvx");
    for (std::uint64_t seed = 1; seed <= 30; ++seed) {
        Rng rng(seed);
        const Dataset ds = random_dataset(rng);
        const std::string what = "seed " + std::to_string(seed);
        // The bytes packed by four workers under the normal ceiling serve as the reference for
        // both other ways of saving.
        auto together = encode_cvx(ds, {}, {}, 4);
        ASSERT_TRUE(together.ok()) << what << ": " << together.error();
        {
            // A ceiling of 16 KiB leaves no room to pack several blobs together. It covers the
            // save to disk as well, which runs with three workers.
            const MemoryCeilingOverride tiny(std::uint64_t{1} << 14);
            auto apart = encode_cvx(ds, {}, {}, 1);
            ASSERT_TRUE(apart.ok()) << what;
            EXPECT_EQ(apart.value(), together.value()) << what;
            ASSERT_TRUE(write_cvx(path, ds, {}, {}, 3).ok()) << what;
        }
        EXPECT_EQ(read_file_bytes(path).value(), together.value()) << what;
    }
}

// Where each blob record of a file begins: the shared axis's first when it has one.
std::vector<std::uint64_t> record_offsets(const ByteVec& file) {
    std::vector<std::uint64_t> records;
    // Goes from record to record by the stream length each one declares, 8 bytes of lengths plus
    // the stream, and stops when no full pair of lengths is left. It needs an undamaged file,
    // since a wrong length would lead it astray.
    for (std::uint64_t pos = 20 + *le_at<std::uint32_t>(file, 8); pos + 8 <= file.size();
         pos += 8 + *le_at<std::uint32_t>(file, pos))
        records.push_back(pos);
    return records;
}

// A recording large enough to be read in pieces and decoded on several threads, with blobs of
// different costs so that they are not taken in channel order: it reads back as saved, and of
// several faults the one reported is the one a read blob after blob meets first.
TEST(CvxReader, LargeFileReadsAsInSequence) {
    set_current_lang(Lang::En);
    test::TempDir dir;
    Rng rng(5);
    const std::size_t n = 300000;
    Dataset ds;
    // Steps between 0.001 and 0.02 do not form runs, so record 0 is the shared axis and channel i
    // is record 1 + i.
    ds.time.resize(n);  // irregular: an explicit axis in the first blob
    double t = 0;
    for (auto& x : ds.time) x = t += rng.uniform(0.001, 0.02);
    // A channel added without a time argument uses the shared axis and must have n samples.
    auto add = [&](const char* name, std::vector<double> values, std::optional<std::vector<double>> time = {}) {
        Channel c;
        c.name = name;
        c.values = std::move(values);
        c.time = std::move(time);
        ds.channels.push_back(std::move(c));
    };
    // Builds len samples by calling the generator in order, so the recording depends on the order
    // of the add calls as well as on the seed.
    auto series = [&](std::size_t len, auto gen) {
        std::vector<double> v(len);
        for (auto& x : v) x = gen();
        return v;
    };
    add("gear", series(n, [&] { return static_cast<double>(rng.below(6)); }));                  // U8
    add("speed", series(n, [&] { return 12.5 + 0.0001 * rng.below(200000); }));                // U32
    add("noise", series(n, [&] { return rng.uniform(-1e6, 1e6); }));                            // F64
    add("temp", series(n, [&] { return static_cast<double>(static_cast<float>(rng.uniform(0, 90))); }));  // F32
    add("noise2", series(n, [&] { return rng.uniform(-1, 1); }));                               // F64
    std::vector<double> regular(50000);
    for (std::size_t i = 0; i < regular.size(); ++i) regular[i] = static_cast<double>(i) * 0.02;
    add("lap", series(regular.size(), [&] { return rng.uniform(0, 1); }), regular);             // own runs
    std::vector<double> irregular(20000);
    // The sum starts again from 0, otherwise this axis would go on from the end of the shared one.
    t = 0;
    for (auto& x : irregular) x = t += rng.uniform(0.01, 0.2);
    add("gps", series(irregular.size(), [&] { return static_cast<double>(rng.below(1000)); }), irregular);  // own stamps

    const auto path = dir.file("big.cvx");
    ASSERT_TRUE(write_cvx(path, ds, LapConfig{}, {}).ok());
    auto back = read_cvx(path);
    ASSERT_TRUE(back.ok()) << back.error();
    expect_axis_back(ds.time, back->dataset.time, "shared axis");
    ASSERT_EQ(back->dataset.channels.size(), ds.channels.size());
    for (std::size_t c = 0; c < ds.channels.size(); ++c) {
        const Channel& a = ds.channels[c];
        const Channel& b = back->dataset.channels[c];
        EXPECT_EQ(b.name, a.name);
        expect_values_back(a.values, b.values, a.name);
        ASSERT_EQ(b.time.has_value(), a.time.has_value()) << a.name;
        if (a.time) expect_axis_back(*a.time, *b.time, a.name + " axis");
    }

    const ByteVec good = read_file_bytes(path).value();
    // Makes sure that the recording is as large as the test needs; smaller data could be read in
    // one go and would test little.
    ASSERT_GT(good.size(), 8u << 20);
    const std::vector<std::uint64_t> records = record_offsets(good);  // 0 the shared axis, 1 + i channel i
    // Eight records: the shared axis and seven channels. The regular axis of "lap" is kept as runs
    // and adds no record.
    ASSERT_EQ(records.size(), 1 + ds.channels.size());
    // BreakStream spoils the zlib header, ShrinkRaw makes the declared length too small, and
    // CutInside ends the file in the middle of a stream.
    enum Fault { BreakStream, ShrinkRaw, CutInside };
    struct Case {
        const char* what;
        std::vector<std::pair<Fault, std::size_t>> faults;  // record index
        std::string message;
    };
    // The last record belongs to "gps", which holds its samples and its own stamps in one blob.
    const std::size_t last = records.size() - 1;
    // Faults are given by record index, and the expected message is that of the lowest one,
    // whichever the threads reach first. Faults on 3 and 1 must give the message of 1; on 5 and 3,
    // that of 3.
    const Case cases[] = {
        {"cheap early channel before costly later one", {{BreakStream, 3}, {ShrinkRaw, 1}}, "Inconsistent CVX blob size."},
        {"costly early channel before cheap later one", {{ShrinkRaw, 5}, {BreakStream, 3}},
         "CVX inflate failed: incorrect header check"},
        {"shared axis before every channel", {{BreakStream, 1}, {ShrinkRaw, 0}}, "Inconsistent CVX blob size."},
        {"own stamps channel before the end of the file", {{CutInside, last}, {BreakStream, last - 1}},
         "CVX inflate failed: incorrect header check"},
        {"file ends inside the last blob", {{CutInside, last}}, "Truncated blob."},
    };
    for (const auto& c : cases) {
        ByteVec f = good;
        // The offsets come from the good file and stay right, since the changes are made in place.
        // The cut is applied to the last record, so damage to an earlier one still falls inside
        // the file.
        for (auto [fault, k] : c.faults) {
            const std::uint64_t at = records[k];
            switch (fault) {
                case BreakStream: f[at + 8] = 0x00; break;
                case ShrinkRaw: {
                    // Declared shorter than its channel reads, while the stream gives it all.
                    const std::uint32_t r = *le_at<std::uint32_t>(f, at + 4) - 8;
                    // Writes the length back lowest byte first. For "gear" it goes from 300000 to
                    // 299992.
                    for (int b = 0; b < 4; ++b) f[at + 4 + b] = static_cast<std::uint8_t>(r >> (8 * b));
                    break;
                }
                // Keeps half of the stream while the record still declares its full length.
                case CutInside: f.resize(at + 8 + *le_at<std::uint32_t>(f, at) / 2); break;
            }
        }
        auto r = read_cvx_bytes(f, "m");
        ASSERT_FALSE(r.ok()) << c.what;
        EXPECT_EQ(r.error(), c.message) << c.what;
    }
}

// The stored samples are inflated into the top of their channel's own array and widened there,
// front to back: every width at every length, the shortest ones included, reads back.
TEST(CvxReader, ValuesDecodeInTheirOwnArrayAtAnyLength) {
    Rng rng(3);
    struct Kind {
        ValEncKind kind;
        // These come first so that the writer picks the width under test: 300 does not fit in a
        // byte when the steps are 1, and 70000 does not fit in 16 bits.
        std::vector<double> first;  // what makes the writer choose this width
        // Called with the sample's index once the first values are used up, and must stay within
        // what the width can hold.
        std::function<double(std::size_t)> more;
        std::vector<std::size_t> lengths;
    };
    // Starts at 3 because the first three values together force the width. U8 has its own list
    // from 1, since one or two small integers already choose it.
    const std::vector<std::size_t> lengths = {3, 4, 5, 17, 4099};
    const Kind kinds[] = {
        {ValEncKind::U8, {3, 4, 5}, [](std::size_t i) { return 3.0 + static_cast<double>(i % 200); }, {1, 2, 3, 5, 17, 4099}},
        {ValEncKind::U16, {0, 1, 300}, [](std::size_t i) { return static_cast<double>(i * 7919 % 60000); }, lengths},
        {ValEncKind::U32, {0, 1, 70000}, [](std::size_t i) { return static_cast<double>(i * 7919 % 4000000); }, lengths},
        {ValEncKind::F32, {0.1f, 0.35f, 0.70710677f}, [&](std::size_t) { return static_cast<double>(static_cast<float>(rng.uniform(-50, 50))); }, lengths},
        {ValEncKind::F64, {0.1, 0.35, 0.7071067811865476}, [&](std::size_t) { return rng.uniform(-1e6, 1e6); }, lengths},
    };
    for (const Kind& k : kinds) {
        for (std::size_t n : k.lengths) {
            const std::string what = fmt::format("width {} length {}", value_width(k.kind), n);
            Dataset ds;
            Channel ch;
            ch.name = "c";
            // A length below three takes just the beginning of the list.
            ch.values.assign(k.first.begin(), k.first.begin() + static_cast<std::ptrdiff_t>(std::min(n, k.first.size())));
            while (ch.values.size() < n) ch.values.push_back(k.more(ch.values.size()));
            // If the writer chose another width, the read below would pass without testing the one
            // that is meant.
            ASSERT_EQ(choose_value_encoding(ch.values).kind, k.kind) << what;
            // A regular axis that needs no stamps in the channel's blob, so the blob holds samples
            // and nothing else.
            for (std::size_t i = 0; i < n; ++i) ds.time.push_back(static_cast<double>(i));
            ds.channels.push_back(ch);
            auto bytes = encode_cvx(ds, LapConfig{}, {});
            ASSERT_TRUE(bytes.ok()) << what;
            auto back = read_cvx_bytes(bytes.value(), "m");
            ASSERT_TRUE(back.ok()) << what << ": " << back.error();
            expect_values_back(ch.values, back->dataset.channels[0].values, what);
        }
    }
}

// A file read from disk has its streams of several megabytes each read side by side on several
// threads, each through its own room: round after round, all read back whole.
TEST(CvxReader, StreamsHandedBackOnceInflatedLeaveTheOthersWhole) {
    test::TempDir dir;
    Rng rng(11);
    const std::size_t n = 700000;
    Dataset ds;
    ds.time.resize(n);
    // A regular axis, kept as a run, so the file has six blobs and no seventh for the time.
    for (std::size_t i = 0; i < n; ++i) ds.time[i] = static_cast<double>(i) * 0.01;
    for (int c = 0; c < 6; ++c) {
        Channel ch;
        ch.name = "noise" + std::to_string(c);
        ch.values.resize(n);
        for (auto& v : ch.values) v = rng.uniform(-1e6, 1e6);  // F64, about 5 MB a stream
        ds.channels.push_back(std::move(ch));
    }
    const auto path = dir.file("streams.cvx");
    ASSERT_TRUE(write_cvx(path, ds, LapConfig{}, {}).ok());
    // On average more than 4 MiB a stream. Random doubles hardly compress: 700000 of them are 5.6
    // MB before and not much less after.
    ASSERT_GT(std::filesystem::file_size(path), 6u * (4u << 20));
    // Which streams overlap varies with the timing of the threads, so one read that goes well says
    // less than several.
    for (int round = 0; round < 3; ++round) {
        auto back = read_cvx(path);
        ASSERT_TRUE(back.ok()) << back.error();
        ASSERT_EQ(back->dataset.channels.size(), ds.channels.size());
        for (std::size_t c = 0; c < ds.channels.size(); ++c)
            ASSERT_TRUE(back->dataset.channels[c].values == ds.channels[c].values) << ds.channels[c].name;
    }
}

// A file read from disk is never held whole: beside what reading the same bytes already in memory
// maps (the arrays it makes), the read maps only the streams it inflates at once, which stay within
// the reader's budget (a sixteenth of the machine), a stream larger than that read a megabyte at a
// time. Damage that only the end of such a stream shows, and a file cut inside one, are still told.
TEST(CvxReader, AFileIsReadWithinItsArraysAndAFewStreams) {
    test::LangGuard en(Lang::En);
    test::TempDir dir;
    struct Case {
        const char* what;
        std::size_t channels, samples;
        std::uint64_t ceiling;  // the budget is a sixteenth of it
    };
    // 128 MiB gives a budget of 8 MiB, room for a few streams of about 2 MB (250000 doubles). 96
    // MiB gives 6 MiB, less than one stream of about 8 MB, so this case takes the path in pieces.
    // Both files are about 48 MB.
    const Case cases[] = {
        {"streams within the budget, several at once", 24, 250000, std::uint64_t{128} << 20},
        {"streams larger than the budget, in pieces", 6, 1000000, std::uint64_t{96} << 20},
    };
    for (const Case& c : cases) {
        Rng rng(c.channels);
        Dataset ds;
        ds.time.resize(c.samples);
        for (std::size_t i = 0; i < c.samples; ++i) ds.time[i] = static_cast<double>(i) * 0.001;
        for (std::size_t k = 0; k < c.channels; ++k) {
            Channel ch;
            ch.name = "noise" + std::to_string(k);
            ch.values.resize(c.samples);
            for (auto& v : ch.values) v = rng.uniform(-1e6, 1e6);  // F64: the streams barely shrink
            ds.channels.push_back(std::move(ch));
        }
        const auto path = dir.file("noise.cvx");
        ASSERT_TRUE(write_cvx(path, ds, LapConfig{}, {}).ok()) << c.what;
        // The same bytes in memory serve twice: for the read that gives the reference figure, and
        // as the good copy to damage later.
        const ByteVec held = read_file_bytes(path).value();

        // Set after the save, so the lowered ceiling applies to the reads and not to the writer.
        const MemoryCeilingOverride machine(c.ceiling);
        ASSERT_TRUE(read_cvx(path).ok()) << c.what;  // the workers are started before the counts
        // An optional, so that a result can be dropped between the two counts.
        std::optional<Result<CvxContents>> back;
        const auto in_memory = test::mapped_growth_during([&] { back.emplace(read_cvx_bytes(held, "m")); });
        ASSERT_TRUE(back->ok()) << c.what << ": " << back->error();
        // The arrays of the first read must be gone before the second is counted, so that both
        // start from the same state.
        back.reset();
        const auto from_disk = test::mapped_growth_during([&] { back.emplace(read_cvx(path)); });
        ASSERT_TRUE(back->ok()) << c.what << ": " << back->error();
        for (std::size_t k = 0; k < c.channels; ++k)
            ASSERT_TRUE((*back)->dataset.channels[k].values == ds.channels[k].values) << c.what << " " << k;
        // A third of the file is left as slack, about 16 MB of 48. Holding the file whole would go
        // well past that and the budget together. The check is left out where the growth cannot be
        // measured.
        if (in_memory && from_disk) {
            // A copy of the file would take it all.
            EXPECT_LT(*from_disk, *in_memory + c.ceiling / 16 + held.size() / 3)
                << c.what << ": " << *from_disk << " bytes mapped from disk, " << *in_memory << " in memory, for a file of "
                << held.size();
        }
        back.reset();

        ByteVec bytes = held;
        const auto records = record_offsets(bytes);
        ASSERT_EQ(records.size(), c.channels) << c.what;  // the shared axis is one run
        const std::uint64_t last = records.back();
        // The end of the second record's stream: its offset, 8 bytes of lengths and the stream
        // length.
        const std::uint64_t end_of_second = records[1] + 8 + *le_at<std::uint32_t>(bytes, records[1]);
        bytes[end_of_second - 1] ^= 0x01;  // its Adler-32, after every piece
        ASSERT_TRUE(write_file_atomic(path, bytes).ok());
        auto damaged = read_cvx(path);
        ASSERT_FALSE(damaged.ok()) << c.what;
        EXPECT_EQ(damaged.error(), "CVX inflate failed: incorrect data check") << c.what;
        // The same flip again restores the byte, so the cut below is the one fault left in the
        // file.
        bytes[end_of_second - 1] ^= 0x01;
        // Ends the file halfway through the last stream, whose record still declares the full
        // length.
        bytes.resize(last + 8 + *le_at<std::uint32_t>(bytes, last) / 2);
        ASSERT_TRUE(write_file_atomic(path, bytes).ok());
        auto cut = read_cvx(path);
        ASSERT_FALSE(cut.ok()) << c.what;
        EXPECT_EQ(cut.error(), "Truncated blob.") << c.what;
    }
}

// Reads the header fields straight from the bytes, so a writer and a reader that both moved a
// field would not go unnoticed.
TEST(CvxWriter, LayoutOfAnEmptyRecording) {
    struct Case {
        const char* what;
        std::vector<double> shared;
        // The blob count expected in the file. A regular axis is kept as runs in the metadata and
        // an empty one has nothing to store, so the irregular axis is the one that takes a record.
        std::uint32_t blobs;
    };
    const Case cases[] = {
        {"empty shared axis", {}, 0},
        {"explicit shared axis", {0.0, 0.3, 0.4}, 1},
        {"regular shared axis", {0, 1, 2, 3, 4}, 0},
    };
    for (const auto& c : cases) {
        Dataset ds;
        ds.time = c.shared;
        auto bytes = encode_cvx(ds, LapConfig{}, {});
        ASSERT_TRUE(bytes.ok()) << c.what;
        const ByteVec& b = bytes.value();
        // 16 bytes of header and 4 of blob count are the least a file has. This must hold before
        // the fixed offsets are read.
        ASSERT_GE(b.size(), 20u);
        EXPECT_EQ(std::string(b.begin(), b.begin() + 4), "CVX1");
        EXPECT_EQ(*le_at<std::uint32_t>(b, 4), 1u);
        const std::uint32_t m = *le_at<std::uint32_t>(b, 8);
        // The blob count follows the metadata stream directly.
        EXPECT_EQ(*le_at<std::uint32_t>(b, 16 + m), c.blobs) << c.what;
        auto back = read_cvx_bytes(b, "m");
        ASSERT_TRUE(back.ok()) << c.what;
        EXPECT_EQ(back->dataset.time, c.shared) << c.what;
    }
}

TEST(CvxWriter, BlobRecordsHoldValuesThenStamps) {
    Dataset ds;
    ds.time = {0.0, 1.0};
    Channel a;
    a.name = "a";
    a.values = {5.0, 6.0};
    Channel b;
    b.name = "b";
    b.values = {3.141592653589793, 1.0, 2.0};
    b.time = std::vector<double>{0.0, 0.1, 0.7};
    ds.channels = {a, b};
    auto bytes = encode_cvx(ds, LapConfig{}, {});
    ASSERT_TRUE(bytes.ok());
    const ByteVec& f = bytes.value();
    // Points at the blob count, just past the metadata; the first record is four bytes further on.
    std::uint64_t pos = 16 + *le_at<std::uint32_t>(f, 8);
    EXPECT_EQ(*le_at<std::uint32_t>(f, pos), 3u);  // shared axis of 2 stamps goes to a blob
    pos += 4;
    // read_blob moves pos past the record it returns, so the calls must follow the order of the
    // file: shared axis, a, b.
    auto shared = read_blob(f, pos);
    ASSERT_TRUE(shared.ok());
    EXPECT_EQ(shared.value(), f64_bytes({0.0, 1.0}));
    auto first = read_blob(f, pos);
    ASSERT_TRUE(first.ok());
    EXPECT_EQ(first.value(), (ByteVec{0, 1}));  // U8 with offset 5
    auto second = read_blob(f, pos);
    ASSERT_TRUE(second.ok());
    // The three samples as F64 and then the three stamps, 48 bytes in a single blob.
    ByteVec expected = encode_values(b.values, {ValEncKind::F64, 1, 0});
    append_f64s(*b.time, expected);
    EXPECT_EQ(second.value(), expected);
    // The last record ends where the file ends: nothing is written after it.
    EXPECT_EQ(pos, f.size());
}

// The writer applies the reader's rules on lengths and metadata size before it saves, so a
// recording it accepts can be opened again.
TEST(CvxWriter, RefusesWhatCouldNotBeReadBack) {
    set_current_lang(Lang::En);
    Dataset ds;
    ds.time = {0.0, 1.0, 2.0};
    Channel c;
    c.name = "oil";
    // Two samples without an axis of their own, against three shared stamps.
    c.values = {1.0, 2.0};
    ds.channels = {c};
    EXPECT_EQ(encode_cvx(ds, {}, {}).error(), "Channel “oil”: time and values are misaligned.");
    ds.channels[0].time = std::vector<double>{0.0};
    EXPECT_EQ(encode_cvx(ds, {}, {}).error(), "Channel “oil”: time and values are misaligned.");
    // With as many stamps as samples the channel is accepted, although the shared axis still has
    // three.
    ds.channels[0].time = std::vector<double>{0.0, 0.5};
    EXPECT_TRUE(encode_cvx(ds, {}, {}).ok());
    // Metadata past what the reader parses.
    ds.channels[0].formula = std::string(kCvxMaxMetaBytes, 'x');
    EXPECT_EQ(encode_cvx(ds, {}, {}).error(), "Too much data for a CVX file.");
    // Leaves 1000 bytes for the other keys, which is enough here. Both sides must accept it, or
    // the writer's limit and the reader's would differ.
    ds.channels[0].formula = std::string(kCvxMaxMetaBytes - 1000, 'x');
    auto near_limit = encode_cvx(ds, {}, {});
    ASSERT_TRUE(near_limit.ok());
    EXPECT_TRUE(read_cvx_bytes(*near_limit, "m").ok());
}

// Bytes that are not valid UTF-8 cannot stand in JSON text. Each bad byte here comes back as
// U+FFFD and the characters around it are kept, in the names, the unit, the formula and the
// aliases.
TEST(CvxWriter, TextsThatAreNotUtf8StillReadBack) {
    Dataset ds;
    ds.source = "C:\\runs\\\xE9t\xE9.ld";
    Channel c;
    c.name = "temp\xE9rature";
    c.values = {1.0};
    c.time = std::vector<double>{0.0};
    // The literal is split because \xB0C would be read as one hexadecimal escape.
    c.cal = ChannelCal{1.0, 0.0, "\xB0" "C"};
    c.formula = "a\xFF";
    ds.channels = {c};
    LapConfig laps;
    laps.trigger = TriggerConfig{"balise\xE9", 1.0, Edge::Rising};
    std::vector<AliasConfig> aliases = {{"vitesse\xE9", {{"v\xE9", 1.0, 0.0}}}};
    auto bytes = encode_cvx(ds, laps, aliases);
    ASSERT_TRUE(bytes.ok());
    auto r = read_cvx_bytes(bytes.value(), "m");
    ASSERT_TRUE(r.ok()) << r.error();
    const Channel& b = r->dataset.channels.at(0);
    EXPECT_EQ(b.name, "temp\uFFFDrature");
    EXPECT_EQ(b.cal->unit, "\uFFFDC");
    EXPECT_EQ(b.formula, "a\uFFFD");
    EXPECT_EQ(r->extras.laps->trigger->channel, "balise\uFFFD");
    EXPECT_EQ(r->extras.aliases.at(0).target, "vitesse\uFFFD");
    EXPECT_EQ(r->extras.aliases.at(0).candidates.at(0).channel, "v\uFFFD");
    // Valid UTF-8 is kept as it is.
    ds.channels[0].name = "température";
    auto kept = read_cvx_bytes(encode_cvx(ds, {}, {}).value(), "m");
    ASSERT_TRUE(kept.ok());
    EXPECT_EQ(kept->dataset.channels.at(0).name, "température");
}

TEST(CvxWriter, FailedSaveKeepsTheOldFile) {
    set_current_lang(Lang::En);
    test::TempDir dir;
    const auto path = dir.write("run.cvx", std::string("old content"));
    Dataset ds;
    Channel c;
    c.name = "noise";
    Rng rng(7);
    // Random samples and random stamps do not compress well: 20000 of each are 320 kB before
    // packing, far over the 4096 bytes allowed below.
    for (int i = 0; i < 20000; ++i) c.values.push_back(rng.uniform(0, 1));
    c.time = std::vector<double>();
    for (int i = 0; i < 20000; ++i) c.time->push_back(rng.uniform(0, 1));
    ds.channels = {c};

    // A file-size limit stands in for a full disk.
    struct rlimit old {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    // Going over the limit raises SIGXFSZ, which ends the process by default. With the signal
    // ignored the write fails with an error that the writer can report.
    auto old_handler = signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = old;
    // Lowers the soft limit alone; the hard one stays, so the old value can be put back without
    // special rights.
    small.rlim_cur = 4096;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    Status st = write_cvx(path, ds, {}, {});
    // The limit and the handler are put back before the checks, because a failing ASSERT leaves
    // the test at once and later tests would run under the limit.
    setrlimit(RLIMIT_FSIZE, &old);
    signal(SIGXFSZ, old_handler);

    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error(), "Cannot write file: File too large");
    auto kept = read_file_text(path);
    ASSERT_TRUE(kept.ok());
    EXPECT_EQ(kept.value(), "old content");
    // Counts the directory entries: just the old file may be there.
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.path())) ++entries;
    EXPECT_EQ(entries, 1u);  // no temporary file left behind

    // The same save to the same path works once the limit is lifted, so it was the limit that made
    // it fail.
    EXPECT_TRUE(write_cvx(path, ds, {}, {}).ok());
    EXPECT_TRUE(read_cvx(path).ok());
    set_current_lang(Lang::Fr);
    EXPECT_EQ(write_cvx(dir.file("no/such/dir.cvx"), ds, {}, {}).error(),
              "Écriture impossible : aucun fichier ou dossier de ce nom");
}

}  // namespace
}  // namespace lum
