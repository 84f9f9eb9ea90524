/*
 * Checks the reading of zip archives held in memory: listing the directory, reading one entry from
 * its directory record, and fetching an entry by name. The tests build archives with ZipWriter,
 * often with header fields overridden to disagree with the data, pass the bytes to
 * zip_read_directory and hand a resulting ZipEntry to zip_read_entry, or go through
 * zip_extract_by_name. The larger ones are tables of cases run in a loop, where an empty error
 * string usually means that success is expected. Messages are compared as exact text, so results
 * depend on the current language, which the fixture sets around each test.
 */
#include "model/zip.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

#include "base/inflate.h"
#include "base/text.h"
#include "base/utf8.h"
#include "support/zip_writer.h"

namespace lum {
namespace {

using test::ZipDirOverride;
using test::ZipWriter;
using Buf = std::vector<std::uint8_t>;

// The view carries its own length, so a std::string holding NUL bytes is copied whole, while a
// plain literal is measured up to its first NUL.
Buf buf(std::string_view s) { return Buf(s.begin(), s.end()); }

std::string str(const Buf& b) { return std::string(b.begin(), b.end()); }

// Keeps the low 8 bits of each draw. The standard fixes the output of mt19937 for a given seed, so
// the same arguments give the same bytes on every run and platform.
Buf noise(std::size_t n, std::uint32_t seed) {
    std::mt19937 rng(seed);
    Buf out(n);
    for (auto& b : out) b = static_cast<std::uint8_t>(rng());
    return out;
}

// Keeps directory order, so comparing the result with a list checks the order of the entries as
// well as their names.
std::vector<std::string> names_of(const std::vector<ZipEntry>& entries) {
    std::vector<std::string> out;
    for (const auto& e : entries) out.push_back(e.name);
    return out;
}

// A fake end record, 22 bytes, for hiding inside a comment.
std::string end_record(std::uint16_t count, std::uint32_t dir_offset) {
    // The fields follow in file order: signature (4), disk numbers (4), the entry count twice (2 +
    // 2), directory size (4), directory offset (4), comment length (2). The size stays zero, so a
    // reader has to rely on the count and the offset.
    std::string r = "PK\x05\x06";
    r.append(4, '\0');
    // Low byte first, as in all zip integers: a count of 2 is written 02 00, once for this disk
    // and once for the whole archive.
    r += static_cast<char>(count & 0xff);
    r += static_cast<char>(count >> 8);
    r += static_cast<char>(count & 0xff);
    r += static_cast<char>(count >> 8);
    r.append(4, '\0');
    for (int i = 0; i < 4; ++i) r += static_cast<char>(dir_offset >> (8 * i));
    // A zero comment length makes the record end exactly where the enclosing comment ends, so it
    // looks like a genuine last record.
    r.append(2, '\0');
    return r;
}

// Pins the message language, which is shared state that outlives a test. Without it the English
// texts expected below would depend on what ran before.
class Zip : public ::testing::Test {
protected:
    void SetUp() override { set_current_lang(Lang::En); }
    // Runs even when a test stops at a failed ASSERT or has switched language itself, so the tests
    // that follow start in French.
    void TearDown() override { set_current_lang(Lang::Fr); }
};

// Written by another ZIP writer: one stored and one deflated entry, and an archive comment.
const char kForeign[] =
    "\x50\x4b\x03\x04\x14\x00\x00\x00\x00\x00\x00\x00\x21\x50\x20\x30\x3a\x36\x06\x00\x00\x00\x06\x00"
    "\x00\x00\x05\x00\x00\x00\x61\x2e\x74\x78\x74\x68\x65\x6c\x6c\x6f\x0a\x50\x4b\x03\x04\x14\x00\x00"
    "\x00\x08\x00\x00\x00\x21\x50\x43\xa8\x92\x0d\x0d\x00\x00\x00\x40\x00\x00\x00\x09\x00\x00\x00\x64"
    "\x69\x72\x2f\x62\x2e\x63\x73\x76\xab\xd0\xa9\xe4\x32\xd4\x31\xe2\xaa\x20\x93\x06\x00\x50\x4b\x01"
    "\x02\x14\x03\x14\x00\x00\x00\x00\x00\x00\x00\x21\x50\x20\x30\x3a\x36\x06\x00\x00\x00\x06\x00\x00"
    "\x00\x05\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x80\x01\x00\x00\x00\x00\x61\x2e\x74\x78\x74"
    "\x50\x4b\x01\x02\x14\x03\x14\x00\x00\x00\x08\x00\x00\x00\x21\x50\x43\xa8\x92\x0d\x0d\x00\x00\x00"
    "\x40\x00\x00\x00\x09\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x80\x01\x29\x00\x00\x00\x64\x69"
    "\x72\x2f\x62\x2e\x63\x73\x76\x50\x4b\x05\x06\x00\x00\x00\x00\x02\x00\x02\x00\x6a\x00\x00\x00\x5d"
    "\x00\x00\x00\x0e\x00\x6d\x61\x64\x65\x20\x65\x6c\x73\x65\x77\x68\x65\x72\x65";

TEST_F(Zip, ReadsAnArchiveFromAnotherWriter) {
    // sizeof counts the NUL that ends the literal; the subtraction drops it. strlen would not do,
    // as the data has zero bytes inside.
    const Buf archive(kForeign, kForeign + sizeof(kForeign) - 1);
    auto dir = zip_read_directory(archive);
    ASSERT_TRUE(dir.ok()) << dir.error();
    ASSERT_EQ(dir->size(), 2u);
    const ZipEntry& a = (*dir)[0];
    const ZipEntry& b = (*dir)[1];
    EXPECT_EQ(a.name, "a.txt");
    EXPECT_EQ(a.method, 0);
    EXPECT_EQ(a.compressed_size, 6u);
    EXPECT_EQ(a.uncompressed_size, 6u);
    EXPECT_EQ(a.local_offset, 0u);
    EXPECT_EQ(b.name, "dir/b.csv");
    EXPECT_EQ(b.method, 8);
    EXPECT_EQ(b.compressed_size, 13u);
    EXPECT_EQ(b.uncompressed_size, 64u);
    // The second local record follows the first directly: a 30-byte header, the 5-byte name
    // "a.txt" and 6 bytes of data make 41.
    EXPECT_EQ(b.local_offset, 41u);

    auto text = zip_read_entry(archive, a);
    ASSERT_TRUE(text.ok()) << text.error();
    EXPECT_EQ(str(*text), "hello\n");
    std::string csv;
    // Eight copies of an 8-byte pair of lines give the 64 bytes declared as the uncompressed size
    // above.
    for (int i = 0; i < 8; ++i) csv += "x,y\n1,2\n";
    auto inflated = zip_read_entry(archive, b);
    ASSERT_TRUE(inflated.ok()) << inflated.error();
    EXPECT_EQ(str(*inflated), csv);
}

// Locating the end record and walking the directory. The cases fix these rules: the last end
// record in the file wins, the count is an upper limit, and a place without an entry signature
// ends the list without an error. Only a missing end record, or an entry that has its signature
// but runs past the end of the file, is an error.
TEST_F(Zip, DirectoryEdgeCases) {
    // Builds a new writer per call, so an override or comment set by one case cannot reach
    // another. The deflated entry in the middle makes the directory hold both methods.
    const auto three = [] {
        return ZipWriter().add("a", "1").add("b", "22", ZipWriter::kDeflate).add("c", "333");
    };
    struct Case {
        const char* what;
        // Called inside the loop, so the archive is built under the trace of its own case. The
        // lambdas that capture by reference rely on `three` living until the loop is done.
        std::function<Buf()> make;
        std::vector<std::string> names;  // expected entries when `error` is empty
        std::string error;
    };
    const std::vector<Case> cases = {
        {"21 bytes", [] { return Buf(21, 0); }, {}, "File too short to be a zip."},
        {"22 bytes without end record", [] { return Buf(22, 0); }, {}, "Invalid zip (end of central directory not found)."},
        {"empty archive", [] { return ZipWriter().bytes(); }, {}, ""},
        {"65 535-byte comment", [&] { return three().set_comment(std::string(65535, 'x')).bytes(); }, {"a", "b", "c"}, ""},
        {"end record 65 536 bytes before the last possible place",
         [&] {
             // The end record still declares an empty comment although 65536 bytes follow it, so
             // it must be found by its signature alone, without its comment length having to reach
             // the end of the file.
             Buf b = three().bytes();
             b.insert(b.end(), 65536, 'x');
             return b;
         },
         {"a", "b", "c"}, ""},
        {"end record beyond the search",
         [&] {
             // One byte more than the case above puts the record just outside the searched range;
             // the two cases together pin the limit.
             Buf b = three().bytes();
             b.insert(b.end(), 65537, 'x');
             return b;
         },
         {}, "Invalid zip (end of central directory not found)."},
        {"second end record inside the comment wins",
         [&] { return three().set_comment(end_record(0, 0)).bytes(); }, {}, ""},
        {"second end record inside the comment points at the second entry",
         [&] {
             const Buf plain = three().bytes();
             // Without an archive comment the end record is the last 22 bytes, and its directory
             // offset sits 16 bytes into it.
             const std::uint32_t dir = *le_at<std::uint32_t>(plain, plain.size() - 22 + 16);
             // A directory entry has 46 fixed bytes and then its name, so 46 + 1 steps over "a"
             // and lands on "b". The offset taken from `plain` still holds because the archive
             // comment comes after the directory.
             return three().set_comment(end_record(2, dir + 46 + 1)).bytes();  // skips "a"
         },
         {"b", "c"}, ""},
        {"count 5 with 3 entries", [&] { return three().override_count(5).bytes(); }, {"a", "b", "c"}, ""},
        {"count 2 with 3 entries", [&] { return three().override_count(2).bytes(); }, {"a", "b"}, ""},
        {"count 0", [&] { return three().override_count(0).bytes(); }, {}, ""},
        {"directory offset past the end", [&] { return three().override_directory_offset(0xFFFFFFF0u).bytes(); }, {}, ""},
        {"directory offset at a local header", [&] { return three().override_directory_offset(0).bytes(); }, {}, ""},
        {"name past the end of the file",
         [&] { return three().override_entry(2, ZipDirOverride{.name_length = 60000}).bytes(); },
         {}, "Truncated zip (central directory)."},
        {"fixed fields past the end of the file",
         [&] {
             // The directory offset points at a signature near the end of the comment.
             Buf b = three().set_comment(std::string("PK\x01\x02", 4) + "0123456789").bytes();
             // The comment is 4 + 10 = 14 bytes long, so its signature starts 14 bytes before the
             // end. That leaves far fewer than the 46 bytes of a directory entry.
             const auto at = static_cast<std::uint32_t>(b.size() - 14);
             // Writes `at` over the directory offset of the real end record. Going back from the
             // end of the file: 14 bytes of comment, 2 of comment length, then the 4 bytes of the
             // offset.
             for (int i = 0; i < 4; ++i) b[b.size() - 14 - 2 - 4 + i] = static_cast<std::uint8_t>(at >> (8 * i));
             return b;
         },
         {}, "Truncated zip (central directory)."},
        {"extra fields and comments are skipped",
         [&] {
             // The next entry has to be reached by adding up the name, extra and comment lengths.
             // A reader that searched for the next signature would stop at the one placed in the
             // first entry's comment.
             return three()
                 .override_entry(0, ZipDirOverride{.extra = std::string(300, 'e'), .comment = "PK\x01\x02 not an entry"})
                 .override_entry(1, ZipDirOverride{.comment = std::string(1000, 'c')})
                 .bytes();
         },
         {"a", "b", "c"}, ""},
    };
    // A failed ASSERT leaves the whole test, so later cases do not run; it guards the accesses to
    // a value or error that may not be there. A failed EXPECT lets the loop go on.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Buf archive = c.make();
        auto dir = zip_read_directory(archive);
        if (c.error.empty()) {
            ASSERT_TRUE(dir.ok()) << dir.error();
            EXPECT_EQ(names_of(*dir), c.names);
        } else {
            ASSERT_FALSE(dir.ok());
            EXPECT_EQ(dir.error(), c.error);
        }
    }
}

// The archive has no comment, so its end record is the last 22 bytes and each shorter prefix lacks
// at least one byte of it. From 22 bytes on the error therefore changes from the length check to
// the failed search.
TEST_F(Zip, EveryPrefixOfAnArchiveFailsCleanly) {
    const Buf full = ZipWriter().add("a.csv", "t,v\n0,1\n").add("b.bin", noise(300, 1), ZipWriter::kDeflate).bytes();
    for (std::size_t len = 0; len < full.size(); ++len) {
        SCOPED_TRACE(len);
        const Bytes prefix(full.data(), len);
        auto dir = zip_read_directory(prefix);
        ASSERT_FALSE(dir.ok());
        EXPECT_EQ(dir.error(), len < 22 ? "File too short to be a zip."
                                        : "Invalid zip (end of central directory not found).");
    }
}

TEST_F(Zip, EntryReadFromACutArchive) {
    // The directory of the whole archive, read against the archive cut at each boundary of the
    // entry's local record: signature, fixed fields, name and extra field, data.
    const Buf full = ZipWriter()
                         .add("entry", "0123456789")
                         .override_entry(0, {.local_extra = "XY"})
                         .bytes();
    auto dir = zip_read_directory(full);
    ASSERT_TRUE(dir.ok());
    // A copy of the entry, used for all the cuts below. It carries the offset, sizes and name, so
    // reading needs nothing from the directory at the end of the archive.
    const ZipEntry e = dir->at(0);
    const std::string corrupt = "Corrupt zip (local header of \u201Centry\u201D).";
    const std::string truncated = "Truncated zip (\u201Centry\u201D).";
    // Fewer than 4 bytes cannot hold the local signature and count as a corrupt header. Once the
    // signature matches, whatever is missing counts as truncation.
    struct Case {
        std::size_t len;
        std::string error;  // empty: the data comes out whole
    };
    // Fixed local header, the name "entry" and the extra field "XY": data starts at 37. The 10
    // bytes of data end at 47, the first length that succeeds, although the directory is cut off
    // there.
    const std::size_t data_start = 30 + 5 + 2;
    const std::vector<Case> cases = {
        {0, corrupt},
        {3, corrupt},
        {4, truncated},
        {29, truncated},
        {30, truncated},
        {data_start, truncated},
        {data_start + 9, truncated},
        {data_start + 10, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.len);
        auto r = zip_read_entry(Bytes(full.data(), c.len), e);
        if (c.error.empty()) {
            ASSERT_TRUE(r.ok()) << r.error();
            EXPECT_EQ(str(*r), "0123456789");
        } else {
            ASSERT_FALSE(r.ok());
            EXPECT_EQ(r.error(), c.error);
        }
    }
}

// Reading one entry, with directory fields that contradict the local record or the data. The
// declared uncompressed size does not limit or pad the output, while the compressed size must fit
// in the archive, and that is checked before the method is looked at.
TEST_F(Zip, ReadsEntries) {
    // 768 bytes, so each byte value occurs three times and a stored copy that altered some value
    // would show.
    Buf all_bytes(256 * 3);
    for (std::size_t i = 0; i < all_bytes.size(); ++i) all_bytes[i] = static_cast<std::uint8_t>(i);
    Buf mixed = noise(70000, 3);
    // Overwrites the first 30000 of the 70000 random bytes with a repeated 4-byte pattern, giving
    // the compressor one highly repetitive stretch and one with almost nothing to match. The index
    // stays below 4, so the literal's NUL is not used.
    for (std::size_t i = 0; i < 30000; ++i) mixed[i] = static_cast<std::uint8_t>("lap,"[i % 4]);

    struct Case {
        const char* what;
        std::function<Buf()> make;  // the entry looked at is the last one added
        Buf expected;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"stored byte for byte", [&] { return ZipWriter().add("s", all_bytes).bytes(); }, all_bytes, ""},
        {"stored empty", [] { return ZipWriter().add("s", "").bytes(); }, {}, ""},
        {"deflated", [&] { return ZipWriter().add("x", "y").add("d", mixed, ZipWriter::kDeflate).bytes(); }, mixed, ""},
        {"deflated empty", [] { return ZipWriter().add("d", "", ZipWriter::kDeflate).bytes(); }, {}, ""},
        {"deflated, declared size too small",
         [&] {
             // Declares 10 bytes for a stream of 70000; all 70000 are expected back.
             return ZipWriter().add("d", mixed, ZipWriter::kDeflate).override_entry(0, {.uncompressed_size = 10}).bytes();
         },
         mixed, ""},
        {"deflated, declared size too large",
         [&] {
             // The largest value the 32-bit field can hold. The result still has to be exactly the
             // 70000 bytes that the stream yields.
             return ZipWriter()
                 .add("d", mixed, ZipWriter::kDeflate)
                 .override_entry(0, {.uncompressed_size = 0xFFFFFFFFu})
                 .bytes();
         },
         mixed, ""},
        {"deflated, declared size zero",
         [&] { return ZipWriter().add("d", mixed, ZipWriter::kDeflate).override_entry(0, {.uncompressed_size = 0}).bytes(); },
         mixed, ""},
        {"stored, declared uncompressed size ignored",
         [] { return ZipWriter().add("s", "abcdef").override_entry(0, {.uncompressed_size = 2}).bytes(); }, buf("abcdef"),
         ""},
        {"local extra field skipped",
         [] { return ZipWriter().add("s", "payload").override_entry(0, {.local_extra = std::string(77, 'L')}).bytes(); },
         buf("payload"), ""},
        {"deflate stream shorter than its data keeps the stream",
         [] {
             Buf stream = test::deflate_raw(buf("tail"));
             // The extra byte is counted in the compressed size but lies after the final deflate
             // block, so it must be left alone and not reported as an error.
             stream.push_back(0xEE);
             return ZipWriter().add_raw("d", stream, 8, 4).bytes();
         },
         buf("tail"), ""},
        {"method 12", [] { return ZipWriter().add("bz", "BZh9", 12).bytes(); }, {},
         "Unsupported zip compression method (12)."},
        {"method 8 declared on stored data",
         [] { return ZipWriter().add("m", Buf(20, 0xFF)).override_entry(0, {.method = 8}).bytes(); }, {},
         "Failed to inflate \u201Cm\u201D: invalid block type"},
        {"deflate stream cut short",
         [&] {
             Buf stream = test::deflate_raw(mixed);
             // Half a stream ends before its final block is complete. What was inflated up to
             // there is not returned; the read fails.
             stream.resize(stream.size() / 2);
             return ZipWriter().add_raw("d", stream, 8, 70000).bytes();
         },
         {}, "Failed to inflate \u201Cd\u201D: unexpected end of stream"},
        {"deflate with no data", [] { return ZipWriter().add_raw("d", {}, 8, 0).bytes(); }, {},
         "Failed to inflate \u201Cd\u201D: unexpected end of stream"},
        {"local offset at a directory entry",
         [] {
             // Local header, the name "s" and the data "abc" take 34 bytes, so the directory
             // begins there. Its signature differs from that of a local header.
             const auto dir = static_cast<std::uint32_t>(30 + 1 + 3);
             return ZipWriter().add("s", "abc").override_entry(0, {.local_offset = dir}).bytes();
         },
         {}, "Corrupt zip (local header of \u201Cs\u201D)."},
        {"local offset past the end",
         [] { return ZipWriter().add("s", "abc").override_entry(0, {.local_offset = 0xFFFFFFFFu}).bytes(); }, {},
         "Corrupt zip (local header of \u201Cs\u201D)."},
        {"local header cut short",
         [] {
             // A local signature in the last bytes of the archive comment.
             Buf b = ZipWriter().add("s", "abc").set_comment(std::string("PK\x03\x04", 4) + "xyz").bytes();
             // The comment is 4 + 3 = 7 bytes, so its signature starts 7 bytes before the end.
             // This first archive serves only to measure that position: the override in the second
             // one replaces a field without changing any length, so the position stays right.
             const auto at = static_cast<std::uint32_t>(b.size() - 7);
             return ZipWriter()
                 .add("s", "abc")
                 .override_entry(0, {.local_offset = at})
                 .set_comment(std::string("PK\x03\x04", 4) + "xyz")
                 .bytes();
         },
         {}, "Truncated zip (\u201Cs\u201D)."},
        {"data past the end",
         [] { return ZipWriter().add("s", "abc").override_entry(0, {.compressed_size = 0xFFFFFFFFu}).bytes(); }, {},
         "Truncated zip (\u201Cs\u201D)."},
        {"truncation checked before the method",
         [] { return ZipWriter().add("s", "abc", 12).override_entry(0, {.compressed_size = 1000}).bytes(); }, {},
         "Truncated zip (\u201Cs\u201D)."},
        {"local name length past the end",
         [] {
             Buf b = ZipWriter().add("s", "abc").bytes();
             // Bytes 26 and 27 of the local header hold its name length, which becomes 65535. The
             // directory has its own copy, so listing still works and the error can name the
             // entry.
             b[26] = 0xFF;
             b[27] = 0xFF;
             return b;
         },
         {}, "Truncated zip (\u201Cs\u201D)."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Buf archive = c.make();
        auto dir = zip_read_directory(archive);
        ASSERT_TRUE(dir.ok()) << dir.error();
        ASSERT_FALSE(dir->empty());
        // Taking the last entry lets a case put others in front, as "deflated" does, so that the
        // local offset is not zero.
        auto r = zip_read_entry(archive, dir->back());
        if (c.error.empty()) {
            ASSERT_TRUE(r.ok()) << r.error();
            EXPECT_EQ(*r, c.expected);
        } else {
            ASSERT_FALSE(r.ok());
            EXPECT_EQ(r.error(), c.error);
        }
    }
}

// Each failure is produced twice, once per language, because the text is chosen when the error is
// made. The inputs are the smallest that reach each message.
TEST_F(Zip, MessagesInBothLanguages) {
    struct Case {
        std::function<std::string()> fail;
        std::string fr;
        std::string en;
    };
    // The archive is captured by value: the returned function runs long after this parameter is
    // gone, and twice.
    const auto dir_error = [](Buf archive) {
        return [archive] { return zip_read_directory(archive).error(); };
    };
    // Assumes a directory that can be read and is not empty, since neither is checked before
    // back(). The overrides used with it therefore touch only what zip_read_entry looks at.
    const auto entry_error = [](Buf archive) {
        return [archive] {
            auto dir = zip_read_directory(archive);
            return zip_read_entry(archive, dir->back()).error();
        };
    };
    const std::string name = "run 1/data.csv";
    // The two raw streams fail at known bits. Deflate reads from the lowest bit: 0x07 is a final
    // block of type 3, which does not exist; 0x02 opens a block with fixed codes, but the 5 bits
    // left are fewer than its shortest code of 7.
    const std::vector<Case> cases = {
        {dir_error(Buf(10, 0)), "Fichier trop court pour un zip.", "File too short to be a zip."},
        {dir_error(Buf(100, 0)), "Zip invalide (fin de répertoire central introuvable).",
         "Invalid zip (end of central directory not found)."},
        {dir_error(ZipWriter().add(name, "x").override_entry(0, {.name_length = 999}).bytes()),
         "Zip tronqué (répertoire central).", "Truncated zip (central directory)."},
        {entry_error(ZipWriter().add(name, "x").override_entry(0, {.local_offset = 1}).bytes()),
         "Zip corrompu (en-tête local de « run 1/data.csv »).", "Corrupt zip (local header of “run 1/data.csv”)."},
        {entry_error(ZipWriter().add(name, "x").override_entry(0, {.compressed_size = 5000}).bytes()),
         "Zip tronqué (« run 1/data.csv »).", "Truncated zip (“run 1/data.csv”)."},
        {entry_error(ZipWriter().add(name, "x", 14).bytes()), "Méthode de compression zip non gérée (14).",
         "Unsupported zip compression method (14)."},
        {entry_error(ZipWriter().add_raw(name, Buf{0x07, 0x00}, 8, 1).bytes()),
         "Décompression de « run 1/data.csv » échouée : type de bloc non valide",
         "Failed to inflate “run 1/data.csv”: invalid block type"},
        {entry_error(ZipWriter().add_raw(name, Buf{0x02}, 8, 1).bytes()),
         "Décompression de « run 1/data.csv » échouée : fin de flux inattendue",
         "Failed to inflate “run 1/data.csv”: unexpected end of stream"},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].en);
        set_current_lang(Lang::Fr);
        EXPECT_EQ(cases[i].fail(), cases[i].fr);
        set_current_lang(Lang::En);
        EXPECT_EQ(cases[i].fail(), cases[i].en);
    }
}

