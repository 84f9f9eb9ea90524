/*
 * Runs http_get against a local server that gives canned answers by path, then compares the
 * response, and often the server's request log, with what is expected. Any complete HTTP answer
 * counts as answered, even a 404 or 503; a failed, refused, cancelled or oversized transfer leaves
 * answered false and gives a reason in error. Those reasons follow the interface language, which
 * the fixture sets to English and one test switches to French. Several tests plant a secret in the
 * query and check that it stays out of the reason. The address helpers for logs and loopback hosts
 * are tested directly, without a server.
 */
#include "platform/http_client.h"

#include <curl/curl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "support/lang_guard.h"
#include "support/loopback_server.h"

namespace lum::platform {
namespace {

using test::CannedAnswer;
using test::LoopbackServer;

// The client's texts as an English interface has them.
class HttpClient : public ::testing::Test {
    test::LangGuard english_{Lang::En};
};

HttpRequest get(std::string url) {
    HttpRequest r;
    r.url = std::move(url);
    // Five seconds keep a stuck transfer from hanging the suite; tests about time limits or
    // cancelling set their own.
    r.timeout_ms = 5000;
    return r;
}

TEST_F(HttpClient, ReturnsStatusBodyAndHeadersAndSendsOnlyTheHeadersGiven) {
    LoopbackServer server;
    auto tile = CannedAnswer::ok("PNGDATA", "image/png");
    tile.headers.emplace_back("Retry-After", "7");
    server.answer("/tiles/1/2/3.png", tile);
    server.answer("/gone", CannedAnswer::status_only(404, "nothing here"));
    server.answer("/broken", CannedAnswer::status_only(503));

    // The server picks the answer by path alone, so the query does not get in the way, yet it must
    // still be sent, as the log shows below.
    auto r = http_get(get(server.url("/tiles/1/2/3.png?key=abc")));
    ASSERT_TRUE(r.answered) << r.error;
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "PNGDATA");
    // Header names are matched without regard to case, and an absent header reads as an empty
    // string.
    EXPECT_EQ(r.header("content-type"), "image/png");
    EXPECT_EQ(r.header("RETRY-AFTER"), "7");
    EXPECT_EQ(r.header("x-absent"), "");

    auto with_agent = get(server.url("/tiles/1/2/3.png"));
    with_agent.headers = {{"User-Agent", "Lumorant-test/1"}, {"Accept", "image/png"}};
    ASSERT_TRUE(http_get(with_agent).answered);

    // An HTTP error status is still an answer: the transfer worked, and judging the status is left
    // to the caller.
    for (const auto& [path, status] : {std::pair{"/gone", 404L}, std::pair{"/broken", 503L}}) {
        const auto a = http_get(get(server.url(path)));
        EXPECT_TRUE(a.answered) << path;
        EXPECT_EQ(a.status, status) << path;
    }

