/*
 * Exercises the import of MAT level 5 files in its two stages: parse_mat_v5 walks the elements of
 * a file and returns named time and value columns, and dataset_from_mat puts them on a common
 * origin and drops unusable times. Files are built in memory with the test writer, then damaged,
 * cut or resized byte by byte; load() runs both stages, while names_in() stops after the first.
 * What cannot be read is expected to be skipped with a warning while the rest is kept. Later tests
 * bound the memory and the inflation, and check that the number of workers changes neither
 * variables nor warnings. The last one reads fixture files from disk.
 */
#include "importers/mat.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>

#include "base/files.h"
#include "base/inflate.h"
#include "base/text.h"
#include "support/mat_writer.h"
#include "support/temp_dir.h"

namespace lum {
namespace {

using test::MatMatrix;
using Elements = std::vector<std::vector<std::uint8_t>>;

// Messages are compared as English text, so the language is set before each test and put back to
// French after it.
class MatTest : public ::testing::Test {
protected:
    void SetUp() override { set_current_lang(Lang::En); }
    void TearDown() override { set_current_lang(Lang::Fr); }
};

const double kMatNan = std::numeric_limits<double>::quiet_NaN();

// Elements are stored uncompressed and in the order given, so the channels of the result can be
// addressed by index.
std::vector<std::uint8_t> file_of(const std::vector<MatMatrix>& ms) {
    Elements e;
    for (const auto& m : ms) e.push_back(test::mat_matrix_element(m));
    return test::mat_file(e);
}

// Warnings collected while parsing are handed on to the dataset, which is how a test sees what was
// skipped. A parse error ends the load before any dataset is made.
Result<Dataset> load(const std::vector<std::uint8_t>& bytes) {
    std::vector<std::string> warnings;
    auto vars = parse_mat_v5(Bytes(bytes), &warnings);
    if (!vars) return std::move(vars).take_error();
    return dataset_from_mat("export.mat", std::move(*vars), std::move(warnings));
}

// A file that loads gives "<loaded>", which matches no message, so a missing refusal shows up as a
// plain text difference.
std::string error_of(const std::vector<std::uint8_t>& bytes) {
    auto r = load(bytes);
    return r ? std::string("<loaded>") : r.error();
}

TEST_F(MatTest, RefusesWhatIsNotALittleEndianLevel5File) {
    auto empty = test::mat_file({});
    ASSERT_EQ(empty.size(), 128u);
    auto big_endian = empty;
    // The last two bytes of the 128-byte header tell the byte order: a little-endian file has "IM"
    // there, and "MI" means the numbers are stored the other way round.
    big_endian[126] = 'M';
    big_endian[127] = 'I';
    struct Case {
        std::vector<std::uint8_t> bytes;
        std::string message;
    };
    // One byte short of a header is a truncated file, whereas a bare header is a valid file that
    // holds nothing. The second passes the parser and is refused only when the dataset is built.
    const Case cases[] = {
        {std::vector<std::uint8_t>(empty.begin(), empty.begin() + 127), "Truncated MAT file."},
        {empty, "No usable channel in the MAT file."},
        {big_endian, "Unrecognised MAT file (not little-endian v5)."},
    };
    for (const Case& c : cases) EXPECT_EQ(error_of(c.bytes), c.message);
    set_current_lang(Lang::Fr);
    EXPECT_EQ(error_of(big_endian), "Fichier MAT non reconnu (pas little-endian v5).");
    EXPECT_EQ(error_of(empty), "Aucun canal exploitable dans le fichier MAT.");
}

TEST_F(MatTest, PutsEveryVariableOnTheEarliestTime) {
    std::vector<double> t(1000), v(1000);
    for (int i = 0; i < 1000; ++i) t[i] = 10.0 + i * 0.01, v[i] = i;
    MatMatrix speed = test::mat_columns("Speed", t, v);
    // This variable is stored as 2 x n, so each time is followed by its value in memory, while
    // Speed has all its times first. Its times run from 9.5 to 259.0 and start before those of
    // Speed, so it sets the origin although it comes second.
    MatMatrix rpm;
    rpm.name = "RPM";
    rpm.array_class = 7;
    rpm.real_type = 7;
    rpm.dims = {2, 500};
    std::vector<float> pairs;
    for (int i = 0; i < 500; ++i) pairs.push_back(9.5f + i * 0.5f), pairs.push_back(4000.0f + i);
    rpm.real = test::mat_singles(pairs);
    // One plain and one compressed element.
    auto bytes = test::mat_file({test::mat_matrix_element(speed),
                                 test::mat_compressed_element(test::mat_matrix_element(rpm))});
    auto r = load(bytes);
    ASSERT_TRUE(r.ok()) << r.error();
    const Dataset& ds = *r;
    ASSERT_EQ(ds.channels.size(), 2u);
    EXPECT_EQ(ds.source, "export.mat");
    EXPECT_FALSE(ds.epoch_utc || ds.epoch_hint_utc);
    EXPECT_TRUE(ds.warnings.empty());
    const Channel& s = ds.channels[0];
    EXPECT_EQ(s.name, "Speed");
    // Speed starts at 10.0 and the earliest first time is 9.5, which leaves 0.5.
    EXPECT_DOUBLE_EQ(s.time->front(), 0.5);
    EXPECT_EQ(s.values.size(), 1000u);
    EXPECT_EQ(s.values[999], 999.0);
    EXPECT_FALSE(s.cal.has_value());
    const Channel& q = ds.channels[1];
    EXPECT_EQ(q.name, "RPM");
    EXPECT_EQ(q.time->front(), 0.0);
    EXPECT_EQ(q.values.front(), 4000.0);
    EXPECT_EQ(q.time->back(), 249.5);
    // The recording spans all channels: RPM ends at 259.0 - 9.5 = 249.5, long after Speed.
    EXPECT_EQ(ds.time, (std::vector<double>{0.0, 249.5}));
}

TEST_F(MatTest, KeepsOnlyNumericTwoColumnOrTwoRowMatrices) {
    // Each case starts from a fresh valid 3 x 2 matrix and spoils or changes one aspect, so a
    // refusal can be put down to that aspect alone.
    auto with = [](auto edit) {
        MatMatrix m = test::mat_columns("X", {1, 2, 3}, {10, 20, 30});
        edit(m);
        return m;
    };
    struct Case {
        const char* what;
        MatMatrix m;
        bool kept;
        // These defaults are what the unedited matrix gives, so a case spells out only what
        // differs. Times start at 0 because the origin, 1, is taken away.
        std::string name = "X";
        std::vector<double> time = {0, 1, 2};
        std::vector<double> values = {10, 20, 30};
    };
    const std::vector<Case> cases = {
        {"n x 2 double", with([](MatMatrix&) {}), true},
        {"int16 numbers in a double array", with([](MatMatrix& m) {
             // The storage type may be narrower than the array class: the class still says double
             // while the numbers take two bytes each, and they must be widened on reading.
             m.real_type = 3;
             m.real = test::mat_i16({1, 2, 3, 10, 20, 30});
         }), true},
        {"64-bit integers", with([](MatMatrix& m) { m.real_type = 14; }), false},
        {"character array", with([](MatMatrix& m) { m.array_class = 4; }), false},
        {"3 x 4", with([](MatMatrix& m) {
             m.dims = {3, 4};
             m.real = test::mat_doubles(std::vector<double>(12, 1.0));
         }), false},
        {"1 x 3 row", with([](MatMatrix& m) {
             m.dims = {1, 3};
             m.real = test::mat_doubles({1, 2, 3});
         }), false},
        {"three dimensions", with([](MatMatrix& m) { m.dims = {3, 2, 1}; }), false},
        {"dimensions that disagree with the numbers", with([](MatMatrix& m) { m.dims = {4, 2}; }), false},
        {"0 x 2", with([](MatMatrix& m) {
             m.dims = {0, 2};
             m.real.clear();
         }), false},
        {"1 x 2 is one sample", with([](MatMatrix& m) {
             m.dims = {1, 2};
             m.real = test::mat_doubles({1, 70});
         }), true, "X", {0}, {70}},
        {"2 x 2 reads as columns", with([](MatMatrix& m) {
             // Both layouts fit a 2 x 2 matrix, and columns win: 1, 2 are the times and 10, 20 the
             // values. Read as rows it would give times 1 and 10.
             m.dims = {2, 2};
             m.real = test::mat_doubles({1, 2, 10, 20});
         }), true, "X", {0, 1}, {10, 20}},
        {"2 x 3 pairs rows", with([](MatMatrix& m) {
             // Numbers are stored column by column, so with two rows each column is one sample:
             // (1, 10), (2, 20), (3, 30).
             m.dims = {2, 3};
             m.real = test::mat_doubles({1, 10, 2, 20, 3, 30});
         }), true},
        {"name padded with spaces and NULs", with([](MatMatrix& m) { m.name = std::string("  Brake Press\0\0", 15); }),
         true, "Brake Press"},
        {"name of spaces", with([](MatMatrix& m) { m.name = "   "; }), false},
        {"broken UTF-8 in a name", with([](MatMatrix& m) { m.name = "T\xC3(x\xE2\x82"; }), true,
         "T\uFFFD(x\uFFFD"},
        {"normal-form tags throughout", with([](MatMatrix& m) {
             // Data of up to 4 bytes can be packed into its own tag. "Ab" fits, so this case and
             // the next give the same name through both forms.
             m.name = "Ab";
             m.small_tags = false;
         }), true, "Ab"},
        {"small-form name", with([](MatMatrix& m) { m.name = "Ab"; }), true, "Ab"},
    };
    for (const Case& c : cases) {
        // A usable matrix first, so that a skipped one still leaves a readable file.
        auto r = load(file_of({test::mat_columns("Ref", {1}, {0}), c.m}));
        // Ref has the single time 1, which equals the first time of most cases, so adding it does
        // not shift their origin.
        ASSERT_TRUE(r.ok()) << c.what << ": " << r.error();
        ASSERT_EQ(r->channels.size(), c.kept ? 2u : 1u) << c.what;
        if (!c.kept) continue;
        const Channel& ch = r->channels[1];
        EXPECT_EQ(ch.name, c.name) << c.what;
        EXPECT_EQ(*ch.time, c.time) << c.what;
        EXPECT_EQ(ch.values, c.values) << c.what;
    }
}

TEST_F(MatTest, DropsTimesThatDoNotIncrease) {
    struct Case {
        const char* what;
        std::vector<std::vector<double>> times;  // one variable each; values are 1, 2, 3, …
        std::vector<std::vector<double>> kept_times;
        std::vector<std::vector<double>> kept_values;
        std::string error;
    };
    const double inf = std::numeric_limits<double>::infinity();
    // A sample is kept if its time is finite and greater than the last one kept: of 0, 1, 1, 0.5,
    // 2 the samples 1, 2 and 5 remain. The origin is the smallest first time, NaN left aside: with
    // 3 missing its lead to a NaN and 2 in the other variable, 3 becomes 1. If no first time is
    // usable the import fails, even when a later time is good. A skipped infinity must not count
    // as the last time kept, or the 1 after it would be lost.
    const std::vector<Case> cases = {
        {"repeats and steps back", {{0, 1, 1, 0.5, 2}}, {{0, 1, 2}}, {{1, 2, 5}}, ""},
        {"NaN times are skipped, NaN first ignored for the origin", {{kMatNan, 3, kMatNan, 4}, {2, 5}}, {{1, 2}, {0, 3}},
         {{2, 4}, {1, 2}}, ""},
        {"a variable of NaN times adds no channel", {{kMatNan, kMatNan}, {1, 2}}, {{0, 1}}, {{1, 2}}, ""},
        {"every first time NaN", {{kMatNan, 1}, {kMatNan}}, {}, {}, "No time-stamped sample in the MAT file."},
        {"a first time of minus infinity", {{-inf, 1}, {0, 1}}, {}, {}, "No time-stamped sample in the MAT file."},
        {"infinite times are not kept", {{0, inf, 1}}, {{0, 1}}, {{1, 3}}, ""},
    };
    for (const Case& c : cases) {
        std::vector<MatVariable> vars;
        for (const auto& t : c.times) {
            MatVariable v{"V", t, {}};
            // Each value is the sample's position counted from 1, so the values that remain tell
            // which samples were kept.
            for (std::size_t i = 0; i < t.size(); ++i) v.values.push_back(static_cast<double>(i + 1));
            vars.push_back(v);
        }
        auto r = dataset_from_mat("x.mat", vars);
        if (!c.error.empty()) {
            ASSERT_FALSE(r.ok()) << c.what;
            EXPECT_EQ(r.error(), c.error) << c.what;
            continue;
        }
        ASSERT_TRUE(r.ok()) << c.what << ": " << r.error();
        ASSERT_EQ(r->channels.size(), c.kept_times.size()) << c.what;
        for (std::size_t k = 0; k < c.kept_times.size(); ++k) {
            EXPECT_EQ(*r->channels[k].time, c.kept_times[k]) << c.what;
            EXPECT_EQ(r->channels[k].values, c.kept_values[k]) << c.what;
        }
    }
}

TEST_F(MatTest, KeepsNanValuesAndDuplicateNames) {
    // A NaN value is a gap in the measurement and stays, unlike a NaN time, which has no place on
    // the axis. Two variables of the same name remain two channels.
    auto r = dataset_from_mat("x.mat", {{"Speed", {0, 1}, {kMatNan, 2}}, {"Speed", {0}, {3}}});
    ASSERT_TRUE(r.ok());
    ASSERT_EQ(r->channels.size(), 2u);
    EXPECT_EQ(r->channels[1].name, "Speed");
    EXPECT_TRUE(std::isnan(r->channels[0].values[0]));
    EXPECT_EQ(r->time, (std::vector<double>{0.0, 1.0}));
    // Everything at one instant still gives the recording a span.
    auto flat = dataset_from_mat("x.mat", {{"A", {5}, {1}}});
    // A single instant would give a span of zero length, so the end is put one microsecond after
    // the start.
    EXPECT_EQ(flat->time, (std::vector<double>{0.0, 0.000001}));
}

// The zlib stream inside a compressed element.
std::vector<std::uint8_t> stream_of(const std::vector<std::uint8_t>& compressed_element) {
    // Bytes 4 to 7 of the tag hold the length, lowest byte first, without any padding that
    // follows. The last byte is widened before its shift because a byte of 128 or more moved up by
    // 24 does not fit a signed int.
    std::uint32_t n = compressed_element[4] | compressed_element[5] << 8 | compressed_element[6] << 16 |
                      static_cast<std::uint32_t>(compressed_element[7]) << 24;
    return {compressed_element.begin() + 8, compressed_element.begin() + 8 + n};
}

// A file that is refused gives an empty list, the same as one in which no variable could be read.
std::vector<std::string> names_in(const std::vector<std::uint8_t>& bytes) {
    std::vector<std::string> out;
    auto vars = parse_mat_v5(Bytes(bytes));
    if (vars)
        for (const auto& v : *vars) out.push_back(v.name);
    return out;
}

TEST_F(MatTest, SkipsUnreadableElementsAndReadsOn) {
    auto good = test::mat_matrix_element(test::mat_columns("Good", {0, 1}, {1, 2}));
    auto later = test::mat_matrix_element(test::mat_columns("Later", {0}, {5}));
    auto truncated = stream_of(test::mat_compressed_element(good));
    // A zlib stream ends with a 4-byte checksum, so dropping 6 bytes also takes the last two of
    // the compressed data.
    truncated.resize(truncated.size() - 6);
    auto damaged = stream_of(test::mat_compressed_element(good));
    // The first two bytes are the zlib header. Changing the fourth leaves the header valid, so the
    // fault is met only while inflating.
    damaged[3] ^= 0xFF;
    const Elements elements = {
        test::mat_element(15, {1, 2, 3, 4}),                                         // not zlib
        test::mat_element(15, damaged),                                              // damaged stream
        test::mat_element(15, truncated),                                            // stream cut short
        test::mat_compressed_element(test::mat_element(6, {1, 2, 3, 4, 5, 6, 7, 8})),  // not a matrix
        test::mat_compressed_element({14, 0, 0, 0}),                                 // no whole tag
        test::mat_compressed_element({14, 0, 0, 0, 200, 0, 0, 0, 1, 2}),             // count past the end
        test::mat_element(5, {1, 2, 3, 4, 5, 6, 7, 8}),                              // another type
        test::mat_compressed_element(good),
        later,
    };
    EXPECT_EQ(names_in(test::mat_file(elements)), (std::vector<std::string>{"Good", "Later"}));
    // Each skipped element has its warning.
    std::vector<std::string> warnings;
    ASSERT_TRUE(parse_mat_v5(test::mat_file(elements), &warnings).ok());
    // Good and Later are the two that load, so the other seven elements owe one warning each.
    EXPECT_EQ(warnings.size(), elements.size() - 2);

    // A last element whose data runs past the end ends the walk; what came before stays.
    auto cut = test::mat_file({good, later});
    // Later is stored uncompressed and last, so the three missing bytes come out of its own data
    // and the element before it is untouched.
    cut.resize(cut.size() - 3);
    EXPECT_EQ(names_in(cut), (std::vector<std::string>{"Good"}));
}

// A partial import always says what it lost, naming the variable where the bytes still tell it.
TEST_F(MatTest, EverySkippedVariableIsWarnedByName) {
    auto a = test::mat_matrix_element(test::mat_columns("Rpm", {0, 1}, {1000, 1100}));
    auto b = test::mat_matrix_element(test::mat_columns("Speed", {0, 1, 2}, {10, 20, 30}));
    auto c = test::mat_matrix_element(test::mat_columns("Gear", {0}, {3}));
    auto bad_check = test::mat_compressed_element(b);
    bad_check[8 + stream_of(bad_check).size() - 1] ^= 0x01;  // the Adler-32's last byte
    MatMatrix text;
    text.name = "Label";
    text.array_class = 4;
    // The name is readable and the element is whole. Only its class, characters, makes it
    // unusable, so the warning can still name it.
    text.dims = {1, 2};
    text.real_type = 16;
    text.real = {'a', 0, 'b', 0};
    struct Case {
        const char* what;
        std::vector<std::uint8_t> file;
        std::vector<std::string> channels;
        std::string warning;
    };
    auto cut = test::mat_file({a, b, c});
    // Keeps the header, all of the first variable and half of the second. The third is gone
    // entirely and leaves no trace, so only one warning is expected.
    cut.resize(128 + a.size() + b.size() / 2);
    const Case cases[] = {
        {"cut inside the second variable", cut, {"Rpm"},
         "Variable “Speed”: the file is cut short (" + std::to_string(b.size() / 2 - 8) + " of " +
             std::to_string(b.size() - 8) + " bytes), skipped."},
        {"compressed element with a bad checksum", test::mat_file({a, bad_check, c}), {"Rpm", "Gear"},
         "Variable “Speed”: unreadable compressed element (incorrect data check), skipped."},
        {"a character array", test::mat_file({a, test::mat_matrix_element(text)}), {"Rpm"},
         "Variable “Label”: not a readable time/value matrix, skipped."},
        {"stray bytes after the last element", [&] {
             auto f = test::mat_file({a});
             // An element needs an 8-byte tag, so three bytes cannot start one and are reported as
             // a remainder.
             f.insert(f.end(), {1, 2, 3});
             return f;
         }(), {"Rpm"}, "3 byte(s) after the last element, skipped."},
    };
    for (const Case& k : cases) {
        auto r = load(k.file);
        ASSERT_TRUE(r.ok()) << k.what << ": " << r.error();
        std::vector<std::string> names;
        for (const Channel& ch : r->channels) names.push_back(ch.name);
        EXPECT_EQ(names, k.channels) << k.what;
        // The whole list is compared, so a second warning for the same loss would fail as much as
        // a missing one.
        EXPECT_EQ(r->warnings, std::vector<std::string>{k.warning}) << k.what;
    }
}

TEST_F(MatTest, CompressedElementsFollowEachOtherPaddedOrNot) {
    auto a = test::mat_compressed_element(test::mat_matrix_element(test::mat_columns("A", {0}, {1})));
    auto b = test::mat_compressed_element(test::mat_matrix_element(test::mat_columns("B", {0}, {2})));
    auto c = test::mat_matrix_element(test::mat_columns("C", {0}, {3}));
    // If the stream already ended on a multiple of 8, the padded and unpadded forms would be the
    // same and the test would show nothing.
    ASSERT_NE(stream_of(a).size() % 8, 0u);
    EXPECT_EQ(names_in(test::mat_file({a, b, c})), (std::vector<std::string>{"A", "B", "C"}));
    // MATLAB and scipy leave no padding after a compressed element.
    auto unpadded = [](const std::vector<std::uint8_t>& e) {
        auto s = stream_of(e);
        std::vector<std::uint8_t> out(8 + s.size());
        std::copy_n(e.begin(), 8, out.begin());
        std::copy(s.begin(), s.end(), out.begin() + 8);
        return out;
    };
    EXPECT_EQ(names_in(test::mat_file({unpadded(a), unpadded(b), c})), (std::vector<std::string>{"A", "B", "C"}));

    // Cut anywhere, such a file is refused, warned, or cut between its elements: the first bytes
    // of the next tag are not taken for the padding the stream before them lacks.
    const auto file = test::mat_file({unpadded(a), unpadded(b)});
    const std::size_t between = 128 + unpadded(a).size();
    // Tries every proper prefix of the file. A prefix that loads without a warning is allowed only
    // where the first element ends, since nothing there shows that a second one existed.
    for (std::size_t cut = 0; cut < file.size(); ++cut) {
        auto r = load(std::vector<std::uint8_t>(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(cut)));
        if (!r || !r->warnings.empty()) continue;
        EXPECT_EQ(cut, between);
    }
    // Three bytes into the second tag is the case most easily mistaken for padding, so its warning
    // is checked by text.
    auto r = load(std::vector<std::uint8_t>(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(between + 3)));
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->warnings, std::vector<std::string>{"3 byte(s) after the last element, skipped."});
}

TEST_F(MatTest, InflationIsBoundedByTheFileSize) {
    // The limit is 256 times the file size, 1000 giving 256,000, until the fixed ceiling takes
    // over for very large files.
    EXPECT_EQ(mat_inflate_limit(1000), 256000u);
    EXPECT_EQ(mat_inflate_limit(std::uint64_t{100} << 30), kInflateCeiling);
    // 8 MB of zeros squeeze into a few kilobytes: past 256 times a small file.
    MatMatrix zeros;
    zeros.name = "Zeros";
    zeros.dims = {2, 500000};
    // Two rows of 500,000 doubles make 1,000,000 numbers of 8 bytes. The times are all zero, which
    // does not matter here because names_in() never builds a dataset.
    zeros.real.assign(8000000, 0);
    auto bomb = test::mat_compressed_element(test::mat_matrix_element(zeros));
    auto after = test::mat_matrix_element(test::mat_columns("After", {0}, {1}));
    auto small = test::mat_file({bomb, after});
    ASSERT_LT(small.size() * 256, 8000000u);
    EXPECT_EQ(names_in(small), (std::vector<std::string>{"After"}));
    // The same element in a file large enough for it is read.
    auto large = test::mat_file({bomb, test::mat_element(1, std::vector<std::uint8_t>(40000, 1)), after});
    EXPECT_EQ(names_in(large), (std::vector<std::string>{"Zeros", "After"}));
}

// Byte-wide numbers take eight times their size once read as doubles: what reading holds at once
// is bounded, whether the matrix is stored plainly or inflated from a few bytes.
TEST_F(MatTest, ReadingStaysWithinItsMemoryBudget) {
    MatMatrix bytes;
    bytes.name = "Bytes";
    bytes.array_class = 8;  // int8
    bytes.real_type = 1;
    bytes.dims = {50000, 2};
    bytes.real.assign(100000, 0);
    // Only the first column is filled, so the times repeat from 0 to 99 and the values are zero.
    // Parsing does not ask for rising times.
    for (std::size_t i = 0; i < 50000; ++i) bytes.real[i] = static_cast<std::uint8_t>(i % 100);
    const auto plain = test::mat_matrix_element(bytes);
    const auto packed = test::mat_compressed_element(plain);
    const auto after = test::mat_matrix_element(test::mat_columns("After", {0}, {1}));
    constexpr std::uint64_t kBudget = 512 << 10;  // the 50 000 rows need 800 000 bytes as doubles
    // The cost in memory is that of the doubles, so the plain and the compressed form must be
    // refused with the same words, and the variable after them must still be read.
    for (const auto& element : {plain, packed}) {
        const auto file = test::mat_file({element, after});
        std::vector<std::string> warnings;
        auto vars = parse_mat_v5(Bytes(file), &warnings, kBudget);
        ASSERT_TRUE(vars.ok()) << vars.error();
        ASSERT_EQ(vars->size(), 1u);
        EXPECT_EQ((*vars)[0].name, "After");
        EXPECT_EQ(warnings, std::vector<std::string>{
                                "Variable “Bytes”: too many samples for the memory set aside for reading, skipped."});
        // Within the default budget the matrix is read whole.
        auto whole = parse_mat_v5(Bytes(file));
        ASSERT_TRUE(whole.ok());
        ASSERT_EQ(whole->size(), 2u);
        EXPECT_EQ((*whole)[0].time.size(), 50000u);
        EXPECT_EQ((*whole)[0].values[1], 0.0);
    }
}

// A compressed variable that its declaration shows too large for the reading's memory is refused
// from its first bytes, not inflated whole first: 48 of 400 MB each in a file of 19 MB took the
// import 107 s. A stream cut after its declaration is refused the same way (it is never read);
// one within the memory is read whole.
TEST_F(MatTest, VariablesTooLargeForTheReadingAreRefusedBeforeTheyAreInflated) {
    const auto after = test::mat_matrix_element(test::mat_columns("After", {0}, {1}));
    const std::string refused = "Variable “Big”: too many samples for the memory set aside for reading, skipped.";
    // One forged element is built and repeated 48 times. At two bytes per row, 200,000,000 rows
    // are 400 MB inflated and 3.2 GB as doubles.
    Elements forged(48, test::mat_zeros_element("Big", 200'000'000));
    forged.push_back(after);
    const auto file = test::mat_file(forged);
    ASSERT_LT(file.size(), std::size_t{20} << 20);
    for (unsigned workers : {1u, 4u}) {
        std::vector<std::string> warnings;
        // A budget of 0 stands for the default one. Both worker counts are tried because reading
        // ahead must not inflate what the one by one reading refuses.
        auto vars = parse_mat_v5(Bytes(file), &warnings, 0, workers);
        ASSERT_TRUE(vars.ok()) << vars.error();
        ASSERT_EQ(vars->size(), 1u);
        EXPECT_EQ((*vars)[0].name, "After");
        EXPECT_EQ(warnings, std::vector<std::string>(48, refused));
    }

    auto small = test::mat_zeros_element("Big", 500'000);  // 1 MB, 8 MB once read
    auto cut = small;
    cut.resize(cut.size() / 2);
    const std::uint32_t n = static_cast<std::uint32_t>(cut.size() - 8);
    // The tag has to declare the shortened length. With the old one the element would reach into
    // the variable after it, and the case would test a wrong length instead of a cut stream.
    std::memcpy(cut.data() + 4, &n, 4);
    for (const auto& element : {small, cut}) {
        const auto f = test::mat_file({element, after});
        std::vector<std::string> warnings;
        // The budget is 4 MiB, between the 1 MB of the inflated bytes and the 8 MB of the doubles,
        // so the refusal can come only from the size once read.
        auto vars = parse_mat_v5(Bytes(f), &warnings, std::uint64_t{4} << 20);
        ASSERT_TRUE(vars.ok()) << vars.error();
        EXPECT_EQ(warnings, std::vector<std::string>{refused});
    }
    // In a file large enough for its inflation (256 times the file).
    auto whole = parse_mat_v5(Bytes(test::mat_file({small, test::mat_element(1, std::vector<std::uint8_t>(8000, 1)), after})));
    ASSERT_TRUE(whole.ok()) << whole.error();
    ASSERT_EQ(whole->size(), 2u);
    EXPECT_EQ((*whole)[0].time.size(), 500'000u);
}

// Compressed elements are inflated and read ahead on several workers, then taken in file order:
// the variables, the warnings and what the budget leaves out are those of a reading one by one,
// also when a stream gives more or less than its matrix tag declares.
TEST_F(MatTest, ReadingAheadOnWorkersGivesTheOneByOneReading) {
    Elements elements;
    // The six kinds of element alternate, five of each, so good ones, damaged ones and very
    // compressible ones are in flight together. Row counts differ to make the jobs end out of
    // step.
    for (int k = 0; k < 30; ++k) {
        const std::string name = "V" + std::to_string(k);
        std::vector<double> t, v;
        for (int i = 0; i < 2000 + 37 * k; ++i) t.push_back(i * 0.01 + k), v.push_back(std::sin(i * 0.1) * k);
        MatMatrix m = test::mat_columns(name, t, v);
        switch (k % 6) {
            case 0: elements.push_back(test::mat_compressed_element(test::mat_matrix_element(m))); break;
            case 1: {  // byte-wide: eight times its size once read
                m.array_class = 8, m.real_type = 1, m.dims = {20000, 2};
                m.real.assign(40000, 0);
                // The extra 0 or 1 changes every 100 rows, so bytes taken from the wrong block are
                // likely to show up in the comparison.
                for (std::size_t i = 0; i < 20000; ++i) m.real[i] = static_cast<std::uint8_t>(i % 100 + (i / 100) % 2);
                elements.push_back(test::mat_compressed_element(test::mat_matrix_element(m)));
                break;
            }
            case 2: {  // a bad checksum
                auto e = test::mat_compressed_element(test::mat_matrix_element(m));
                e[8 + stream_of(e).size() - 1] ^= 0x01;
                elements.push_back(e);
                break;
            }
            case 3: {  // the tag declares less than the stream gives, or more
                auto inner = test::mat_matrix_element(m);
                // Bytes 4 and 5 are the low half of the matrix's length. These matrices stay below
                // 65,536 bytes, so the high half is zero and the tag now says exactly 16, for k =
                // 3, 15 and 27, or 65,535, which is more than the stream gives, for k = 9 and 21.
                inner[4] = k % 12 == 3 ? 16 : 0xFF, inner[5] = k % 12 == 3 ? 0 : 0xFF;
                elements.push_back(test::mat_compressed_element(inner));
                break;
            }
            case 4: {  // zeros that squeeze into little
                MatMatrix zeros;
                zeros.name = name;
                zeros.dims = {2, 200000};
                zeros.real.assign(3200000, 0);
                elements.push_back(test::mat_compressed_element(test::mat_matrix_element(zeros)));
                break;
            }
            default: elements.push_back(test::mat_matrix_element(m)); break;
        }
    }
    const auto file = test::mat_file(elements);
    // The default budget, one that runs out part way, and one that leaves room for next to nothing.
    for (const std::uint64_t budget : {std::uint64_t{0}, file.size() + (std::uint64_t{5} << 20), file.size() + 40000}) {
        std::vector<std::string> w1, w4;
        // The reading with one worker is the reference. The warnings are compared as ordered
        // lists, so four workers must also report in file order.
        auto one = parse_mat_v5(Bytes(file), &w1, budget, 1);
        auto four = parse_mat_v5(Bytes(file), &w4, budget, 4);
        ASSERT_EQ(one.ok(), four.ok()) << budget;
        EXPECT_EQ(w1, w4) << budget;
        if (!one.ok()) {
            EXPECT_EQ(one.error(), four.error());
            continue;
        }
        ASSERT_EQ(one->size(), four->size()) << budget;
        for (std::size_t i = 0; i < one->size(); ++i) {
            EXPECT_EQ((*one)[i].name, (*four)[i].name);
            EXPECT_EQ((*one)[i].time, (*four)[i].time) << (*one)[i].name;
            EXPECT_EQ((*one)[i].values, (*four)[i].values) << (*one)[i].name;
        }
        // With the default budget just the five bad checksums and the five wrong tags are lost, 30
        // - 10 = 20. The smaller budgets must each leave out something, otherwise they would not
        // test the limit.
        if (budget == 0) EXPECT_EQ(one->size(), 20u);
        else EXPECT_TRUE(std::any_of(w1.begin(), w1.end(), [](const std::string& x) {
                 return x.find("too many samples") != std::string::npos || x.find("more than") != std::string::npos;
             })) << budget;
    }
}

// Elements read ahead give their inflated bytes back as their variables are made, a run of numbers
// at a time: large matrices of every layout, over many runs and pages, read whole and exact.
TEST_F(MatTest, LargeElementsReadAheadAreReadWhole) {
    struct Case {
        const char* name;
        std::uint32_t real_type;
        bool columns;  // n × 2, else 2 × n
        std::size_t rows;
    };
    const Case cases[] = {
        {"Doubles n x 2", 9, true, 400000},
        {"Singles 2 x n", 7, false, 300000},
        {"Int16 n x 2", 3, true, 600000},
        {"Doubles 2 x n", 9, false, 270001},
    };
    // Times and values that every type holds exactly, but the halves of the times as 16-bit integers.
    auto time_of = [](std::size_t i) { return double(i % 30000) + double(i / 30000) * 0.5; };
    // The remainder lies between 0 and 65,520, so the values run from -32,760 to 32,760 and fit 16
    // bits. Neighbouring rows differ widely, so a run put in the wrong place is noticed.
    auto value_of = [](std::size_t i) { return double(int(i * 7919 % 65521) - 32760); };
    Elements elements;
    for (const Case& c : cases) {
        std::vector<double> numbers(2 * c.rows);
        for (std::size_t i = 0; i < c.rows; ++i) {
            // In n x 2 all times come first and the values start at index rows. In 2 x n they
            // alternate, at 2i and 2i + 1.
            numbers[c.columns ? i : 2 * i] = time_of(i);
            numbers[c.columns ? c.rows + i : 2 * i + 1] = value_of(i);
        }
        MatMatrix m;
        m.name = c.name;
        m.real_type = c.real_type;
        m.dims = c.columns ? std::vector<std::int32_t>{std::int32_t(c.rows), 2} : std::vector<std::int32_t>{2, std::int32_t(c.rows)};
        if (c.real_type == 9) m.real = test::mat_doubles(numbers);
        if (c.real_type == 7) m.real = test::mat_singles(std::vector<float>(numbers.begin(), numbers.end()));
        if (c.real_type == 3) {
            std::vector<std::int16_t> narrow;
            for (double x : numbers) narrow.push_back(std::int16_t(x));
            m.real = test::mat_i16(narrow);
        }
        elements.push_back(test::mat_compressed_element(test::mat_matrix_element(m)));
    }
    const auto file = test::mat_file(elements);
    for (const unsigned workers : {1u, 2u, 4u}) {
        std::vector<std::string> warnings;
        auto vars = parse_mat_v5(Bytes(file), &warnings, 0, workers);
        ASSERT_TRUE(vars.ok()) << workers;
        EXPECT_TRUE(warnings.empty()) << workers;
        // No element may be missing, and the check on the size has to stop the test here because
        // the loop below indexes by case.
        ASSERT_EQ(vars->size(), std::size(cases)) << workers;
        for (std::size_t k = 0; k < std::size(cases); ++k) {
            const Case& c = cases[k];
            const MatVariable& v = (*vars)[k];
            EXPECT_EQ(v.name, c.name);
            ASSERT_EQ(v.time.size(), c.rows) << c.name;
            ASSERT_EQ(v.values.size(), c.rows) << c.name;
            // Mismatches are counted and checked once per variable, as a check on each of up to
            // 600,000 rows would flood the output on failure.
            std::size_t wrong = 0;
            for (std::size_t i = 0; i < c.rows; ++i) {
                // The 16-bit file lost the halves of its times when it was written, so the
                // expected time is cut in the same way: 1.5 is compared as 1.
                const double t = c.real_type == 3 ? double(std::int16_t(time_of(i))) : time_of(i);
                wrong += v.time[i] != t || v.values[i] != value_of(i);
            }
            EXPECT_EQ(wrong, 0u) << c.name << " on " << workers << " worker(s)";
        }
    }
}

TEST_F(MatTest, ReadsFilesWrittenByScipy) {
    const auto dir = test::source_dir() / "tests" / "fixtures" / "mat";
    // Both files must pass the same checks, so compression may not change names, order, times or
    // values.
    for (const char* name : {"plain.mat", "compressed.mat"}) {
        auto bytes = read_file_bytes(dir / name);
        ASSERT_TRUE(bytes.ok()) << name;
        auto r = load(*bytes);
        ASSERT_TRUE(r.ok()) << name << ": " << r.error();
        const Dataset& ds = *r;
        // The character array "Comment" is no channel.
        ASSERT_EQ(ds.channels.size(), 3u) << name;
        const Channel& speed = ds.channels[0];
        const Channel& rpm = ds.channels[1];
        const Channel& gear = ds.channels[2];
        EXPECT_EQ(speed.name, "Speed");
        EXPECT_EQ(rpm.name, "RPM");
        EXPECT_EQ(gear.name, "Gear");
        ASSERT_EQ(speed.values.size(), 200u);
        ASSERT_EQ(rpm.values.size(), 100u);
        ASSERT_EQ(gear.values.size(), 20u);
        // The origin is RPM's first time, 11.5 s.
        EXPECT_NEAR(speed.time->front(), 0.5, 1e-12);
        // Steps of 0.01 s are not exact in binary, so these times are compared with a tolerance,
        // while the values are whole numbers and must match exactly.
        EXPECT_NEAR(speed.time->back(), 0.5 + 1.99, 1e-9);
        EXPECT_EQ(speed.values[199], 597.0);
        EXPECT_EQ(rpm.time->front(), 0.0);
        EXPECT_EQ(rpm.values[99], 1099.0);
        EXPECT_EQ(gear.time->front(), 0.5);
        EXPECT_EQ(gear.values[7], 1.0);
        // The end of the recording is the latest time over all channels, far beyond Speed, which
        // stops at 2.49 s.
        EXPECT_EQ(ds.time.back(), 19.5);
    }
}

}  // namespace
}  // namespace lum