// A name that is not found is a success holding no value, distinct from an archive or entry that
// cannot be read. The entry with method 12 must not disturb lookups of the others, so only the
// chosen entry may be decompressed.
TEST_F(Zip, ExtractByName) {
    const Buf archive = ZipWriter()
                            .add("Run/Data.csv", "first", ZipWriter::kDeflate)
                            .add("run/data.csv", "lower")
                            .add("Run/Data.csv", "second")
                            .add("bad", "x", 12)
                            .add("caf\xC3\xA9\xFF.txt", "named")
                            .bytes();
    // Three outcomes: `error` set means the call fails; otherwise `expected` holds the contents,
    // or nullopt when no entry has that name.
    struct Case {
        std::string name;
        std::optional<std::string> expected;  // nullopt: no such entry
        std::string error;
    };
    const std::vector<Case> cases = {
        {"Run/Data.csv", "first", ""},          // duplicates: the first in directory order
        {"run/data.csv", "lower", ""},
        {"RUN/DATA.CSV", std::nullopt, ""},     // letter case matters
        {"Run/Data.csv ", std::nullopt, ""},
        {"Run", std::nullopt, ""},
        {"", std::nullopt, ""},
        {"caf\xC3\xA9\xEF\xBF\xBD.txt", "named", ""},  // the name as decoded
        {"caf\xC3\xA9\xFF.txt", std::nullopt, ""},
        {"bad", std::nullopt, "Unsupported zip compression method (12)."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = zip_extract_by_name(archive, c.name);
        if (!c.error.empty()) {
            ASSERT_FALSE(r.ok());
            EXPECT_EQ(r.error(), c.error);
            continue;
        }
        ASSERT_TRUE(r.ok()) << r.error();
        // Compares presence first; the double dereference below is valid only if the result holds
        // a value. The outer star opens the result, the inner one the optional.
        ASSERT_EQ(r->has_value(), c.expected.has_value());
        if (c.expected) {
            EXPECT_EQ(str(**r), *c.expected);
        }
    }

    // 30 zero bytes pass the minimum length of 22, so the error comes from the end record search
    // and must arrive unchanged through the lookup by name.
    auto broken = zip_extract_by_name(Buf(30, 0), "a");
    ASSERT_FALSE(broken.ok());
    EXPECT_EQ(broken.error(), "Invalid zip (end of central directory not found).");
}

// The bytes extracted from the outer archive serve directly as the next archive. They belong to
// `got`, which has to live through the second call.
TEST_F(Zip, NestedArchive) {
    const Buf inner = ZipWriter().add("inner.txt", "deep", ZipWriter::kDeflate).bytes();
    const Buf outer = ZipWriter().add("a.zip", inner, ZipWriter::kDeflate).bytes();
    auto got = zip_extract_by_name(outer, "a.zip");
    ASSERT_TRUE(got.ok() && got->has_value());
    auto deep = zip_extract_by_name(**got, "inner.txt");
    ASSERT_TRUE(deep.ok() && deep->has_value());
    EXPECT_EQ(str(**deep), "deep");
}

// Invalid bytes become U+FFFD. A sequence that starts well and is then cut gives one replacement
// for all its bytes; bytes that cannot begin or continue a valid sequence give one each. So E2 82
// followed by "x" gives one, while E0 80 80 gives three, because 80 is not allowed after E0.
TEST_F(Zip, NamesDecodeAsUtf8) {
    struct Case {
        std::string raw;
        std::string decoded;
    };
    const std::string R = "\xEF\xBF\xBD";
    // The literal is split after \x80 because a hex escape takes in all the hex digits that
    // follow, and "b" is one.
    const std::vector<Case> cases = {
        {"plain/ascii.csv", "plain/ascii.csv"},
        {"\xC3\xA9t\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8F\x81", "\xC3\xA9t\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8F\x81"},
        {"a\x80" "b", "a" + R + "b"},                       // lone continuation byte
        {"\xC0\x80", R + R},                                // overlong NUL
        {"\xE0\x80\x80", R + R + R},                        // overlong three-byte form
        {"\xED\xA0\x80", R + R + R},                        // surrogate
        {"\xF4\x90\x80\x80", R + R + R + R},                // past U+10FFFF
        {"\xE2\x82" "x", R + "x"},                          // cut sequence: one replacement
        {"\xF0\x9F\x8F", R},                                // cut at the end
        {"\xFF\xFE", R + R},
        {"\xE2\x82\xE2\x82\xAC", R + "\xE2\x82\xAC"},       // the breaking byte starts over
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.raw);
        // Checked twice: on the decoder itself, then through an archive, which shows that the
        // directory reader decodes names in the same way.
        EXPECT_EQ(utf8_lossy(c.raw), c.decoded);
        const Buf archive = ZipWriter().add(c.raw, "x").bytes();
        auto dir = zip_read_directory(archive);
        ASSERT_TRUE(dir.ok());
        EXPECT_EQ(dir->at(0).name, c.decoded);
    }
}