    const auto log = server.requests();
    // Two tile requests and two for the error statuses, made one after another, so the log's order
    // is known.
    ASSERT_EQ(log.size(), 4u);
    EXPECT_EQ(log[0].method, "GET");
    EXPECT_EQ(log[0].target, "/tiles/1/2/3.png?key=abc");
    EXPECT_FALSE(log[0].has_header("User-Agent"));
    // libcurl adds this Accept by itself when none is given and sends no User-Agent unless told
    // to; a header from the caller replaces the default.
    EXPECT_EQ(log[0].header("Accept"), "*/*");
    EXPECT_EQ(log[1].header("User-Agent"), "Lumorant-test/1");
    EXPECT_EQ(log[1].header("Accept"), "image/png");
}

TEST_F(HttpClient, TransportFailuresGiveNoAnswerAndNeverTheQuery) {
    LoopbackServer server;
    server.answer("/close", CannedAnswer::close());
    server.answer("/cut", CannedAnswer::truncate(std::string(4000, 'x')));
    server.answer("/big", CannedAnswer::ok(std::string(2000, 'x')));
    server.answer("/stall", CannedAnswer::stall());

    struct Case {
        const char* path;
        std::size_t cap;
        long timeout_ms;
        // Text the reason must contain. An empty string is found in any text, so those rows only
        // require that there is some reason.
        const char* error_has;
    };
    // The 2000-byte body breaks a cap of 1000, and the stalled answer meets a 300 ms limit; the
    // other two fail through the server's handling of the connection.
    const Case cases[] = {
        {"/close", 1u << 20, 5000, ""},
        {"/cut", 1u << 20, 5000, ""},
        {"/big", 1000, 5000, "over 1000 bytes"},
        {"/stall", 1u << 20, 300, "timed out"},
    };
    for (const auto& c : cases) {
        auto req = get(server.url(std::string(c.path) + "?key=SECRET123"));
        req.max_body_bytes = c.cap;
        req.timeout_ms = c.timeout_ms;
        const auto r = http_get(req);
        EXPECT_FALSE(r.answered) << c.path;
        // Part of a body may have arrived before the failure; it must not reach the caller as if
        // it were whole.
        EXPECT_TRUE(r.body.empty()) << c.path;
        EXPECT_FALSE(r.error.empty()) << c.path;
        EXPECT_NE(r.error.find(c.error_has), std::string::npos) << c.path << ": " << r.error;
        EXPECT_EQ(r.error.find("SECRET123"), std::string::npos) << c.path << ": " << r.error;
    }

    // The address is taken while the server runs and used after it has stopped, so nothing listens
    // there any more.
    const std::string dead_url = server.url("/x?token=SECRET123");
    server.stop();
    const auto refused = http_get(get(dead_url));
    EXPECT_FALSE(refused.answered);
    EXPECT_FALSE(refused.error.empty());
    EXPECT_EQ(refused.error.find("SECRET123"), std::string::npos) << refused.error;
}

// A body that never ends stops at the cap; its room grows in steps as it comes, up to the cap
// and never past it, and an answer that ends takes only the room its body needs.
TEST_F(HttpClient, AnEndlessBodyEndsAtTheCapAndTheRoomNeverPassesIt) {
    LoopbackServer server;
    server.answer("/endless", CannedAnswer::endless("0123456789abcdef\n"));
    // The second argument replaces the usual HTTP head with a caster's own status line, which the
    // client accepts only with allow_http09.
    server.answer("/caster", CannedAnswer::endless("STR;X;X;RTCM 3.2;;2;GPS;N;FRA;48.80;2.30;0;0;x;none;N;N;0;\r\n",
                                                   "SOURCETABLE 200 OK\r\nServer: test\r\n\r\n"));
    server.answer("/tile", CannedAnswer::ok("PNGDATA"));
    const std::string archive(3'000'001, 'a');
    server.answer("/archive", CannedAnswer::ok(archive));
    struct Case {
        const char* path;
        std::size_t cap;
        bool caster;
    };
    // The cap of 5 MiB plus 3 bytes falls on no round step, so growth has to be cut to fit it
    // exactly instead of overshooting.
    const Case cases[] = {{"/endless", std::size_t{1} << 20, false},
                          {"/endless", (std::size_t{5} << 20) + 3, false},
                          {"/caster", std::size_t{2} << 20, true}};
    for (const Case& c : cases) {
        auto req = get(server.url(std::string(c.path) + "?key=SECRET123&token=T0KEN"));
        req.max_body_bytes = c.cap;
        req.allow_http09 = c.caster;
        const auto r = http_get(req);
        EXPECT_FALSE(r.answered) << c.path;
        EXPECT_EQ(r.error, fmt::format("response body over {} bytes", c.cap)) << c.path;
        EXPECT_LE(r.body_room, c.cap) << c.path;
        // For the 1 MiB cap the room must end above 524,288 and at most at 1,048,576 bytes.
        EXPECT_GT(r.body_room, c.cap / 2) << c.path << ": it grew up to the cap";
    }
    auto small = get(server.url("/tile"));
    // A 256 MiB cap for a 7-byte body: room reserved from the cap instead of the data would break
    // the 64 KiB bound below.
    small.max_body_bytes = std::size_t{256} << 20;
    const auto tile = http_get(small);
    ASSERT_TRUE(tile.answered) << tile.error;
    EXPECT_EQ(tile.body, "PNGDATA");
    EXPECT_LE(tile.body_room, std::size_t{64} << 10) << "nothing set aside for the cap";
    auto big = get(server.url("/archive"));
    big.max_body_bytes = std::size_t{256} << 20;
    const auto got = http_get(big);
    ASSERT_TRUE(got.answered) << got.error;
    EXPECT_EQ(got.body, archive);
    EXPECT_GE(got.body_room, archive.size());
    // With 3,000,001 bytes the integer arithmetic gives 4,500,000, so the room may exceed the body
    // by just under half.
    EXPECT_LT(got.body_room, archive.size() / 2 * 3);
}

TEST_F(HttpClient, CancelEndsATransferEarly) {
    LoopbackServer server;
    server.answer("/stall", CannedAnswer::stall());
    std::atomic<bool> cancel{false};
    auto req = get(server.url("/stall"));
    // A minute is far beyond what the test should take, so the end has to come from the flag and
    // not from the time limit.
    req.timeout_ms = 60'000;
    // The request holds a pointer to the flag, which therefore has to outlive the call.
    req.cancel = &cancel;
    // Cancelled once the server holds the request.
    std::thread canceller([&] {
        // The deadline lets this thread finish even if no request ever arrives; otherwise join
        // would wait for good.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (server.request_count() == 0 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        cancel = true;
    });
    const auto r = http_get(req);
    canceller.join();
    // Exactly one request: a cancelled transfer is not tried again.
    EXPECT_EQ(server.request_count(), 1u);
    EXPECT_FALSE(r.answered);
    EXPECT_EQ(r.error, "cancelled");
}

TEST_F(HttpClient, ExitStopsTheTransferOfADetachedWorker) {
    // Without this the process would free the TLS library's state under the worker's feet.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The block runs in a child process, whose exit code and stderr are checked. The worker is
    // detached and std::exit does not join it, so its line appears only if exit cancels the
    // transfer and the process lasts long enough for http_get to return and the worker to print.
    EXPECT_EXIT(
        {
            static LoopbackServer* server = new LoopbackServer;  // the process ends before it would
            server->answer("/stall", CannedAnswer::stall());
            std::thread([url = server->url("/stall")] {
                auto req = get(url);
                // Longer than the five seconds or so the main thread waits for the request, so the
                // worker's own time limit cannot end the transfer first.
                req.timeout_ms = 60'000;
                const auto r = http_get(req);
                std::fprintf(stderr, "stalled transfer: %s\n", r.error.c_str());
                std::fflush(stderr);
            }).detach();
            for (int i = 0; i < 1000 && server->request_count() == 0; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "stalled transfer: cancelled");
}

TEST_F(HttpClient, RefusesAddressesOutsideThePolicyWithoutConnecting) {
    struct Case {
        const char* url;
        bool allow_plain_http;
        const char* error;
    };
    // Names under .invalid never resolve, so an attempt to connect would end in a different
    // reason. The ftp row allows plain http and is still refused: that switch opens http and no
    // other scheme. The refused http address is quoted without its query.
    const Case cases[] = {
        {"http://tiles.example.invalid/1/2/3.png?key=SECRET", false, "plain http refused: http://tiles.example.invalid/1/2/3.png"},
        {"file:///etc/passwd", false, "unsupported address scheme \"file\""},
        {"ftp://example.invalid/x", true, "unsupported address scheme \"ftp\""},
        {"not an address", false, "invalid address"},
    };
    for (const auto& c : cases) {
        auto req = get(c.url);
        req.allow_plain_http = c.allow_plain_http;
        const auto r = http_get(req);
        EXPECT_FALSE(r.answered) << c.url;
        EXPECT_EQ(r.error, c.error) << c.url;
    }
}

// Under a French interface every reason is French: the client's own, and libcurl's after a French
// lead, the thread limit said as such; never the query. Before, they all came in English.
TEST_F(HttpClient, FailuresAreSaidInTheInterfaceLanguage) {
    // Laid over the fixture's English guard for the length of this test.
    test::LangGuard french(Lang::Fr);
    LoopbackServer server;
    server.answer("/big", CannedAnswer::ok(std::string(2000, 'x')));
    server.answer("/stall", CannedAnswer::stall());
    struct Case {
        std::string url;
        std::size_t cap;
        long timeout_ms;
        // Only the start is compared, since libcurl's own detail may follow in the brackets.
        const char* starts;
    };
    // An address where the connection is refused, so this row needs no running server.
    const std::string dead = LoopbackServer::refused_url("/x?key=SECRET");
    const Case cases[] = {
        {"not an address", 1u << 20, 5000, "adresse invalide"},
        {"http://tiles.example.invalid/1.png?key=SECRET", 1u << 20, 5000, "http non chiffré refusé : http://tiles"},
        {server.url("/big?key=SECRET"), 1000, 5000, "réponse de plus de 1000 octets"},
        {server.url("/stall?key=SECRET"), 1u << 20, 300, "délai dépassé ("},
        {dead, 1u << 20, 5000, "connexion impossible ("},
    };
    for (const Case& c : cases) {
        auto req = get(c.url);
        req.max_body_bytes = c.cap;
        req.timeout_ms = c.timeout_ms;
        const auto r = http_get(req);
        EXPECT_FALSE(r.answered) << c.url;
        EXPECT_EQ(r.error.rfind(c.starts, 0), 0u) << c.url << ": " << r.error;
        EXPECT_EQ(r.error.find("SECRET"), std::string::npos) << r.error;
    }
    const std::string thread = "getaddrinfo() thread failed to start";
    // The code and libcurl's detail are passed in directly, with no transfer. The same resolve
    // code could mean an unknown host; the detail about the thread is what selects the wording on
    // the system's limit.
    EXPECT_EQ(http_failure_text(CURLE_COULDNT_RESOLVE_HOST, thread),
              "nom d'hôte non résolu : le système n'accorde plus de fil d'exécution (" + thread + ")");
    EXPECT_EQ(http_failure_text(CURLE_RECV_ERROR, "Recv failure"), "transfert interrompu (Recv failure)");
    test::LangGuard english(Lang::En);
    EXPECT_EQ(http_failure_text(CURLE_COULDNT_RESOLVE_HOST, thread),
              "host name not resolved: the system grants no more threads (" + thread + ")");
    // In English libcurl's text stands alone, while French puts a translated lead before it and
    // keeps the original in brackets.
    EXPECT_EQ(http_failure_text(CURLE_RECV_ERROR, "Recv failure"), "Recv failure");
}

TEST_F(HttpClient, FollowsRedirectsThatPassTheSameChecks) {
    LoopbackServer server;
    // A relative target has to be resolved against the address that sent it.
    server.answer("/old", CannedAnswer::redirect(302, "/new?x=1"));
    server.answer("/new", CannedAnswer::ok("moved here"));
    server.answer("/downgrade", CannedAnswer::redirect(301, "http://elsewhere.example.invalid/file?key=SECRET"));
    server.answer("/loop", CannedAnswer::redirect(307, "/loop"));

    const auto moved = http_get(get(server.url("/old")));
    ASSERT_TRUE(moved.answered) << moved.error;
    EXPECT_EQ(moved.status, 200);
    EXPECT_EQ(moved.body, "moved here");

    // Another host is named by its origin alone: the path is that server's choice and may hold anything.
    const auto downgrade = http_get(get(server.url("/downgrade")));
    EXPECT_FALSE(downgrade.answered);
    EXPECT_EQ(downgrade.error, "redirect refused: plain http refused: http://elsewhere.example.invalid");

    // A chain that starts here stays here, whatever the scheme or the client's plain-http setting.
    server.answer("/away", CannedAnswer::redirect(302, "https://192.0.2.1/tiles/1/2/3.png?key=SECRET"));
    // The first hop stays on this server and only the second leaves it, so the rule must hold
    // along the whole chain and not just for the first redirect.
    server.answer("/hop", CannedAnswer::redirect(302, server.url("/hop2")));
    server.answer("/hop2", CannedAnswer::redirect(307, "http://192.0.2.1:8080/x"));
    server.answer("/other_local", CannedAnswer::redirect(302, "http://localhost:" + std::to_string(server.port()) + "/new"));
    for (const auto& [path, where] : {std::pair{"/away", "https://192.0.2.1"}, std::pair{"/hop", "http://192.0.2.1:8080"}}) {
        auto req = get(server.url(path));
        // With plain http allowed, the refusal can only come from leaving the local machine.
        req.allow_plain_http = true;
        const auto r = http_get(req);
        EXPECT_FALSE(r.answered) << path;
        EXPECT_EQ(r.error, std::string("redirect refused: leaves the local machine: ") + where) << path;
    }
    const auto local = http_get(get(server.url("/other_local")));
    EXPECT_TRUE(local.answered) << "localhost is this machine: " << local.error;

    auto looping = get(server.url("/loop"));
    looping.max_redirects = 3;
    // The server has already served other requests, so the loop is counted as a difference.
    const std::size_t before = server.request_count();
    const auto loop = http_get(looping);
    EXPECT_FALSE(loop.answered);
    EXPECT_EQ(loop.error, "too many redirects");
    // The first request plus the three allowed redirects make four; the redirect in the fourth
    // answer is refused without another request.
    EXPECT_EQ(server.request_count() - before, 4u);
}

TEST_F(HttpClient, ServesManyThreadsAtOnce) {
    LoopbackServer server;
    // Each answer repeats its own path, so a response delivered to the wrong thread would be
    // noticed.
    server.set_handler([](const test::LoggedRequest& r) { return CannedAnswer::ok("echo " + r.path()); });
    std::atomic<int> good{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 5; ++i) {
                const std::string path = "/t" + std::to_string(t) + "/" + std::to_string(i);
                const auto r = http_get(get(server.url(path)));
                // The workers only count matches, in an atomic, and the one check is made after
                // all of them have joined.
                if (r.answered && r.body == "echo " + path) ++good;
            }
        });
    for (auto& th : threads) th.join();
    // Six threads with five requests each.
    EXPECT_EQ(good.load(), 30);
}

TEST_F(HttpClient, AddressesForLogsAndLoopbackHosts) {
    // User name, password, query and fragment are dropped; a port is kept, and an empty path
    // becomes a slash. Text that cannot be parsed is not echoed at all.
    const std::pair<const char*, const char*> logs[] = {
        {"https://api.example.com/v1/tiles/3/4/5.pbf?key=SECRET", "https://api.example.com/v1/tiles/3/4/5.pbf"},
        {"https://user:pw@host.example:8443/a?b#c", "https://host.example:8443/a"},
        {"http://127.0.0.1:5000", "http://127.0.0.1:5000/"},
        {"::::", "(invalid address)"},
    };
    for (const auto& [url, shown] : logs) EXPECT_EQ(url_for_log(url), shown) << url;

    const std::pair<const char*, bool> hosts[] = {
        {"127.0.0.1", true}, {"127.1.2.3", true}, {"localhost", true}, {"LOCALHOST", true}, {"::1", true},
        {"[::1]", true},     {"127.0.0.1.example.com", false}, {"128.0.0.1", false}, {"example.com", false},
    };
    for (const auto& [host, loopback] : hosts) EXPECT_EQ(is_loopback_host(host), loopback) << host;
}

TEST_F(HttpClient, CasterSourcetableAnswerCountsAsOkOnlyWhenAllowed) {
    LoopbackServer server;
    const std::string table = "STR;ABCD;x;RTCM 3;;2;GPS;NET;FRA;48.1;2.2;0;0;;none;B;N;0;\r\nENDSOURCETABLE\r\n";
    // The status line is not HTTP, so libcurl treats the reply as HTTP/0.9, which has no head, and
    // passes everything on as body. The client has to split off the caster's head itself for the
    // status, the Server header and the bare table checked below.
    server.answer("/ntrip1", CannedAnswer::raw("SOURCETABLE 200 OK\r\nServer: caster/1\r\nContent-Type: text/plain\r\n\r\n" + table));
    server.answer("/ntrip2", CannedAnswer::ok(table, "gnss/sourcetable"));
    // Has neither an HTTP nor a caster status line, so it must fail even with allow_http09 set.
    server.answer("/other09", CannedAnswer::raw("just bytes\r\n"));

    // The same caster answer is refused when the request has not asked for it.
    EXPECT_FALSE(http_get(get(server.url("/ntrip1"))).answered);

    auto allowed = [&](const char* path) {
        auto r = get(server.url(path));
        r.allow_http09 = true;
        return http_get(r);
    };
    const auto v1 = allowed("/ntrip1");
    ASSERT_TRUE(v1.answered) << v1.error;
    EXPECT_EQ(v1.status, 200);
    EXPECT_EQ(v1.body, table);
    EXPECT_EQ(v1.header("server"), "caster/1");

    // A caster that answers in proper HTTP goes the ordinary way, and the setting changes nothing
    // for it.
    const auto v2 = allowed("/ntrip2");
    ASSERT_TRUE(v2.answered) << v2.error;
    EXPECT_EQ(v2.status, 200);
    EXPECT_EQ(v2.body, table);

    EXPECT_FALSE(allowed("/other09").answered);
}

}  // namespace
}  // namespace lum::platform
