// The lumorant-gnss tool as a user runs it: its lines, its formats and its failures.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "base/files.h"
#include "gnss/base_error.h"
#include "gnss/rtk_session.h"
#include "support/gnss_net.h"
#include "support/lang_guard.h"
#include "support/loopback_server.h"
#include "support/temp_dir.h"

namespace lum {
namespace {

// What one run of the tool left behind. lines holds standard output split at the line feeds, which
// are dropped; err holds standard error whole. status stays -1 when the command could not be
// started or did not exit normally, so it matches no expected exit code.
struct Ran {
    int status = -1;
    std::vector<std::string> lines;
    std::string err;
};

std::filesystem::path tool() { return test::binary_dir() / "tools" / "lumorant-gnss"; }

// The command goes through the shell: args is pasted in as it stands, so a caller must quote its
// paths. popen pipes standard output alone, hence standard error goes to a file in dir, which the
// next run in the same dir overwrites.
Ran run(const std::string& args, const test::TempDir& dir) {
    const auto err = dir.file("stderr.txt");
    const std::string cmd = "'" + tool().string() + "' " + args + " 2>'" + err.string() + "'";
    Ran r;
    std::FILE* p = ::popen(cmd.c_str(), "r");
    if (!p) return r;
    std::string line;
    // c is an int so that EOF stays apart from the byte 0xFF. A line enters the list at its line
    // feed: output that lacks its last line feed comes up one line short in the checks.
    for (int c; (c = std::fgetc(p)) != EOF;) {
        if (c == '\n') {
            r.lines.push_back(line);
            line.clear();
        } else {
            line.push_back(static_cast<char>(c));
        }
    }
    // pclose waits for the command to end; only then is the file of standard error complete and
    // ready to be read.
    const int st = ::pclose(p);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    if (std::FILE* f = std::fopen(err.c_str(), "r")) {
        for (int c; (c = std::fgetc(f)) != EOF;) r.err.push_back(static_cast<char>(c));
        std::fclose(f);
    }
    return r;
}

// The single quotes are for the shell, so the result fits run's args and not a filesystem call.
std::string real(const char* name) { return "'" + test::realdata_path(std::string("gnss/") + name).string() + "'"; }

TEST(GnssTool, PrintsObservationsEphemeridesAndSolutions) {
    if (!std::filesystem::exists(tool())) GTEST_SKIP() << "no " << tool();
    if (!std::filesystem::exists(test::realdata_path("gnss/07590920.05o"))) GTEST_SKIP() << "no real data";
    test::TempDir dir;
    const Ran obs = run("obs " + real("07590920.05o"), dir);
    ASSERT_EQ(obs.status, 0) << obs.err;
    // Time, satellite, then two ranges with 4 decimals. 1112400000 is 12875 × 86400, a midnight.
    EXPECT_EQ(obs.lines.front(), "1112400000.000 3 24767686.3750 24767684.8220");
    EXPECT_EQ(obs.lines.size(), 948u);
    EXPECT_EQ(obs.err, "");
    // The same file without its final line feed: its last line still counts, with no warning.
    {
        auto bytes = read_file_bytes(test::realdata_path("gnss/07590920.05o"));
        ASSERT_TRUE(bytes.ok());
        // Makes sure that pop_back takes off a line feed and not a character of the last
        // observation.
        ASSERT_EQ(bytes->back(), '\n');
        bytes->pop_back();
        const auto unended = dir.write("unended.05o", *bytes);
        const Ran cut = run("obs '" + unended.string() + "'", dir);
        ASSERT_EQ(cut.status, 0) << cut.err;
        EXPECT_EQ(cut.lines, obs.lines);
        EXPECT_EQ(cut.err, "");
    }
    const Ran nav = run("nav " + real("07590920_nav_v3.rnx"), dir);
    ASSERT_EQ(nav.status, 0) << nav.err;
    // One line for each ephemeris: the navigation reader's own test counts 162 records in this
    // file too.
    EXPECT_EQ(nav.lines.size(), 162u);
    EXPECT_EQ(nav.lines.front(), "1 1112407200.000 1112407200.000");
    const Ran spp = run("spp " + real("07590920.05o") + " " + real("07590920_nav_v3.rnx"), dir);
    ASSERT_EQ(spp.status, 0) << spp.err;
    ASSERT_EQ(spp.lines.size(), 120u);
    // time x y z sats rms: 3 decimals for the time, 4 for metres.
    double t, x, y, z, rms;
    unsigned sats;
    // sscanf returns the number of fields it converted, so 6 shows that none is missing before the
    // values are used.
    ASSERT_EQ(std::sscanf(spp.lines[0].c_str(), "%lf %lf %lf %lf %u %lf", &t, &x, &y, &z, &sats, &rms), 6);
    // Ten digits, the point, three decimals and the space make 15 characters, so x begins at index
    // 15, where the searches below start.
    EXPECT_EQ(spp.lines[0].substr(0, 15), "1112400000.000 ");
    EXPECT_NEAR(x, -3976219.5, 10.0);
    // With four decimals, the space that ends x stands 5 places after its point.
    EXPECT_EQ(spp.lines[0].find('.', 15) + 5, spp.lines[0].find(' ', 15));

    const Ran york = run("obs " + real("york0440.15d"), dir);
    ASSERT_EQ(york.status, 0) << york.err;
    EXPECT_EQ(york.lines.front(), "1423785600.000 7 24482102.1320 24482104.0870");
}

TEST(GnssTool, WithoutL2AndOnFailure) {
    if (!std::filesystem::exists(tool())) GTEST_SKIP() << "no " << tool();
    test::TempDir dir;
    // RINEX header labels begin at column 61, so the content is padded to 60 characters first.
    auto label = [](std::string c, const char* l) {
        c.resize(60, ' ');
        return c + l + "\n";
    };
    // One epoch, one satellite and C1 as the only observation type: there is no second range, and
    // the tool prints - in its column.
    const auto path = dir.write("c1.obs", label("     2.11           OBSERVATION DATA    G", "RINEX VERSION / TYPE") +
                                              label("     1    C1", "# / TYPES OF OBSERV") + label("", "END OF HEADER") +
                                              " 24  1  1  0  0  0.0000000  0  1G05\n  20000000.125\n");
    const Ran l1 = run("obs '" + path.string() + "'", dir);
    ASSERT_EQ(l1.status, 0) << l1.err;
    ASSERT_EQ(l1.lines.size(), 1u);
    EXPECT_EQ(l1.lines[0], "1704067200.000 5 20000000.1250 -");

    // The skip stands here and not at the top, so that the check on the written file above runs
    // without the real data.
    if (!std::filesystem::exists(test::realdata_path("gnss/07590920.05n"))) GTEST_SKIP() << "no real data";
    struct Case {
        std::string args, message;
    };
    // Each message is the whole of standard error, its line feed included, so a stray warning
    // would fail the case too. In the last case 1112500000 is 100000 s after the file's first
    // epoch, more than 27 hours.
    const Case cases[] = {
        {"nav " + real("07590920.05n"), "Navigation RINEX v2.1 (v3 expected).\n"},
        {"--lang fr nav " + real("07590920.05n"), "Navigation RINEX v2.1 (v3 attendue).\n"},
        // Ephemerides of 2005 for observations of 2015: nothing to solve with, and a word why.
        {"spp " + real("york0440.15d") + " " + real("07590920_nav_v3.rnx"),
         "No epoch solved: no ephemeris within its validity (7500 s) for any of the 2880 observation epochs — "
         "ephemerides of another day?\n"},
        {"obs " + real("CEDA00USA_R_20182100000_23H_15S_MO.rnx.gz"), "No GPS C1 code in the RINEX header.\n"},
        {"--lang fr obs " + real("CEDA00USA_R_20182100000_23H_15S_MO.rnx.gz"), "Aucun code C1 GPS dans l'en-tête RINEX.\n"},
        {"spp '" + path.string() + "' " + real("BRDC00IGS_R_20201360000_01D_MN.rnx"),
         "No sane GPS ephemeris in the navigation file.\n"},
        // A span a day away from the file's hour: no epoch inside the session's window.
        {"base " + real("07590920.05o") + " " + real("07590920_nav_v3.rnx") + " 1112500000 1112500600",
         "Too few valid SPP solutions (0/0).\n"},
    };
    for (const Case& c : cases) {
        const Ran r = run(c.args, dir);
        EXPECT_EQ(r.status, 1) << c.args;
        EXPECT_TRUE(r.lines.empty());
        EXPECT_EQ(r.err, c.message);
    }
}

// A real station's day: the correction window's session over it and `base` over the same two files
// give the same epochs, the same smoothed error and the same summary line. The means are those of
// the smoothed error, not of the raw solutions over the whole file.
TEST(GnssTool, BaseGivesTheCorrectionWindowsNumbers) {
    if (!std::filesystem::exists(tool())) GTEST_SKIP() << "no " << tool();
    const auto obs = test::realdata_path("gnss/07590920.05o");
    const auto nav = test::realdata_path("gnss/07590920_nav_v3.rnx");
    if (!std::filesystem::exists(obs) || !std::filesystem::exists(nav)) GTEST_SKIP() << "no real data";
    // The summary line built in this process is compared with the one the tool prints, so both
    // must be in the same language.
    test::LangGuard lang(Lang::En);
    test::TempDir dir;
    test::LoopbackServer server;
    // The session downloads the very files that the tool reads from disk, here compressed. The
    // paths carry the year 2005 and the day 092, on which both cases below fall.
    server.answer("/rinex/2005/092/0759/07590920.05o.gz", test::CannedAnswer::ok(test::gzip_text(read_file_text(obs).value())));
    server.answer("/root_ftp/IGS/BRDC/2005/092/BRDC00IGS_R_20050920000_01D_MN.rnx.gz",
                  test::CannedAnswer::ok(test::gzip_text(read_file_text(nav).value())));
    gnss::BaseStation base;
    base.id = "0759";
    base.has_archive = true;
    base.network = gnss::BaseNetwork::NoaaCors;
    struct Case {
        double first, last, smoothing;  // UTC Unix seconds of the recording's first and last fix
    };
    const Case cases[] = {
        {1112400930.0, 1112401380.0, 120.0},  // 00:15:30 to 00:23:00: part of the file's hour
        {1112400000.0, 1112403600.0, 300.0},  // the whole hour, a longer smoothing
    };
    for (const Case& c : cases) {
        gnss::SessionParams p;
        p.start_utc = c.first;
        // t_last counts from start_utc, while the tool takes both ends as Unix times: the first
        // case gives 1112401380 - 1112400930 = 450 s.
        p.t_last = c.last - c.first;
        p.smoothing_s = c.smoothing;
        p.absolute = false;
        auto [tx, rx] = gnss::make_channel<gnss::SessionMessage>();
        const auto waits = std::make_shared<test::RecordedWaits>();
        const auto window = gnss::rtk_session(test::loopback_services(server, waits, 1.7e9), base, {}, p, tx);
        ASSERT_TRUE(window) << window.error();

        const Ran r = run(fmt::format("base {} {} {:.0f} {:.0f} --smoothing {:.0f}", real("07590920.05o"),
                                      real("07590920_nav_v3.rnx"), c.first, c.last, c.smoothing),
                          dir);
        ASSERT_EQ(r.status, 0) << r.err;
        // One line for each epoch plus the summary line. This must hold before the loop indexes
        // r.lines by the window's epochs.
        ASSERT_EQ(r.lines.size(), window->times.size() + 1) << c.first;
        // Compared as text, so the two agree to the printed 4 decimals and the format is checked
        // as well.
        for (std::size_t i = 0; i < window->times.size(); ++i)
            EXPECT_EQ(r.lines[i], fmt::format("{:.3f} {:.4f} {:.4f} {:.4f}", window->times[i], window->de[i], window->dn[i],
                                              window->du[i]));
        EXPECT_EQ(r.lines.back(), gnss::mean_shift_text(*window));
    }
}

}  // namespace
}  // namespace lum
