#include "gnss/gunzip.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "base/inflate.h"
#include "base/utf8.h"
#include "support/lang_guard.h"

namespace lum {
namespace {

std::vector<std::uint8_t> gzip(const std::string& data, int level = 6) {
    z_stream s{};
    EXPECT_EQ(deflateInit2(&s, level, Z_DEFLATED, 16 + MAX_WBITS, 9, Z_DEFAULT_STRATEGY), Z_OK);
    std::vector<std::uint8_t> out(deflateBound(&s, data.size()) + 64);
    s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    s.avail_in = static_cast<uInt>(data.size());
    s.next_out = out.data();
    s.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&s, Z_FINISH), Z_STREAM_END);
    out.resize(s.total_out);
    deflateEnd(&s);
    return out;
}

std::vector<std::uint8_t> concat(std::vector<std::uint8_t> a, const std::vector<std::uint8_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Every member of a file is read and zero padding after the last is ignored; other bytes that
// begin no member, a damaged or cut member are refused.
TEST(Gunzip, EveryMemberAndFailures) {
    test::LangGuard en(Lang::En);
    const std::string text = "hello RINEX\n" + std::string(100000, 'x');
    const std::string second = "second member\n";
    const auto gz = gzip(text);
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
        std::string expected;  // the text, or the message when `fails`
        bool fails = false;
    };
    auto bad_crc = gz;
    bad_crc[gz.size() - 6] ^= 0xff;
    auto bad_length = gz;
    bad_length[gz.size() - 1] ^= 0x01;
    const std::vector<Case> cases = {
        {"one member", gz, text},
        {"two members", concat(gz, gzip(second)), text + second},
        {"three members, one empty", concat(concat(gz, gzip("")), gzip(second)), text + second},
        {"garbage after the member", concat(gz, {0x00, 0x1f, 0x8b, 0x41, 0x42}),
         "gzip: bytes after the end of the gzip stream", true},
        {"zeros after the member", concat(gz, {0, 0, 0, 0}), text},
        {"a zero after the member", concat(gz, {0}), text},
        {"a block of zeros after two members", concat(concat(gz, gzip(second)), std::vector<std::uint8_t>(4096, 0)),
         text + second},
        {"zeros, then another byte", concat(gz, {0, 0, 0, 7}), "gzip: bytes after the end of the gzip stream", true},
        {"second member cut", concat(gz, std::vector<std::uint8_t>(gz.begin(), gz.begin() + 40)),
         "gzip: unexpected end of stream", true},
        {"truncated", std::vector<std::uint8_t>(gz.begin(), gz.begin() + static_cast<long>(gz.size() / 2)),
         "gzip: unexpected end of stream", true},
        {"truncated trailer", std::vector<std::uint8_t>(gz.begin(), gz.end() - 3), "gzip: unexpected end of stream",
         true},
        {"empty", {}, "gzip: unexpected end of stream", true},
        {"not gzip", {'h', 'e', 'l', 'l', 'o'}, "gzip: incorrect header check", true},
        {"bad check value", bad_crc, "gzip: incorrect data check", true},
        {"bad length", bad_length, "gzip: incorrect length check", true},
    };
    for (const Case& c : cases) {
        auto r = gunzip_bytes(c.bytes);
        auto t = gunzip_text(c.bytes);
        if (c.fails) {
            EXPECT_EQ(r.ok() ? "" : r.error(), c.expected) << c.name;
            EXPECT_EQ(t.ok() ? "" : t.error(), c.expected) << c.name;
        } else {
            ASSERT_TRUE(r.ok()) << c.name << ": " << r.error();
            EXPECT_EQ(std::string(r->begin(), r->end()), c.expected) << c.name;
            ASSERT_TRUE(t.ok()) << c.name << ": " << t.error();
            EXPECT_EQ(*t, c.expected) << c.name;
        }
    }
    test::LangGuard fr(Lang::Fr);
    EXPECT_EQ(gunzip_bytes(bad_crc).error(), "gzip : somme de contrôle des données incorrecte");
    EXPECT_EQ(gunzip_bytes(concat(gz, {1})).error(), "gzip : octets après la fin du flux gzip");
}

