/*
 * Runs the base search and the RTK session on their worker threads against a loopback server and
 * checks the messages that come out. Some tests read the raw channel with drain; others hand the
 * receiver to an RtkWindowState and let poll_until_idle carry the messages into its error, result
 * and log. A server answer has to be registered before the job that needs it is spawned. Tests
 * that run a session point USERPROFILE at a temporary directory first, because the archive cache
 * lives under it.
 */
#include "gnss/rtk_workers.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <new>
#include <stdexcept>
#include <thread>

#include "base/files.h"
#include "gnss/rtk_correction.h"

#include "support/gnss_net.h"
#include "support/gnss_scene.h"
#include "support/lang_guard.h"
#include "support/loopback_server.h"
#include "support/temp_dir.h"

namespace lum::gnss {
namespace {

using test::CannedAnswer;
using test::LoopbackServer;

// Every message until the channel reads closed (or 20 s pass).
template <class T>
std::vector<T> drain(Receiver<T>& rx) {
    std::vector<T> out;
    // The deadline is looked at only when no message was waiting, so a queued backlog is delivered
    // in full even past it. If a job gets stuck, the caller receives what came so far and its size
    // check fails, instead of the test hanging.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (;;) {
        std::optional<T> m;
        const Received r = rx.try_receive(m);
        if (r == Received::Message) {
            out.push_back(std::move(*m));
            continue;
        }
        if (r == Received::Closed || std::chrono::steady_clock::now() > until) return out;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

TEST(MessageChannel, ClosesWhenTheSendersAreGoneAndDropsSendsToNoOne) {
    auto [tx, rx] = make_channel<int>();
    std::optional<int> m;
    // Empty, not Closed: tx is still alive and could send.
    EXPECT_EQ(rx.try_receive(m), Received::Empty);
    {
        // The end of this block destroys one sender, which must not close the channel: tx remains
        // and has yet to send 2.
        const Sender<int> copy = tx;
        EXPECT_TRUE(copy.send(1));
    }
    EXPECT_TRUE(tx.send(2));
    { Sender<int> gone = std::move(tx); }
    // Both values come out in sending order although no sender is left; Closed is reported only
    // once the queue is empty.
    EXPECT_EQ(rx.try_receive(m), Received::Message);
    EXPECT_EQ(*m, 1);
    EXPECT_EQ(rx.try_receive(m), Received::Message);
    EXPECT_EQ(*m, 2);
    EXPECT_EQ(rx.try_receive(m), Received::Closed);

    auto [tx2, rx2] = make_channel<int>();
    { auto dropped = std::move(rx2); }
    EXPECT_FALSE(tx2.send(3));
}

TEST(RtkWorkers, SearchNamesEachCatalogueInTurnThenSendsOneResultThenCloses) {
    test::LangGuard lang(Lang::En);
    LoopbackServer server;
    auto waits = std::make_shared<test::RecordedWaits>();
    // No answer is registered on the server, so the search ends in an error. That makes four
    // messages: one progress line for each of the three networks, then the result.
    auto rx = spawn_find_bases(test::loopback_services(server, waits), 48.8, 2.3);
    auto messages = drain(rx);
    ASSERT_EQ(messages.size(), 4u);
    const BaseNetwork order[] = {BaseNetwork::Euref, BaseNetwork::NoaaCors, BaseNetwork::Centipede};
    for (std::size_t i = 0; i < 3; ++i) {
        const auto* p = std::get_if<BaseSearchProgress>(&messages[i]);
        ASSERT_NE(p, nullptr) << i;
        EXPECT_EQ(p->network, order[i]) << i;
    }
    const auto* r = std::get_if<Result<BaseSearch>>(&messages[3]);
    ASSERT_NE(r, nullptr);
    ASSERT_FALSE(*r);
    // rfind from position 0 can match only at the start, so this tests a prefix and leaves open
    // the text after "NOAA CORS : ".
    EXPECT_EQ(r->error().rfind("No base catalogue reachable. EUREF : SSC file not found — NOAA CORS : ", 0), 0u);
}

TEST(RtkWorkers, SessionSendsProgressThenItsFinalMessageThenCloses) {
    test::LangGuard lang(Lang::En);
    test::TempDir home;
    test::EnvGuard profile("USERPROFILE", home.path().string());
    // 1703980800 is 2023-12-31 00:00 in Unix time; three days and one hour later is 2024-01-03
    // 01:00, day 003 of the year. The paths served below carry that date and must change with it.
    constexpr double kT0 = 1703980800.0 + 3 * 86400.0 + 3600.0;
    const test::GnssScene scene(kT0);
    LoopbackServer server;
    auto waits = std::make_shared<test::RecordedWaits>();
    SessionParams p;
    p.start_utc = kT0;
    p.t_last = 600;
    p.absolute = false;
    BaseStation b;
    b.id = "syn1";
    b.has_archive = true;
    b.network = BaseNetwork::NoaaCors;

    // Observations but no ephemerides: three lines, then Failed.
    server.answer("/rinex/2024/003/syn1/syn10030.24o.gz", CannedAnswer::ok(test::gzip_text(scene.obs(kT0 - 500, kT0 + 1100))));
    auto failing = spawn_rtk_session(test::loopback_services(server, waits, kT0 + 9e5), b, {}, p);
    auto f = drain(failing);
    ASSERT_EQ(f.size(), 4u);
    for (std::size_t i = 0; i < 3; ++i) EXPECT_TRUE(std::holds_alternative<SessionProgress>(f[i])) << i;
    ASSERT_TRUE(std::holds_alternative<SessionFailed>(f[3]));
    EXPECT_EQ(std::get<SessionFailed>(f[3]).text, "Broadcast ephemerides unavailable.");

    // Registered only after the first job has ended, so that one had to fail for want of
    // ephemerides. The same session run again now finds both files.
    server.answer("/root_ftp/IGS/BRDC/2024/003/BRDC00IGS_R_20240030000_01D_MN.rnx.gz", CannedAnswer::ok(test::gzip_text(scene.nav())));
    auto working = spawn_rtk_session(test::loopback_services(server, waits, kT0 + 9e5), b, {}, p);
    auto w = drain(working);
    ASSERT_GE(w.size(), 2u);
    // The bound leaves out the last message, which must be SessionDone. How many progress lines
    // precede it is not fixed, only that there is at least one.
    for (std::size_t i = 0; i + 1 < w.size(); ++i) EXPECT_TRUE(std::holds_alternative<SessionProgress>(w[i])) << i;
    ASSERT_TRUE(std::holds_alternative<SessionDone>(w.back()));
    const DgnssResult& r = *std::get<SessionDone>(w.back()).result;
    EXPECT_EQ(r.base_name, "syn1");
    EXPECT_GE(r.epoch_count, 10u);
    EXPECT_EQ(r.de.size(), r.epoch_count);
}

// Polls the window's state as each frame does until both jobs are over (or 20 s pass).
void poll_until_idle(RtkWindowState& s, const Dataset& ds) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // The single | is deliberate: it evaluates both polls on every pass. With || a running search
    // would keep the session's messages from being read.
    while ((rtk_poll_bases(s) | rtk_poll_session(s, ds)) && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

BaseStation cors_base() {
    BaseStation b;
    b.id = "syn1";
    b.has_archive = true;
    b.network = BaseNetwork::NoaaCors;
    return b;
}

// A job that throws, here through the services it was handed, ends with its message in the window.
TEST(RtkWorkers, AJobThatThrowsSaysSoInTheWindow) {
    test::LangGuard lang(Lang::En);
    test::TempDir home;
    test::EnvGuard profile("USERPROFILE", home.path().string());
    LoopbackServer server;
    server.set_handler([](const test::LoggedRequest&) { return CannedAnswer::status_only(503); });
    auto waits = std::make_shared<test::RecordedWaits>();
    const Dataset ds;

    RtkWindowState s;
    GnssServices services = test::loopback_services(server, waits);
    // Every answer is 503: the session's wait before its first retry throws.
    services.sleep = [](double) { throw std::bad_alloc(); };
    SessionParams p;
    p.start_utc = 1703980800.0;
    p.t_last = 600;
    s.session_rx.emplace(spawn_rtk_session(services, cors_base(), {}, p));
    poll_until_idle(s, ds);
    // An empty receiver marks the job as over. The bad_alloc thrown on the worker arrives here as
    // a message for the user.
    EXPECT_FALSE(s.session_rx);
    EXPECT_EQ(s.error, "Not enough memory to open this file.");

    // The search retries a busy catalogue: its wait throws.
    s.error.reset();
    services = test::loopback_services(server, waits);
    services.sleep = [](double) { throw std::runtime_error("no clock"); };
    s.bases_rx.emplace(spawn_find_bases(services, 48.8, 2.3));
    poll_until_idle(s, ds);
    EXPECT_FALSE(s.bases_rx);
    // Unlike bad_alloc, this exception keeps its own what() text, behind a fixed prefix.
    EXPECT_EQ(s.error, "Unexpected error: no clock");

    // A channel closed without its final message is said too.
    s.error.reset();
    {
        // tx dies at the closing brace with nothing sent, while rx lives on in the window state,
        // so polling finds a closed channel and no final message.
        auto [tx, rx] = make_channel<SessionMessage>();
        s.session_rx.emplace(std::move(rx));
    }
    poll_until_idle(s, ds);
    EXPECT_EQ(s.error, "The job stopped without a result.");
}

// A cached archive that cannot be the download (past the download's limit) or that does not
// decode would fail every session the same way: it is removed, the archive downloaded again,
// and the window's log says so.
TEST(RtkWorkers, ACachedArchivePastTheLimitOrThatDoesNotDecodeIsDownloadedAgain) {
    test::LangGuard lang(Lang::En);
    constexpr double kT0 = 1703980800.0 + 3 * 86400.0 + 3600.0;
    const test::GnssScene scene(kT0);
    const std::string obs = test::gzip_text(scene.obs(kT0 - 500, kT0 + 1100));
    const std::string nav = test::gzip_text(scene.nav());
    constexpr std::size_t kLimit = std::size_t{1} << 20;
    // The served archive has to fit under the limit as well, or the fresh download would be
    // refused just like the cached copy.
    ASSERT_LT(obs.size(), kLimit);
    struct Case {
        const char* what;
        std::function<void(const std::filesystem::path&)> cache;
        // Start of the expected log line. The second case stops at the parenthesis, leaving the
        // reason that follows open.
        std::string said;
    };
    const Case cases[] = {
        {"past the limit", [](const std::filesystem::path& f) {
             // resize_file needs an existing file, so an empty one is made first. It grows to
             // 1,048,577 bytes, one more than 1 << 20. kLimit is a constant read by value, so the
             // lambda needs no capture.
             std::ofstream(f).close();
             std::filesystem::resize_file(f, kLimit + 1);
         },
         "Cached archive syn10030.24o.gz over 1 MB: removed, downloading it again."},
        {"not decoding", [](const std::filesystem::path& f) { std::ofstream(f) << "\x1f\x8b\x08 not an archive"; },
         "Cached archive syn10030.24o.gz unreadable ("},
    };
    for (const Case& c : cases) {
        // A new home for each case, so nothing one session leaves in the cache reaches the next.
        test::TempDir home;
        test::EnvGuard profile("USERPROFILE", home.path().string());
        const auto cache = home.path() / ".corvex_rinex_cache";
        std::filesystem::create_directories(cache);
        c.cache(cache / "syn10030.24o.gz");
        LoopbackServer server;
        server.answer("/rinex/2024/003/syn1/syn10030.24o.gz", CannedAnswer::ok(obs));
        server.answer("/root_ftp/IGS/BRDC/2024/003/BRDC00IGS_R_20240030000_01D_MN.rnx.gz", CannedAnswer::ok(nav));
        auto waits = std::make_shared<test::RecordedWaits>();
        RtkWindowState s;
        GnssServices services = test::loopback_services(server, waits, kT0 + 9e5);
        // The cached file is measured against this download limit, so it must be the same kLimit
        // that the first case exceeds by one byte.
        services.max_body_bytes = kLimit;
        SessionParams p;
        p.start_utc = kT0;
        p.t_last = 600;
        p.absolute = false;
        Dataset ds;
        s.session_rx.emplace(spawn_rtk_session(services, cors_base(), {}, p));
        poll_until_idle(s, ds);
        // Reading *s.error is valid here: the streamed text is evaluated only when the check
        // fails, which is when an error is present.
        EXPECT_FALSE(s.error) << c.what << ": " << *s.error;
        EXPECT_TRUE(s.result) << c.what;
        bool noted = false;
        // The log may hold other lines too; one that starts with the expected text is enough.
        for (const std::string& line : s.log) noted |= line.rfind(c.said, 0) == 0;
        EXPECT_TRUE(noted) << c.what;
        // The cache now holds the archive as served.
        EXPECT_EQ(read_file_text(cache / "syn10030.24o.gz").value(), obs) << c.what;
    }
}

}  // namespace
}  // namespace lum::gnss