// The limit is the smallest of three values: 1032 times the compressed size plus 1024, the
// caller's bound, and kInflateCeiling. For 1000 compressed bytes the first is 1033024, so a
// caller's bound of 5000 decides.
TEST_F(Zip, InflationIsBoundedByDeflateTheCeilingAndTheReader) {
    // The sizes are 64-bit because the product passes 32 bits: 0xFFFFFFFF times 1032 is about 4.4
    // million million.
    struct Case {
        std::uint64_t compressed;
        std::uint64_t reader;
        std::uint64_t limit;
    };
    const std::vector<Case> cases = {
        {0, kInflateCeiling, 1024},
        {1, kInflateCeiling, 1032 + 1024},
        {1000, 5000, 5000},
        {1000000, kInflateCeiling, kInflateCeiling},
        {0xFFFFFFFFull, 0xFFFFFFFFull, kInflateCeiling},
    };
    for (const Case& c : cases) EXPECT_EQ(zip_member_limit(c.compressed, c.reader), c.limit) << c.compressed;

    // The bound is exact, and a member past it is refused as soon as it passes, naming it.
    const Buf zeros(200000, 0);
    const Buf archive = ZipWriter().add("z.mat", zeros, ZipWriter::kDeflate).bytes();
    // Copies the entry out of a temporary result, so it stays valid after this statement. The same
    // pattern is used in the tests below.
    const ZipEntry e = zip_read_directory(archive)->at(0);
    auto exact = zip_read_entry(archive, e, 200000);
    ASSERT_TRUE(exact.ok()) << exact.error();
    EXPECT_EQ(*exact, zeros);
    // One byte less than the member needs. The call fails as a whole and does not return the first
    // 199999 bytes.
    auto over = zip_read_entry(archive, e, 199999);
    ASSERT_FALSE(over.ok());
    EXPECT_EQ(over.error(), "Zip refused: “z.mat” inflates past 199999 bytes.");
    // A directory that declares less than the stream gives does not raise the bound.
    const Buf lying = ZipWriter().add("z.mat", zeros, ZipWriter::kDeflate).override_entry(0, {.uncompressed_size = 10}).bytes();
    // The directory declares 10 bytes, well under the bound of 100000, but the stream yields
    // 200000: the bytes that really come out are what counts.
    EXPECT_FALSE(zip_read_entry(lying, zip_read_directory(lying)->at(0), 100000).ok());
    set_current_lang(Lang::Fr);
    EXPECT_EQ(zip_read_entry(archive, e, 1000).error(), "Zip refusé : « z.mat » dépasse 1000 octets une fois décompressé.");
}