// Deflate blocks of zeros, each ending on a full flush so that they can be repeated.
std::vector<std::uint8_t> zero_bomb(std::size_t blocks) {
    z_stream s{};
    EXPECT_EQ(deflateInit2(&s, 9, Z_DEFLATED, 16 + MAX_WBITS, 9, Z_DEFAULT_STRATEGY), Z_OK);
    const std::vector<std::uint8_t> zeros(1u << 20, 0);
    std::vector<std::uint8_t> out(1u << 16);
    s.next_in = const_cast<Bytef*>(zeros.data());
    s.avail_in = static_cast<uInt>(zeros.size());
    s.next_out = out.data();
    s.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&s, Z_FULL_FLUSH), Z_OK);
    const std::size_t header_and_block = s.total_out;
    deflateEnd(&s);
    // The first bytes are the gzip header (10 bytes); the rest is the repeatable block.
    std::vector<std::uint8_t> bomb(out.begin(), out.begin() + static_cast<long>(header_and_block));
    const std::vector<std::uint8_t> block(out.begin() + 10, out.begin() + static_cast<long>(header_and_block));
    for (std::size_t i = 1; i < blocks; ++i) bomb.insert(bomb.end(), block.begin(), block.end());
    return bomb;
}

TEST(Gunzip, ABombStopsAtTheBound) {
    test::LangGuard en(Lang::En);
    EXPECT_EQ(gunzip_output_limit(0), 1024u);
    EXPECT_EQ(gunzip_output_limit(10), 1032u * 10 + 1024);
    EXPECT_EQ(gunzip_output_limit(1u << 20), kInflateCeiling);
    EXPECT_EQ(gunzip_output_limit(std::uint64_t{1} << 40), kInflateCeiling);
    // 64 MiB of zeros in a few kilobytes, against a bound of 8 MiB.
    const auto bomb = zero_bomb(64);
    ASSERT_LT(bomb.size(), 100000u);
    auto r = gunzip_bytes_bounded(bomb, 8u << 20);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "gzip: output over the limit");
    // Exactly the bound is accepted, one byte less is not, over several members too.
    const std::string text(5000, 'q');
    const auto gz = gzip(text);
    EXPECT_TRUE(gunzip_bytes_bounded(gz, 5000).ok());
    auto over = gunzip_bytes_bounded(gz, 4999);
    ASSERT_FALSE(over.ok());
    EXPECT_EQ(over.error(), "gzip: output over the limit");
    const auto twice = concat(gz, gz);
    EXPECT_TRUE(gunzip_bytes_bounded(twice, 10000).ok());
    EXPECT_FALSE(gunzip_bytes_bounded(twice, 9999).ok());
    test::LangGuard fr(Lang::Fr);
    EXPECT_EQ(gunzip_bytes_bounded(gz, 4999).error(), "gzip : sortie au-delà de la limite");
}

// The text is decoded as the members inflate: the same as decoding the whole output, whatever
// sequences the inflater's window cuts, and bounded like the bytes.
TEST(Gunzip, TextIsDecodedAsItInflates) {
    // Valid two-, three- and four-byte sequences, a stray byte, a cut sequence, one never ended.
    const std::string unit = "G01 \xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80 \xFF\xE0\x41\xF0\x9F\x98 x\xED\xA0\x80\xC2";
    for (std::size_t cut = 0; cut <= unit.size(); ++cut) {
        std::string out;
        Utf8LossyAppender a(out);
        a.feed(std::string_view(unit).substr(0, cut));
        a.feed(std::string_view(unit).substr(cut));
        a.finish();
        EXPECT_EQ(out, utf8_lossy(unit)) << "cut at " << cut;
    }
    std::string bytewise;
    Utf8LossyAppender b(bytewise);
    for (char c : unit) b.feed(std::string_view(&c, 1));
    b.finish();
    EXPECT_EQ(bytewise, utf8_lossy(unit));

    // Several megabytes over two members: the 1 MiB window ends inside sequences of the unit.
    std::string first, second;
    for (int i = 0; i < 60000; ++i) first += unit;
    for (int i = 0; i < 30000; ++i) second += unit + "\n";
    auto text = gunzip_text(concat(gzip(first), gzip(second)));
    ASSERT_TRUE(text.ok()) << text.error();
    EXPECT_EQ(*text, utf8_lossy(first + second));

    test::LangGuard en(Lang::En);
    // Each 0xFF becomes three bytes: the text outgrows the bound the bytes kept to.
    const auto ff = gzip(std::string(200000, '\xFF'), 9);
    ASSERT_GE(gunzip_output_limit(ff.size()), 200000u);
    ASSERT_LT(gunzip_output_limit(ff.size()), 600000u);
    EXPECT_EQ(gunzip_text(ff).error(), "gzip: output over the limit");
}

}  // namespace
}  // namespace lum
