/*
 * Checks the download side against loopback servers: which answers http_get_retry tries again and
 * how long it waits, and what rinex_cache_fetch keeps on disk. Each test scripts a server's
 * answers, passes services bound to that server and to a shared list of waits, then looks at the
 * outcome, the waits and the number of requests. An outcome is a body, an absence or an error, and
 * absence is kept apart from failure. The cache tests point the environment at a temporary
 * directory, so the cache they use is their own.
 */
#include "gnss/gnss_fetch.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "base/files.h"
#include "support/gnss_net.h"
#include "support/lang_guard.h"
#include "support/loopback_server.h"
#include "support/temp_dir.h"

namespace lum::gnss {
namespace {

using test::CannedAnswer;
using test::LoopbackServer;

// Copies the body bytes into a string for comparison. An absent file gives an empty string, which
// the 404 and 403 cases expect.
std::string text_of(const FetchOutcome& o) { return std::string(o.body.begin(), o.body.end()); }

// The value is sent as given, with its blanks, signs or letters, so that the parsing of the header
// is what gets tested.
CannedAnswer with_retry_after(int status, std::string value) {
    auto a = CannedAnswer::status_only(status);
    a.headers.emplace_back("Retry-After", std::move(value));
    return a;
}

TEST(GnssFetch, RetriesAndWaitsByStatusAndRetryAfter) {
    test::LangGuard lang(Lang::En);
    struct Case {
        const char* what;
        std::vector<CannedAnswer> answers;
        FetchOutcome::Kind kind;
        std::string text;  // body or error
        std::vector<double> waits;
        std::size_t requests;
    };
    // This server answers nothing; its URL is only a placeholder in the expected texts. Each case
    // runs on a server of its own with another address, which is put in its place before the
    // comparison.
    LoopbackServer server;
    const std::string url = server.url("/f");
    // There are four tries at most, and so three waits. HTTP errors wait 1, 2 and 4 seconds,
    // transport failures half of that. A valid Retry-After replaces the wait and is held between 1
    // and 30; one that is no plain whole number, is negative or too large to parse leaves the
    // usual wait. In the mixed case tries 1 and 3 are transport failures (0.5 and 2) and try 2 is
    // an HTTP error (2), which shows that both kinds advance the same counter.
    const std::vector<Case> cases = {
        {"404 at once", {CannedAnswer::status_only(404)}, FetchOutcome::Kind::Absent, "", {}, 1},
        {"403 at once", {CannedAnswer::status_only(403)}, FetchOutcome::Kind::Absent, "", {}, 1},
        {"503 four times", {CannedAnswer::status_only(503)}, FetchOutcome::Kind::Error, "HTTP 503 — " + url, {1, 2, 4}, 4},
        {"401 no retry", {CannedAnswer::status_only(401)}, FetchOutcome::Kind::Error, "HTTP 401 — " + url, {}, 1},
        {"400 no retry", {CannedAnswer::status_only(400)}, FetchOutcome::Kind::Error, "HTTP 400 — " + url, {}, 1},
        {"410 no retry", {CannedAnswer::status_only(410)}, FetchOutcome::Kind::Error, "HTTP 410 — " + url, {}, 1},
        {"429 retry-after 7 padded", {with_retry_after(429, "  7 "), CannedAnswer::ok("x")}, FetchOutcome::Kind::Body, "x", {7}, 2},
        {"retry-after 0 waits 1", {with_retry_after(503, "0"), CannedAnswer::ok("x")}, FetchOutcome::Kind::Body, "x", {1}, 2},
        {"retry-after 120 waits 30", {with_retry_after(503, "120"), CannedAnswer::ok("x")}, FetchOutcome::Kind::Body, "x", {30}, 2},
        {"retry-after +5", {with_retry_after(429, "+5"), CannedAnswer::ok("x")}, FetchOutcome::Kind::Body, "x", {5}, 2},
        {"retry-after -1, 5s, a date",
         {with_retry_after(503, "-1"), with_retry_after(503, "5s"), with_retry_after(503, "Wed, 21 Oct 2015 07:28:00 GMT"),
          CannedAnswer::ok("x")},
         FetchOutcome::Kind::Body, "x", {1, 2, 4}, 4},
        {"retry-after too large, lone sign", {with_retry_after(503, "99999999999999999999"), with_retry_after(503, "+"), CannedAnswer::ok("x")},
         FetchOutcome::Kind::Body, "x", {1, 2}, 3},
        {"three transport failures then 200",
         {CannedAnswer::close(), CannedAnswer::close(), CannedAnswer::close(), CannedAnswer::ok("body")},
         FetchOutcome::Kind::Body, "body", {0.5, 1, 2}, 4},
        {"mixed failures share one counter",
         {CannedAnswer::close(), CannedAnswer::status_only(500), CannedAnswer::close(), CannedAnswer::status_only(502)},
         FetchOutcome::Kind::Error, "HTTP 502 — " + url, {0.5, 2, 2}, 4},
    };
    for (const Case& c : cases) {
        // A new server for each case, so that its request count and its place in the answer
        // sequence start at zero.
        LoopbackServer s;
        s.answer_sequence("/f", c.answers);
        auto waits = std::make_shared<test::RecordedWaits>();
        const GnssServices services = test::loopback_services(s, waits);
        const std::string u = s.url("/f");
        FetchOutcome o = http_get_retry(services, u);
        EXPECT_EQ(o.kind, c.kind) << c.what << " " << o.error;
        std::string expected = c.text;
        // Only the error texts contain the placeholder; a body or an empty text is compared
        // unchanged.
        if (auto at = expected.find(url); at != std::string::npos) expected.replace(at, url.size(), u);
        EXPECT_EQ(o.failed() ? o.error : text_of(o), expected) << c.what;
        // The order counts as well as the values, and the last failed try must add no wait.
        EXPECT_EQ(waits->list(), c.waits) << c.what;
        EXPECT_EQ(s.request_count(), c.requests) << c.what;
        if (!s.requests().empty()) {
            EXPECT_EQ(s.requests()[0].header("Accept"), "*/*") << c.what;
        }
    }
}

TEST(GnssFetch, TransportFailuresEndInTheNetworkErrorWithinTheLimits) {
    test::LangGuard lang(Lang::Fr);
    auto waits = std::make_shared<test::RecordedWaits>();
    {
        // A closed port.
        std::string url;
        // Declared outside the block below because it has to outlive the server whose address it
        // holds.
        GnssServices services;
        {
            // The server is gone at the end of this block, before the request is made, so the
            // connection finds nobody listening.
            LoopbackServer gone;
            url = gone.url("/obs.gz");
            services = test::loopback_services(gone, waits);
        }
        const FetchOutcome o = http_get_retry(services, url);
        ASSERT_TRUE(o.failed());
        EXPECT_EQ(o.error.rfind("réseau : ", 0), 0u) << o.error;
        EXPECT_NE(o.error.find(" — " + url), std::string::npos) << o.error;
        // Has to be checked here, as the blocks below add their waits to the same list.
        EXPECT_EQ(waits->list(), (std::vector<double>{0.5, 1, 2}));
    }
    {
        // A server that says nothing is dropped by the low-speed limit, four times.
        LoopbackServer stall;
        stall.answer("/slow", CannedAnswer::stall());
        GnssServices services = test::loopback_services(stall, waits);
        // One second in place of the default 30, because the limit has to run out on each of the
        // four tries.
        services.low_speed_seconds = 1;
        const FetchOutcome o = http_get_retry(services, stall.url("/slow"));
        EXPECT_TRUE(o.failed());
        EXPECT_EQ(stall.request_count(), 4u);
    }
    {
        // A body over the cap is no answer.
        LoopbackServer huge;
        huge.answer("/big", CannedAnswer::ok(std::string(5000, 'x')));
        GnssServices services = test::loopback_services(huge, waits);
        // The body has 5000 bytes, just over this cap. Going over it is treated as a failed
        // transfer: it is tried four times, and the error names the cap.
        services.max_body_bytes = 4096;
        const FetchOutcome o = http_get_retry(services, huge.url("/big"));
        ASSERT_TRUE(o.failed());
        EXPECT_NE(o.error.find("4096"), std::string::npos) << o.error;
        EXPECT_EQ(huge.request_count(), 4u);
        // A listing's caller sets a cap of its own.
        huge.answer("/listing/", CannedAnswer::endless("<a href=\"x.crx.gz\">x.crx.gz</a>\n"));
        // Raised far above the cap of the call, so that only the 100000 bytes given with the
        // request can end the endless listing.
        services.max_body_bytes = std::size_t{64} << 20;
        const FetchOutcome l = http_get_retry(services, huge.url("/listing/"), {.max_body_bytes = 100'000});
        ASSERT_TRUE(l.failed());
        EXPECT_NE(l.error.find("(réponse de plus de 100000 octets)"), std::string::npos) << l.error;
    }
    // The values in force when nobody sets any. The blocks above replace some of them, so they are
    // pinned here on an untouched object.
    const GnssServices defaults;
    EXPECT_EQ(defaults.connect_timeout_ms, 15'000);
    EXPECT_EQ(defaults.low_speed_bytes, 1);
    EXPECT_EQ(defaults.low_speed_seconds, 30);
    EXPECT_EQ(defaults.timeout_ms, 600'000);
    EXPECT_EQ(defaults.max_body_bytes, std::size_t{256} << 20);
}

TEST(GnssFetch, CacheServesKeepsAndRefusesFiles) {
    test::TempDir home;
    // USERPROFILE is cleared so that the cache directory comes from HOME, even on a machine where
    // both are set.
    test::EnvGuard profile("USERPROFILE", std::nullopt);
    test::EnvGuard h("HOME", home.path().string());
    const auto dir = home.path() / ".corvex_rinex_cache";
    EXPECT_EQ(rinex_cache_dir(), dir);

    LoopbackServer server;
    auto waits = std::make_shared<test::RecordedWaits>();
    const GnssServices services = test::loopback_services(server, waits);
    // Has to be real gzip data, since a body without the gzip signature is not kept.
    const std::string gz = test::gzip_text("archive");
    server.answer("/a.gz", CannedAnswer::ok(gz));
    server.answer("/missing.gz", CannedAnswer::status_only(404));
    server.answer("/plain", CannedAnswer::ok("<html>maintenance</html>"));
    // What arrives starts with a valid gzip signature, so only the incomplete transfer can be the
    // reason for not keeping it.
    server.answer("/cut.gz", CannedAnswer::truncate(gz + gz));

    // Downloaded and written; the next call reads the disk only.
    FetchOutcome first = rinex_cache_fetch(services, true, server.url("/a.gz"), "a.gz");
    ASSERT_TRUE(first.has_body());
    EXPECT_EQ(text_of(first), gz);
    EXPECT_EQ(read_file_text(dir / "a.gz").value(), gz);
    EXPECT_EQ(text_of(rinex_cache_fetch(services, true, server.url("/a.gz"), "a.gz")), gz);
    // Still one request after two fetches: the second body came from the file.
    EXPECT_EQ(server.request_count(), 1u);

    // use_cache false: neither read nor replaced.
    std::ofstream(dir / "b.gz") << "old";
    server.answer("/b.gz", CannedAnswer::ok(gz));
    EXPECT_EQ(text_of(rinex_cache_fetch(services, false, server.url("/b.gz"), "b.gz")), gz);
    // The old content shows both halves: the fetch returned the server's body, not this one, and
    // did not write over it.
    EXPECT_EQ(read_file_text(dir / "b.gz").value(), "old");

    // An empty cached file is fetched again and overwritten.
    std::ofstream(dir / "e.gz").close();
    // An empty file may be all that is left of a failed write, so it does not count as a cached
    // answer.
    server.answer("/e.gz", CannedAnswer::ok(gz));
    EXPECT_EQ(text_of(rinex_cache_fetch(services, true, server.url("/e.gz"), "e.gz")), gz);
    EXPECT_EQ(read_file_text(dir / "e.gz").value(), gz);

    // Absent writes nothing; a body without the gzip signature is passed on but not kept; a
    // transfer cut short leaves no file, temporary or final.
    EXPECT_TRUE(rinex_cache_fetch(services, true, server.url("/missing.gz"), "missing.gz").absent());
    EXPECT_EQ(text_of(rinex_cache_fetch(services, true, server.url("/plain"), "plain.gz")), "<html>maintenance</html>");
    EXPECT_TRUE(rinex_cache_fetch(services, true, server.url("/cut.gz"), "cut.gz").failed());
    // None of the three outcomes may leave a file, or the next call would take it for the archive.
    for (const char* name : {"missing.gz", "plain.gz", "cut.gz"}) EXPECT_FALSE(std::filesystem::exists(dir / name)) << name;
    // Temporary files would show up as names starting with a dot; the files kept under their final
    // names do not.
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        EXPECT_NE(entry.path().filename().string().front(), '.') << entry.path();
}

TEST(GnssFetch, NamesThatLeaveTheCacheBypassIt) {
    test::TempDir home;
    // Here the directory comes from USERPROFILE, the other variable that can name the home.
    test::EnvGuard profile("USERPROFILE", home.path().string());
    const auto dir = home.path() / ".corvex_rinex_cache";
    // Made in advance so that the count at the end has a directory to walk through.
    std::filesystem::create_directories(dir);
    LoopbackServer server;
    auto waits = std::make_shared<test::RecordedWaits>();
    const GnssServices services = test::loopback_services(server, waits);
    const std::string gz = test::gzip_text("x");
    // Each path gets the same gzip body, so whether a file is written depends on the name alone.
    server.set_handler([&](const test::LoggedRequest&) { return CannedAnswer::ok(gz); });
    struct Case {
        const char* name;
        bool ok;
    };
    // The two accepted names are a long and a short RINEX file name. The refused ones have a path
    // separator, a leading dot, a blank or nothing at all.
    for (const Case& c : {Case{"ABCD00FRA_R_20240010000_01D_30S_MO.crx.gz", true}, Case{"abcd0010.24o.gz", true},
                          Case{"../escape0010.24o.gz", false}, Case{"a/b.gz", false}, Case{".hidden.gz", false},
                          Case{"", false}, Case{"..", false}, Case{"sp ace.gz", false}}) {
        EXPECT_EQ(cache_name_ok(c.name), c.ok) << c.name;
        const FetchOutcome o = rinex_cache_fetch(services, true, server.url("/x"), c.name);
        // A refused name only turns the cache off; the download itself must still succeed.
        EXPECT_TRUE(o.has_body()) << c.name;
    }
    // Where the name with two dots would have landed, one level above the cache.
    EXPECT_FALSE(std::filesystem::exists(home.path() / "escape0010.24o.gz"));
    std::size_t files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) files += entry.is_regular_file() ? 1 : 0;
    // One file for each accepted name, and nothing from the six refused ones.
    EXPECT_EQ(files, 2u);
}

TEST(GnssFetch, CacheFallsBackToTheWorkingDirectoryAndSurvivesAnUnwritableOne) {
    test::TempDir work;
    // The working directory belongs to the whole process, so it is saved here and set back at the
    // end.
    const auto cwd = std::filesystem::current_path();
    std::filesystem::current_path(work.path());
    {
        test::EnvGuard profile("USERPROFILE", std::nullopt);
        test::EnvGuard home("HOME", std::nullopt);
        // With neither variable set the cache goes under the working directory, as a relative
        // path. That is why the test moves into a temporary directory first.
        EXPECT_EQ(rinex_cache_dir(), std::filesystem::path(".") / ".corvex_rinex_cache");
        LoopbackServer server;
        auto waits = std::make_shared<test::RecordedWaits>();
        const std::string gz = test::gzip_text("y");
        server.answer("/y.gz", CannedAnswer::ok(gz));
        EXPECT_TRUE(rinex_cache_fetch(test::loopback_services(server, waits), true, server.url("/y.gz"), "y.gz").has_body());
        EXPECT_TRUE(std::filesystem::exists(work.path() / ".corvex_rinex_cache" / "y.gz"));

        // A profile that is a plain file: the directory cannot be made, the body still comes back.
        const auto blocker = work.write("blocker", "file");
        // Takes HOME over from the guard above. Guards end in reverse order, so HOME is first
        // unset again and then gets the value it had before the test.
        test::EnvGuard blocked("HOME", blocker.string());
        const FetchOutcome o = rinex_cache_fetch(test::loopback_services(server, waits), true, server.url("/y.gz"), "y.gz");
        ASSERT_TRUE(o.has_body());
        EXPECT_EQ(text_of(o), gz);
    }
    // Done before the temporary directory goes out of scope, because some platforms refuse to
    // delete a directory that is in use as the current one.
    std::filesystem::current_path(cwd);
}

}  // namespace
}  // namespace lum::gnss