// Stored or deflated, a member whose bytes do not match its CRC-32 is refused naming it, by
// every way of reading it.
TEST_F(Zip, ChecksumMismatchIsReportedNamingTheMember) {
    Buf data(3000);
    // A pattern that varies along the buffer, with the i / 13 term shifting it so that it does not
    // simply repeat every 256 bytes.
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 7 + i / 13);
    for (std::uint16_t method : {ZipWriter::kStored, ZipWriter::kDeflate}) {
        SCOPED_TRACE(method);
        const Buf good = ZipWriter().add("run.mat", data, method).bytes();
        const ZipEntry e = zip_read_directory(good)->at(0);
        // The untouched archive must read correctly by both routes first; otherwise the refusals
        // below would prove nothing about the checksum.
        ASSERT_TRUE(zip_read_entry(good, e).ok());
        // The destination is sized by the caller to the full uncompressed length before the call.
        Buf dst(data.size());
        ASSERT_TRUE(zip_read_entry_to(good, e, dst).has_value());
        // One flipped bit in the data (stored) or in the recorded checksum (either).
        std::vector<std::uint64_t> spots = {good.size() - 22 - 46 - 7 + 16};
        // Byte 1500 of the data, after the 30-byte header and the name. This is done for stored
        // data only: a flipped bit in a deflate stream could break the stream itself and give a
        // different error.
        if (method == ZipWriter::kStored) spots.push_back(30 + 7 + 1500);
        for (std::uint64_t at : spots) {
            Buf bad = good;
            bad[static_cast<std::size_t>(at)] ^= 0x10;
            // The directory is read again because the flipped bit may be in it; the entry from the
            // good archive would still hold the right checksum. Listing must succeed, as it does
            // not compare checksums.
            const ZipEntry b = zip_read_directory(bad)->at(0);
            auto r = zip_read_entry(bad, b);
            ASSERT_FALSE(r.ok()) << at;
            EXPECT_EQ(r.error(), "Corrupt zip (checksum of “run.mat”).");
            EXPECT_FALSE(zip_read_entry_to(bad, b, dst).has_value());
            EXPECT_FALSE(zip_stored_entry_view(bad, b).has_value());
            auto by_name = zip_extract_by_name(bad, "run.mat");
            EXPECT_FALSE(by_name.ok());
        }
    }
}

TEST_F(Zip, HighestRatioStreamsStayUnderTheBound) {
    // zlib's best ratio on zeros comes close to DEFLATE's ceiling and must still inflate.
    const Buf zeros(20u << 20, 0);
    const Buf archive = ZipWriter().add("z", zeros, ZipWriter::kDeflate).bytes();
    auto dir = zip_read_directory(archive);
    ASSERT_TRUE(dir.ok());
    // Requires more than 10485 compressed bytes, a ratio below 2000 to 1, so that the recorded
    // size is plausible before it is used to derive the limit.
    EXPECT_GT(std::uint64_t{dir->at(0).compressed_size} * 1000, zeros.size() / 2);
    // No bound is passed, so what is tested is the limit that applies by default.
    auto got = zip_read_entry(archive, dir->at(0));
    ASSERT_TRUE(got.ok()) << got.error();
    EXPECT_EQ(got->size(), zeros.size());
}

}  // namespace
}  // namespace lum
