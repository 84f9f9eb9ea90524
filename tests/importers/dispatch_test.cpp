/*
 * Checks that read_data_file picks a reader from the path's extension, from whether the path is a
 * file or a folder, and, for zip archives, from the entries inside. Most tests write a file into
 * the fixture's temporary folder, run the dispatch, and reduce the result to one string with
 * outcome(), which is compared with a fixed message or with what the expected reader gives when
 * called directly. Other tests cover what must be refused before a read: pipes, devices, folders,
 * files larger than the memory, and files whose identifying bytes are wrong. Messages are compared
 * word for word, so the current language has to be set before a reader runs.
 */
#include "importers/read_data_file.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <string>

#include "base/files.h"
#include "base/memory_ceiling.h"
#include "base/text.h"
#include "importers/mat.h"
#include "importers/motec.h"
#include "importers/pds.h"
#include "importers/sniff.h"
#include "importers/wintax.h"
#include "model/logger_csv.h"
#include "support/lang_guard.h"
#include "support/ld_writer.h"
#include "support/mat_writer.h"
#include "support/temp_dir.h"
#include "support/wintax_writer.h"
#include "support/zip_writer.h"

namespace lum {
namespace {

// The expected messages are in English, so each test starts by selecting it, and French is put
// back afterwards for whatever runs next in the same process. The temporary folder belongs to the
// fixture, so files written by one test are not seen by another.
class DispatchTest : public ::testing::Test {
protected:
    void SetUp() override { set_current_lang(Lang::En); }
    void TearDown() override { set_current_lang(Lang::Fr); }
    test::TempDir dir;
};

// What a reader made of a file, comparable across readers: the message, or the channel names.
std::string outcome(const Result<Dataset>& r) {
    // The dataset may be read only when the result holds one, so the error case has to return
    // first. Warnings and sample values are left out of the string: two readers that differ only
    // there compare equal.
    if (!r) return "error: " + r.error();
    std::string s = "source " + r->source + ":";
    for (const auto& c : r->channels) s += " " + c.name;
    return s;
}

// The channel name is the only thing that varies between these logs, which lets a test tell from
// the outcome which file was read.
std::vector<std::uint8_t> ld_bytes(const std::string& channel) {
    test::LdChannel c;
    c.name = channel;
    c.samples = test::ld_i16({1, 2, 3});
    test::LdFile f;
    f.channels = {c};
    return test::build_ld(f).bytes;
}

std::vector<std::uint8_t> mat_bytes(const std::string& channel) {
    return test::mat_file({test::mat_matrix_element(test::mat_columns(channel, {0, 1}, {5, 6}))});
}

TEST(DataFileExtension, LastComponentAfterItsLastDot) {
    struct Case {
        std::string path;
        std::string ext;
    };
    // A dot that starts the last component opens no extension, so ".ld" gives "" while "..ld",
    // whose last dot is the second one, gives "ld". A trailing slash is ignored, a lone invalid
    // byte gives "", and only ASCII letters are lowered: the "É" after "L" keeps its case.
    const Case cases[] = {
        {"RUN.LD", "ld"},        {"dir/run.Ld", "ld"},  {"run.ldx", "ldx"},     {"run", ""},
        {".ld", ""},             {"dir/.ld", ""},       {"..", ""},             {"a/..", ""},
        {"a.tar.zip", "zip"},    {"x.d/file", ""},      {"x.", ""},             {"..ld", "ld"},
        {"run.ztx/", "ztx"},     {"x.\xFF", ""},        {"x.L\xC3\x89", "l\xC3\x89"},
    };
    for (const Case& c : cases) EXPECT_EQ(data_file_extension(c.path), c.ext) << c.path;
}

TEST(MatEntryName, AnyFolderAnyCase) {
    struct Case {
        std::string name;
        bool mat;
    };
    // Unlike a path's extension, an entry named just ".mat" counts here. The final slash of
    // "x.mat/" marks a folder in a zip, so it does not.
    const Case cases[] = {{"a.mat", true},     {"RUN/Data.MAT", true}, {"x.MaT", true}, {".mat", true},
                          {"mat", false},      {"x.matt", false},      {"x.mat/", false}, {"xmat", false}};
    for (const Case& c : cases) EXPECT_EQ(is_mat_entry_name(c.name), c.mat) << c.name;
}

TEST_F(DispatchTest, PicksTheReaderByExtension) {
    using Reader = std::function<Result<Dataset>(const std::filesystem::path&)>;
    const Reader motec = read_motec_ld, pds = read_pds;
    const Reader csv = [](const std::filesystem::path& p) { return read_logger_csv(p); };
    // The MAT path has two stages, parsing the variables and then building the dataset, and an
    // error of the first is passed on as it is. The bytes are used unchecked because the test has
    // just written the file.
    const Reader mat = [](const std::filesystem::path& p) -> Result<Dataset> {
        auto b = read_file_bytes(p);
        auto v = parse_mat_v5(Bytes(*b));
        if (!v) return std::move(v).take_error();
        return dataset_from_mat(p, std::move(*v));
    };
    struct Case {
        std::string name;
        std::vector<std::uint8_t> content;
        Reader reader;
    };
    // Valid .ld content under "run.ldx", "run" and ".ld" is still expected to go to the CSV
    // reader: the name decides, not the bytes. The three spellings of run.ld hold different
    // channels and must stay separate files, since RUN.LD is read again below and must still give
    // A, so the temporary folder needs a file system that respects case.
    const std::vector<Case> cases = {
        {"RUN.LD", ld_bytes("A"), motec},
        {"run.Ld", ld_bytes("B"), motec},
        {"run.ld", ld_bytes("C"), motec},
        {"run.ldx", ld_bytes("D"), csv},
        {"run", ld_bytes("E"), csv},
        {".ld", ld_bytes("F"), csv},
        {"export.MAT", mat_bytes("Speed"), mat},
        {"junk.mat", {1, 2, 3}, mat},
        {"log.pds", {1, 2, 3}, pds},
        {"log.csv", {'a', '\n'}, csv},
    };
    for (const Case& c : cases) {
        auto path = dir.write(c.name, c.content);
        EXPECT_EQ(outcome(read_data_file(path)), outcome(c.reader(path))) << c.name;
    }
    // The readers above do tell the files apart.
    EXPECT_EQ(outcome(read_data_file(dir.file("RUN.LD"))), "source " + dir.file("RUN.LD").string() + ": A");
    // Comparing two readers proves little if both fail alike, so these fixed strings show that the
    // MAT cases really load, or fail, in the MAT reader.
    EXPECT_EQ(outcome(read_data_file(dir.file("export.MAT"))),
              "source " + dir.file("export.MAT").string() + ": Speed");
    EXPECT_EQ(outcome(read_data_file(dir.file("junk.mat"))), "error: Truncated MAT file.");
}

// A FIFO nobody writes to would hold an open for reading for ever, and a device could feed the
// read without end: every reader of a whole file refuses them before reading a byte.
TEST_F(DispatchTest, WhatIsNotARegularFileIsRefusedAtOnce) {
    for (const char* ext : {"ld", "pds", "mat", "ztx", "zip"}) {
        const auto fifo = dir.file(std::string("pipe.") + ext);
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
        const auto device = dir.file(std::string("zero.") + ext);
        // The link carries the extension while its target is a device, so the check has to look at
        // what the path leads to and not at the link itself.
        std::filesystem::create_symlink("/dev/zero", device);
        for (const auto& path : {fifo, device}) {
            // The read runs on another thread so that a blocked open shows up as a timeout instead
            // of hanging the test program. The language guard sits inside the task, where the
            // message is made.
            auto done = std::async(std::launch::async, [&] {
                test::LangGuard en(Lang::En);
                return outcome(read_data_file(path));
            });
            if (done.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
                ADD_FAILURE() << path << ": the read blocked";
                // A writer that comes and goes ends the blocked open with an empty file.
                const int w = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
                if (w >= 0) ::close(w);
            }
            EXPECT_EQ(done.get(), "error: Cannot open file: not a regular file") << path;
        }
    }
}

TEST_F(DispatchTest, ZipArchivesAreReadByTheirContent) {
    auto mat_a = mat_bytes("FromA");
    auto mat_b = mat_bytes("FromB");
    struct Case {
        const char* what;
        std::vector<std::uint8_t> archive;
        std::string expected;  // "" when it must equal the WinTAX run reader's outcome
    };
    // Every archive of the table is written to the same path in turn, so the expected source is
    // the same and only the channel differs.
    auto source = [&](const char* channel) { return "source " + dir.file("a.tar.zip").string() + ": " + channel; };
    // The first .mat entry in directory order is final: b.mat wins over a.MAT when it was added
    // first, and when the first one cannot be unpacked or parsed its error is reported rather than
    // b.mat being tried. A run header outranks a .mat entry, in any folder and any letter case.
    std::vector<Case> cases = {
        {"first .mat entry in directory order",
         test::ZipWriter().add("notes.txt", "x").add("b.mat", mat_b).add("a.MAT", mat_a, test::ZipWriter::kDeflate).bytes(),
         source("FromB")},
        {"a .mat entry in a folder", test::ZipWriter().add("RUN/Data.MAT", mat_a).bytes(), source("FromA")},
        {"a run header makes it a WinTAX run",
         test::ZipWriter().add("export/RunLapHeader.xml", "<x/>").add("a.mat", mat_a).bytes(), ""},
        {"a run header in any letter case", test::ZipWriter().add("RUNLAPHEADER.XML", "<x/>").bytes(), ""},
        {"a .mat entry the ZIP reader cannot unpack", test::ZipWriter().add("a.mat", mat_a, 12).add("b.mat", mat_b).bytes(),
         "error: Unsupported zip compression method (12)."},
        {"a .mat entry that is no MAT file", test::ZipWriter().add("a.mat", "tiny").add("b.mat", mat_b).bytes(),
         "error: Truncated MAT file."},
        {"no .mat entry", test::ZipWriter().add("a.txt", "x").add("mat", "x").bytes(),
         "error: No readable .mat file in this zip."},
        {"not a zip at all", {'P', 'K', 3, 4, 0, 0}, "error: No readable .mat file in this zip."},
    };
    auto truncated = test::ZipWriter().add("a.mat", mat_a).bytes();
    // A zip ends with a record of at least 22 bytes that locates its directory. Losing 10 bytes
    // breaks that record, so the intact a.mat entry before it can no longer be listed.
    truncated.resize(truncated.size() - 10);
    cases.push_back({"a truncated zip", truncated, "error: No readable .mat file in this zip."});
    for (const Case& c : cases) {
        auto path = dir.write("a.tar.zip", c.archive);
        // For the run header cases the direct reader supplies the expectation, so the test holds
        // whether or not "<x/>" makes a usable run.
        std::string expected = c.expected.empty() ? outcome(read_wintax_zip_run(c.archive, path)) : c.expected;
        EXPECT_EQ(outcome(read_data_file(path)), expected) << c.what;
    }
    set_current_lang(Lang::Fr);
    auto path = dir.write("x.zip", test::ZipWriter().add("a.txt", "x").bytes());
    EXPECT_EQ(read_data_file(path).error(), "Aucun fichier .mat lisible dans ce zip.");
}

// The buffer is made at least 12 bytes long so that both counters can be written at offsets 4 and
// 8, and only then cut to the size asked for. With size 11 the end counter loses its last byte.
std::vector<std::uint8_t> index_seu(std::uint32_t start, std::uint32_t end, std::size_t size = 12) {
    std::vector<std::uint8_t> b(std::max<std::size_t>(size, 12), 0);
    test::put_u32(b, 4, start);
    test::put_u32(b, 8, end);
    b.resize(size);
    return b;
}

TEST_F(DispatchTest, SingleSegmentArchivesNeedAFrameCounter) {
    struct Case {
        const char* what;
        std::vector<std::uint8_t> archive;
        std::string expected;
    };
    // The message names cableData.ztx although the file on disk is "Lap 3.ztx", so the expected
    // text is fixed and not built from the path.
    const std::string missing = "error: index.seu missing from cableData.ztx.";
    const std::string counter = "error: index.seu: unreadable frame counter.";
    // The entry must be called index.seu exactly, at the root of the archive. The counter needs
    // all 12 bytes and a start strictly below its end: 7 to 7 is refused as well as 8 to 7.
    const Case cases[] = {
        {"no index.seu", test::ZipWriter().add("dltable.t04", "x").bytes(), missing},
        {"index.seu in a folder", test::ZipWriter().add("seg/index.seu", index_seu(100, 1300)).bytes(), missing},
        {"index.seu in another case", test::ZipWriter().add("INDEX.SEU", index_seu(100, 1300)).bytes(), missing},
        {"11 bytes", test::ZipWriter().add("index.seu", index_seu(100, 1300, 11)).bytes(), counter},
        {"start = end", test::ZipWriter().add("index.seu", index_seu(7, 7)).bytes(), counter},
        {"start after end", test::ZipWriter().add("index.seu", index_seu(8, 7)).bytes(), counter},
        {"not a zip", {1, 2, 3}, "error: File too short to be a zip."},
    };
    for (const Case& c : cases) {
        auto path = dir.write("Lap 3.ztx", c.archive);
        EXPECT_EQ(outcome(read_data_file(path)), c.expected) << c.what;
    }
    // A readable counter hands the archive to the segment reader.
    auto path = dir.write("Lap 3.ztx", test::ZipWriter().add("index.seu", index_seu(100, 1300)).bytes());
    // This archive has no channel table, so the reader may still fail further on. Only the two
    // messages of the earlier checks are ruled out.
    auto r = outcome(read_data_file(path));
    EXPECT_NE(r, missing);
    EXPECT_NE(r, counter);
}

TEST_F(DispatchTest, WintaxRunsAndSegmentsLoadThroughTheDispatch) {
    // One segment archive: index.seu frames 100 to 1300 at 20 per second make 60 s.
    std::vector<double> speed(120), gear(60);
    for (std::size_t i = 0; i < speed.size(); ++i) speed[i] = static_cast<double>(i);
    for (std::size_t i = 0; i < gear.size(); ++i) gear[i] = static_cast<double>(i % 6);
    auto segment = test::ZipWriter()
                       .add("index.seu", index_seu(100, 1300))
                       .add("dltable.t04", test::wintax_dltable({"Speed", "Gear"}))
                       .add("Speed.sar", test::wintax_sar(speed))
                       .add("Gear.sar", test::wintax_sar(gear))
                       .bytes();
    auto path = dir.write("Lap 3.ztx", segment);
    auto one = read_data_file(path);
    ASSERT_TRUE(one.ok()) << one.error();
    EXPECT_EQ(one->source, path.string());
    // The dataset's own time holds just the two ends of the recording: (1300 - 100) / 20 = 60. The
    // sample times are in the channels.
    EXPECT_EQ(one->time, (std::vector<double>{0.0, 60.0}));
    EXPECT_FALSE(one->epoch_hint_utc.has_value());
    ASSERT_EQ(one->channels.size(), 2u);
    EXPECT_EQ(one->channels[0].name, "Speed");
    EXPECT_EQ(one->channels[0].values, speed);
    EXPECT_EQ(one->channels[1].values, gear);
    EXPECT_TRUE(one->channels[1].time.has_value());

    // A whole run, as an archive whose name says zip and as a folder whose name says ztx.
    auto seg = test::wintax_segment_archive({{"Speed", speed}});
    auto xml = test::wintax_header_xml({test::wintax_lap("Lap1", 30.0, 0, 600)});
    auto zip_path = dir.write("run.zip", test::wintax_run_archive(xml, {{"Lap1", seg}}, "export/"));
    // With a .ztx name, a file is read as one segment but a folder as a whole run, so the dispatch
    // has to look at the kind of path before trusting the extension.
    auto folder = test::wintax_run_folder(dir.file("run.ztx"), xml, {{"Lap1", seg}});
    for (const auto& p : {zip_path, folder}) {
        auto r = read_data_file(p);
        ASSERT_TRUE(r.ok()) << p << ": " << r.error();
        ASSERT_EQ(r->channels.size(), 1u) << p;
        EXPECT_EQ(r->channels[0].name, "Speed") << p;
        EXPECT_EQ(r->source, p.string());
    }
}

TEST_F(DispatchTest, FoldersAreNoFiles) {
    // Without a check for folders, a .zip folder could be reported as an archive with no .mat
    // file, which would hide the real cause.
    for (const char* name : {"run.ld", "export.mat", "export.zip"}) {
        std::filesystem::create_directory(dir.file(name));
        EXPECT_EQ(outcome(read_data_file(dir.file(name))), "error: Cannot open file: Is a directory") << name;
    }
    // A folder whose name ends in .ztx is a WinTAX run stored as a folder.
    std::filesystem::create_directory(dir.file("run.ztx"));
    EXPECT_EQ(outcome(read_data_file(dir.file("run.ztx"))),
              outcome(read_wintax_run(RunFolder{dir.file("run.ztx")}, dir.file("run.ztx"))));
    // A folder without an extension falls through to the CSV reader like any other unknown name,
    // and whatever that reader says is the answer.
    std::filesystem::create_directory(dir.file("plain"));
    EXPECT_EQ(outcome(read_data_file(dir.file("plain"))), outcome(read_logger_csv(dir.file("plain"))));
    EXPECT_EQ(outcome(read_data_file(dir.file("gone.zip"))), "error: Cannot open file: No such file or directory");
}

// A file of `bytes` zero bytes that takes no room on the disk.
std::filesystem::path sparse_file(const std::filesystem::path& path, std::uint64_t bytes) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    EXPECT_GE(fd, 0) << path;
    // Growing an empty file this way leaves a hole that reads as zeros, so files of several GiB
    // are made at once.
    EXPECT_EQ(::ftruncate(fd, static_cast<off_t>(bytes)), 0) << path;
    ::close(fd);
    return path;
}

// A big archive picked by mistake on a machine that cannot hold it: every reader of a whole file
// refuses it before holding a byte of it, with the message of the readers that hold themselves
// to the memory.
TEST_F(DispatchTest, AFileLargerThanTheMemoryIsRefusedBeforeItIsRead) {
    // The override has to outlive both language rounds. It sets 4 GiB, and the files below are 5
    // GiB, so the result does not depend on the memory of the machine running the test.
    const MemoryCeilingOverride small_machine(std::uint64_t{4} << 30);
    for (const Lang lang : {Lang::En, Lang::Fr}) {
        const test::LangGuard in(lang);
        const std::string said = lang == Lang::En ? "error: Not enough memory to open this file."
                                                  : "error: Mémoire insuffisante pour ouvrir ce fichier.";
        for (const char* ext : {"zip", "ld", "mat", "pds", "ztx", "cvx", "LD"}) {
            const auto path = sparse_file(dir.file(std::string("big.") + ext), std::uint64_t{5} << 30);
            EXPECT_EQ(outcome(read_data_file(path)), said) << ext;
        }
        // The recording reader is also called directly, on the file left by the loop above, to
        // show that it gives the same refusal without the dispatch.
        const auto cvx = read_cvx_recording(dir.file("big.cvx"));
        ASSERT_FALSE(cvx.ok());
        EXPECT_EQ("error: " + cvx.error(), said);
    }
}

// Peak resident memory, in kB, from the moment the mark is set.
class PeakSince {
public:
    PeakSince() {
        // On Linux, writing 5 here resets the process's peak resident size to its current one. The
        // stream is a temporary, so it is flushed and closed at the end of the statement, before
        // the starting size is read.
        std::ofstream("/proc/self/clear_refs") << "5";
        start_ = field("VmRSS:");
    }
    long grown_kb() const { return field("VmHWM:") - start_; }

private:
    // Finds the line that begins with the given label and returns its number, or -1 if there is
    // none. The conversion skips the blanks before the number and stops at the unit after it.
    static long field(const std::string& name) {
        std::ifstream status("/proc/self/status");
        for (std::string line; std::getline(status, line);)
            if (line.rfind(name, 0) == 0) return std::stol(line.substr(name.size()));
        return -1;
    }
    long start_ = 0;
};

// A file of zeros within the memory, named as one of the formats that say what they are in their
// first or last bytes: those bytes refuse it, before its size is taken in memory.
TEST_F(DispatchTest, IdentifyingBytesAreCheckedBeforeTheFileIsRead) {
    struct Case {
        const char* name;
        const char* said;
    };
    const Case cases[] = {
        {"zeros.ld", "error: Not a MoTeC .ld file (bad marker or pointers)."},
        {"zeros.mat", "error: Unrecognised MAT file (not little-endian v5)."},
        {"zeros.zip", "error: No readable .mat file in this zip."},
        {"zeros.ztx", "error: Invalid zip (end of central directory not found)."},
    };
    constexpr std::uint64_t kSize = std::uint64_t{1} << 30;
    for (const Case& c : cases) {
        const auto path = sparse_file(dir.file(c.name), kSize);
        // The mark is set after the file is made and just before the read, so only the reader's
        // own growth counts. Holding the whole file would add 1,048,576 kB, against a limit of
        // 131,072.
        const PeakSince mark;
        EXPECT_EQ(outcome(read_data_file(path)), c.said) << c.name;
        EXPECT_LT(mark.grown_kb(), 128 * 1024) << c.name;
    }
    // The same bytes at the head of a short file: what the reader itself says.
    for (const Case& c : cases) {
        const auto path = dir.write(std::string("short-") + c.name, std::vector<std::uint8_t>(200, 0));
        EXPECT_EQ(outcome(read_data_file(path)), c.said) << c.name;
    }
    // The record that ends a zip takes at least 22 bytes, so 21 can never hold one. The two
    // extensions word the refusal differently: .zip reports that no .mat was found, .ztx that the
    // file is too short.
    EXPECT_EQ(outcome(read_data_file(dir.write("tiny.zip", std::vector<std::uint8_t>(21, 0)))),
              "error: No readable .mat file in this zip.");
    EXPECT_EQ(outcome(read_data_file(dir.write("tiny.ztx", std::vector<std::uint8_t>(21, 0)))),
              "error: File too short to be a zip.");
    // A file this short must get the ordinary refusal too, so the check of the first bytes has to
    // cope with fewer bytes than it wants.
    EXPECT_EQ(outcome(read_data_file(dir.write("tiny.ld", std::vector<std::uint8_t>(15, 0x40)))),
              "error: Not a MoTeC .ld file (bad marker or pointers).");
}

}  // namespace
}  // namespace lum
