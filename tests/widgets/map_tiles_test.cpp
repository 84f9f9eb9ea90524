/*
 * Exercises a MapTileSource as a window would, frame by frame: begin_frame takes in what has
 * arrived, tile() asks for what the view wants, and end_frame closes the frame while fetching goes
 * on in another thread. Most tests build a TileRig, which joins a loopback HTTP server, a counting
 * texture backend and a hand-set clock, then run frames until a condition holds. Since an answer
 * may land after a frame has begun, several tests run one more frame before they look at the
 * failures. Retry delays depend on the rig's clock, so a test moves past them by adding to it
 * instead of waiting.
 */
#include "widgets/map_tiles.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <new>
#include <thread>

#include "base/threads.h"
#include "map/tile_cache.h"
#include "scene3d/scene3d_ground.h"
#include "support/lang_guard.h"
#include "support/loopback_server.h"
#include "support/tile_images.h"

namespace lum {
namespace {

using namespace std::chrono_literals;

// The counting texture backend for the rig's lifetime.
struct FakeTextures {
    std::shared_ptr<platform::CountingTextures> backend = std::make_shared<platform::CountingTextures>();
    // Read by the member initializer, before the constructor body installs the counting backend,
    // so it still holds the backend to put back.
    std::shared_ptr<platform::TextureBackend> previous = platform::texture_backend();
    FakeTextures() { platform::set_texture_backend(backend); }
    ~FakeTextures() { platform::set_texture_backend(previous); }
    std::size_t live() const { return backend->live(); }
    int released() const { return backend->released(); }
};

// Member order matters here: members are destroyed in reverse, so the source goes first, while the
// counting backend is still installed and the server still answers.
struct TileRig {
    test::LoopbackServer server;
    FakeTextures textures;
    TileFetchSettings settings;
    std::unique_ptr<MapTileSource> source;
    // Seconds handed to the source as the time of the frame. It moves only when a test adds to it,
    // so frames that take real time never use up a retry delay.
    double now = 0.0;

    explicit TileRig(TilePath path = TilePath::ZoomColumnRow) {
        settings.timeout_ms = 2000;
        // The tests step the clock by 11 s, just over this delay, to make a failed tile due again.
        settings.retry_after_s = 10.0;
        start(path, http_tile_fetch(settings));
    }
    // A new source on `fetch`.
    void start(TilePath path, TileFetch fetch) {
        std::string base = server.url("/");
        // Tile paths begin with a slash of their own, so the one that ends the server's URL is
        // dropped: the expected target is "/3/2/1.png", not "//3/2/1.png".
        base.pop_back();
        // Ends the old source before the new one is built; a plain assignment would construct the
        // new one while the old one was still alive.
        source.reset();
        source = std::make_unique<MapTileSource>(TileProvider{base, path, "test", "", 19}, settings, std::move(fetch));
    }
    // Frames asking for `keys` until `done` holds or two seconds pass.
    template <class Done>
    bool frames_until(const std::vector<TileKey>& keys, Done done) {
        // 400 rounds of 5 ms make the two seconds. The condition is tested after a whole frame, so
        // a condition that is true at once runs exactly one frame, and one that is false runs all
        // 400 and shows that nothing happens in that time.
        for (int i = 0; i < 400; ++i) {
            source->begin_frame(now);
            for (const TileKey& k : keys) (void)source->tile(k, now);
            source->end_frame();
            if (done()) return true;
            std::this_thread::sleep_for(5ms);
        }
        return false;
    }
    bool held(const TileKey& k) const { return source->holds(k); }
};

TEST(MapTiles, FetchesBothPathsWithTheUserAgent) {
    struct Case {
        TilePath path;
        const char* target;
    };
    // Both targets name the same tile, zoom 3, column 2, row 1. The second scheme puts the row
    // before the column, hence 3/1/2; a swapped pair would ask for a path the server has no image
    // for.
    for (const Case c : {Case{TilePath::ZoomColumnRow, "/3/2/1.png"},
                         Case{TilePath::EsriZoomRowColumn, "/ArcGIS/rest/services/World_Imagery/MapServer/tile/3/1/2"}}) {
        TileRig rig(c.path);
        rig.server.answer(c.target, test::CannedAnswer::ok(test::png_image(256, 256), "image/png"));
        const TileKey key{3, 2, 1};
        ASSERT_TRUE(rig.frames_until({key}, [&] { return rig.held(key); })) << c.target;
        const auto log = rig.server.requests();
        ASSERT_EQ(log.size(), 1u);
        EXPECT_EQ(log[0].target, c.target);
        EXPECT_EQ(log[0].header("User-Agent"), rig.settings.user_agent);
        EXPECT_EQ(rig.textures.live(), 1u) << "uploaded once, on the frame's thread";
    }
}

TEST(MapTiles, BadAnswersFailHarmlesslyAndAreRetriedLater) {
    test::LangGuard english(Lang::En);
    struct Case {
        const char* what;
        test::CannedAnswer answer;
        const char* text;  // the start of what the map shows
    };
    // The cases cover error statuses, broken transfers and bodies that arrive whole but are no
    // usable tile. The large body is 1,048,586 bytes, ten over the 1 MiB limit; the damaged image
    // is the first 60 bytes of a good PNG; the 512-pixel image is a proper PNG of the wrong size.
    const Case cases[] = {
        {"404", test::CannedAnswer::status_only(404), "Tiles: HTTP 404 — 127.0.0.1 · 1 tile failing"},
        {"500", test::CannedAnswer::status_only(500, "oops"), "Tiles: HTTP 500 — 127.0.0.1"},
        {"429", test::CannedAnswer::status_only(429), "Tiles: HTTP 429 — 127.0.0.1"},
        {"truncated", test::CannedAnswer::truncate(test::png_image(256, 256)), "Tiles: no answer ("},
        {"over 1 MiB", test::CannedAnswer::ok(std::string((1u << 20) + 10, 'x')), "Tiles: no answer (response body over"},
        {"not an image", test::CannedAnswer::ok("<html>rate limited</html>", "text/html"),
         "Tiles: not a 256 × 256 PNG or JPEG tile — 127.0.0.1"},
        {"damaged image", test::CannedAnswer::ok(test::png_image(256, 256).substr(0, 60), "image/png"),
         "Tiles: not a 256 × 256 PNG or JPEG tile — 127.0.0.1"},
        {"wrong size", test::CannedAnswer::ok(test::png_image(512, 512), "image/png"),
         "Tiles: not a 256 × 256 PNG or JPEG tile — 127.0.0.1"},
        {"closed without an answer", test::CannedAnswer::close(), "Tiles: no answer ("},
        {"redirect loop", test::CannedAnswer::redirect(302, "/5/10/12.png?k=SECRET"), "Tiles: no answer (too many redirects)"},
    };
    for (const Case& c : cases) {
        TileRig rig;
        rig.server.answer("/5/10/12.png", c.answer);
        const TileKey key{5, 10, 12};
        // The redirect leads back to the same path, so the server sees the first request and five
        // followed redirects, six in all, before the fetch gives up.
        const std::size_t asked = std::string_view(c.what) == "redirect loop" ? 6u : 1u;
        ASSERT_TRUE(rig.frames_until({key}, [&] { return !rig.source->busy() && rig.server.request_count() == asked; }))
            << c.what;
        // One more frame: the fetch may have finished after the last frame took in its arrivals,
        // and the failure is counted once a frame has seen it.
        rig.frames_until({key}, [] { return true; });
        EXPECT_FALSE(rig.held(key)) << c.what;
        EXPECT_EQ(rig.textures.live(), 0u) << c.what;
        const std::string text = tile_failure_text(rig.source->failures());
        // Searching from position 0 and finding the text at 0 is a prefix test, so the end of the
        // message, which can vary, is left out of the comparison.
        EXPECT_EQ(text.rfind(c.text, 0), 0u) << c.what << ": " << text;
        // The redirect's target carries a query value, which must not reach the text shown on the
        // map.
        EXPECT_EQ(text.find("SECRET"), std::string::npos) << c.what;
        EXPECT_EQ(rig.source->failures().failing, 1u) << c.what;
        // Not asked again before the retry delay, asked again after it (a redirect loop runs its
        // hops again at once, so the count may pass one more before a frame sees it).
        rig.frames_until({key}, [] { return false; });
        EXPECT_EQ(rig.server.request_count(), asked) << c.what;
        // 11 s is past the 10 s retry delay, so the next frame that wants the tile may ask again.
        rig.now += 11.0;
        EXPECT_TRUE(rig.frames_until({key}, [&] { return rig.server.request_count() > asked; })) << c.what;
    }
}

TEST(MapTiles, FailuresAreCountedPerTileAndForgottenOnceTheTilesArriveOrLeave) {
    test::LangGuard english(Lang::En);
    TileRig rig;
    rig.server.set_handler([](const test::LoggedRequest&) { return test::CannedAnswer::status_only(404); });
    const std::vector<TileKey> keys{{4, 1, 1}, {4, 1, 2}, {4, 2, 1}};
    ASSERT_TRUE(rig.frames_until(keys, [&] { return rig.source->failures().failing == 3; }));
    EXPECT_EQ(tile_failure_text(rig.source->failures()), "Tiles: HTTP 404 — 127.0.0.1 · 3 tiles failing");
    {
        // The failures are unchanged and only the language differs: the line is worded when it is
        // asked for, not when the tile failed.
        test::LangGuard french(Lang::Fr);
        EXPECT_EQ(tile_failure_text(rig.source->failures()), "Tuiles : HTTP 404 — 127.0.0.1 · 3 tuiles en échec");
    }
    // Many retry rounds of the same tiles: nothing piles up.
    for (int round = 0; round < 5; ++round) {
        rig.now += 11.0;
        const std::size_t before = rig.server.request_count();
        // Waiting for exactly three more requests checks that a round asks once per tile; a fourth
        // request seen before the source went idle would keep the condition from holding.
        ASSERT_TRUE(rig.frames_until(keys, [&] { return rig.server.request_count() == before + 3 && !rig.source->busy(); }));
    }
    rig.frames_until(keys, [] { return true; });
    EXPECT_EQ(rig.source->failures().failing, 3u);

    // The server mends: the arriving tiles clear the message.
    rig.server.set_handler([](const test::LoggedRequest&) { return test::CannedAnswer::ok(test::png_image(256, 256), "image/png"); });
    rig.now += 11.0;
    // The third tile is left out of these frames, so it is neither fetched again nor cleared by an
    // arrival.
    ASSERT_TRUE(rig.frames_until({keys[0], keys[1]}, [&] { return rig.held(keys[0]) && rig.held(keys[1]); }));
    EXPECT_EQ(rig.source->failures().failing, 1u) << "the third one is no longer shown but not yet forgotten";
    rig.now += 100.0;
    // A single frame without the other two tiles is enough to forget the failure, now that the
    // third has gone unasked for 100 s.
    rig.frames_until({keys[0]}, [] { return true; });
    EXPECT_EQ(rig.source->failures().failing, 0u);
    EXPECT_EQ(tile_failure_text(rig.source->failures()), "");
}

// No thread fetching, because none could be started or because it ended on a throw (server bytes
// it could not hold): the wanted tiles fail with that message on the tile line, and once their
// retry delay has passed a new thread fetches them.
TEST(MapTiles, AFetchingThreadThatCannotStartOrEndsFailsTheTilesUntilANewOneRuns) {
    test::LangGuard english(Lang::En);
    struct Case {
        const char* what;
        unsigned refused_starts;
        bool first_fetch_throws;
        const char* text;
    };
    const Case cases[] = {
        {"no thread at the start nor at the first retry", 2, false,
         "Tiles: Could not start the job: the system grants no more threads. · 1 tile failing"},
        {"a fetch that throws", 0, true, "Tiles: Not enough memory to open this file. · 1 tile failing"},
    };
    for (const Case& c : cases) {
        TileRig rig;
        rig.server.answer("/3/2/1.png", test::CannedAnswer::ok(test::png_image(256, 256), "image/png"));
        // Starts as true when no throw is wanted, so the exchange below goes straight on to the
        // HTTP fetch. When it starts as false, the first call alone throws and later calls fetch
        // normally.
        auto thrown = std::make_shared<std::atomic<bool>>(!c.first_fetch_throws);
        TileFetch http = http_tile_fetch(rig.settings);
        // Set after the rig has built its first source, so the refusals fall on the source that
        // start() makes next.
        fail_next_thread_starts(c.refused_starts);
        // Captured by value because the rig is declared before these locals and outlives them: its
        // thread may still hold the fetch when they are destroyed.
        rig.start(TilePath::ZoomColumnRow, [http, thrown](const std::string& url, const std::atomic<bool>& cancel) {
            if (!thrown->exchange(true)) throw std::bad_alloc();
            return http(url, cancel);
        });
        const TileKey key{3, 2, 1};
        ASSERT_TRUE(rig.frames_until({key}, [&] { return rig.source->failures().failing == 1; })) << c.what;
        EXPECT_EQ(tile_failure_text(rig.source->failures()), c.text) << c.what;
        EXPECT_FALSE(rig.source->busy()) << c.what;
        rig.frames_until({key}, [] { return false; });
        // Zero in both cases: without a thread nothing is sent, and the throw comes before the
        // HTTP fetch is called.
        EXPECT_EQ(rig.server.request_count(), 0u) << c.what << ": nothing asked before the retry delay";
        rig.now += 11.0;
        ASSERT_TRUE(rig.frames_until({key}, [&] { return rig.held(key); })) << c.what;
        EXPECT_EQ(rig.server.request_count(), 1u) << c.what;
        EXPECT_EQ(tile_failure_text(rig.source->failures()), "") << c.what;
    }
}

TEST(MapTiles, StalledServerTimesOut) {
    TileRig rig;
    rig.settings.timeout_ms = 300;
    std::string base = rig.server.url("/");
    base.pop_back();
    // The rig's own source was made with a 2000 ms timeout, so source and fetch are built anew
    // from the changed settings. At 300 ms the timeout falls well inside the two seconds that
    // frames_until allows.
    rig.source = std::make_unique<MapTileSource>(TileProvider{base, TilePath::ZoomColumnRow, "", "", 19}, rig.settings,
                                                 http_tile_fetch(rig.settings));
    rig.server.answer("/1/0/0.png", test::CannedAnswer::stall());
    const TileKey key{1, 0, 0};
    ASSERT_TRUE(rig.frames_until({key}, [&] { return rig.server.request_count() == 1 && !rig.source->busy(); }));
    rig.frames_until({key}, [] { return true; });
    EXPECT_EQ(rig.source->failures().failing, 1u);
    EXPECT_FALSE(rig.held(key));
}

TEST(MapTiles, RequestsThatLeftTheViewAreDropped) {
    TileRig rig;
    rig.server.set_handler([](const test::LoggedRequest&) {
        test::CannedAnswer a = test::CannedAnswer::ok(test::png_image(256, 256), "image/png");
        a.delay_ms = 150;
        return a;
    });
    std::vector<TileKey> before, after;
    for (int i = 0; i < 6; ++i) before.push_back({10, 100 + i, 200});
    for (int i = 0; i < 2; ++i) after.push_back({10, 500 + i, 300});
    // Stops as soon as the server has seen one request, with the 150 ms delay leaving most of the
    // six tiles still waiting. The result is not checked here, as the later assertions decide.
    rig.frames_until(before, [&] { return rig.server.request_count() >= 1; });
    // Panned away: only the new tiles are still wanted.
    ASSERT_TRUE(rig.frames_until(after, [&] { return rig.held(after[0]) && rig.held(after[1]); }));
    std::size_t old = 0;
    // The old columns 100 to 105 give targets that begin with "/10/10", while the new ones begin
    // with "/10/50", so the prefix tells them apart. Each match adds one.
    for (const auto& r : rig.server.requests()) old += r.target.rfind("/10/10", 0) == 0;
    EXPECT_LE(old, 2u) << "at most the tile under way when the view moved";
}

TEST(MapTiles, CoarserTileStandsInAndMemoryIsBounded) {
    TileRig rig;
    rig.settings.max_tiles = 3;
    std::string base = rig.server.url("/");
    base.pop_back();
    rig.source = std::make_unique<MapTileSource>(TileProvider{base, TilePath::ZoomColumnRow, "", "", 19}, rig.settings,
                                                 http_tile_fetch(rig.settings));
    rig.server.set_handler([](const test::LoggedRequest& r) {
        // Zoom 4 fails on purpose, so the tile asked for below can be drawn only from a coarser
        // one.
        if (r.target.rfind("/4/", 0) == 0) return test::CannedAnswer::status_only(404);
        return test::CannedAnswer::ok(test::png_image(256, 256), "image/png");
    });
    const TileKey parent{2, 1, 2};
    ASSERT_TRUE(rig.frames_until({parent}, [&] { return rig.held(parent); }));
    rig.source->begin_frame(rig.now);
    const auto d = rig.source->tile({4, 6, 9}, rig.now);  // column 2 and row 1 of the parent's quarters
    rig.source->end_frame();
    ASSERT_TRUE(d);
    EXPECT_EQ(d->from, parent);
    // Two zoom levels apart, the parent spans 4 × 4 tiles. Column 6 is 1 × 4 + 2 and row 9 is 2 ×
    // 4 + 1, so the part starts at 2/4 across and 1/4 down and ends at 3/4 across.
    EXPECT_FLOAT_EQ(d->uv[0], 0.5f);
    EXPECT_FLOAT_EQ(d->uv[1], 0.25f);
    EXPECT_FLOAT_EQ(d->uv[2], 0.75f);

    std::vector<TileKey> many;
    for (int i = 0; i < 6; ++i) many.push_back({6, i, 0});
    // One tile at a time, since with room for three the six could not all be held together.
    for (const TileKey& k : many) ASSERT_TRUE(rig.frames_until({k}, [&] { return rig.held(k); }));
    EXPECT_EQ(rig.source->held(), 3u);
    EXPECT_EQ(rig.textures.live(), 3u);
    // Seven tiles were uploaded, the parent and these six; with three kept, at least four textures
    // must have been released.
    EXPECT_GE(rig.textures.released(), 4);
}

// Waits for `done`, with a deadline that only a fault reaches.
template <class Done>
bool within_seconds(Done done, int seconds = 30) {
    // The steady clock keeps the deadline unaffected by changes to the system time.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

TEST(MapTiles, ATileThatArrivesDuringAFrameIsNotAskedAgain) {
    // The answer lands after the frame took in what had arrived and before it says what it
    // still wants: that frame must not ask for the tile once more.
    for (const bool good : {false, true}) {
        FakeTextures textures;
        std::atomic<int> calls{0}, others{0};
        std::mutex gate;
        // Held by the test so that the worker, once inside the fetch for the first tile, waits
        // until the test lets it answer.
        gate.lock();
        const TileKey key{3, 1, 1}, next{3, 2, 1};
        const TileProvider provider{"http://127.0.0.1:9", TilePath::ZoomColumnRow, "", "", 19};
        const std::string url = tile_url(provider, key.z, key.x, key.y);
        // Captures by reference, which holds because the source is declared after everything
        // captured here and is therefore destroyed first.
        TileFetch fetch = [&](const std::string& asked, const std::atomic<bool>&) {
            if (asked != url) {
                ++others;
                return TileFetchOutcome{false, {}, "HTTP 404"};
            }
            // Counted before waiting at the gate, so the test can tell that the fetch has begun
            // while its answer is still held back.
            ++calls;
            std::lock_guard hold(gate);
            return good ? TileFetchOutcome{true, test::png_image(256, 256), {}} : TileFetchOutcome{false, {}, "HTTP 404"};
        };
        MapTileSource source(provider, {}, fetch);
        // The worker takes the first tile asked for, then the next one once it handed its answer over.
        const auto frame = [&] {
            // The time stays at 0 throughout, so no retry delay passes and a second call for the
            // first tile can come only from asking for it twice.
            source.begin_frame(0.0);
            (void)source.tile(key, 0.0);
            (void)source.tile(next, 0.0);
        };
        frame();
        source.end_frame();
        ASSERT_TRUE(within_seconds([&] { return calls == 1; }));
        // This frame takes in arrivals while the answer is still held back, and it is left open
        // until the answer has landed.
        frame();
        gate.unlock();
        // The worker reaches the second tile only after handing over the first, so this shows that
        // the answer is in before end_frame runs.
        ASSERT_TRUE(within_seconds([&] { return others == 1; }));
        source.end_frame();
        // Frames until nothing is asked for or under way: a tile asked again is fetched again first.
        ASSERT_TRUE(within_seconds([&] {
            frame();
            source.end_frame();
            return !source.busy();
        }));
        EXPECT_EQ(calls, 1) << (good ? "a good tile" : "a failing tile");
        EXPECT_EQ(others, 1);
        EXPECT_EQ(source.holds(key), good);
        // The second tile always gets a 404, so it counts as one failure; the first adds another
        // when its answer is bad.
        EXPECT_EQ(source.failures().failing, good ? 1u : 2u);
    }
}

// The map and the 3D view's ground go through one cache of the run: a tile either of them
// fetched is not asked again by the other, and a source drawing it again after its own memory
// dropped it takes it from there too.
TEST(MapTiles, TheMapAndTheGroundShareOneCache) {
    TileRig rig;
    rig.server.set_handler([](const test::LoggedRequest&) {
        return test::CannedAnswer::ok(test::png_image(256, 256), "image/png");
    });
    const auto cache = std::make_shared<TileCache>();
    std::string base = rig.server.url("/");
    base.pop_back();
    // Room for one tile makes each newly held tile push out the one before, so drawing the centre
    // again later has to go through the shared cache.
    rig.settings.max_tiles = 1;
    rig.source = std::make_unique<MapTileSource>(TileProvider{base, TilePath::ZoomColumnRow, "", "", 19}, rig.settings,
                                                 http_tile_fetch(rig.settings), cache);
    SceneClient ground;
    // The ground and the map use the same base address as well as the same cache object, so they
    // mean the same tiles.
    ground.endpoints.osm_tiles = base;
    ground.endpoints.timeout_ms = 2000;
    ground.tiles = cache;

    ASSERT_TRUE(fetch_ground_imagery(ground, 48.0, 2.0, 14, GroundKind::Map, ""));  // 14/8282…8284/5694…5696
    ASSERT_EQ(rig.server.request_count(), 9u);
    // The first two lie in the 3 × 3 block the ground has just fetched. Column 8286 lies outside
    // its columns 8282 to 8284, so it costs the tenth request.
    const TileKey centre{14, 8283, 5695}, corner{14, 8284, 5696}, further{14, 8286, 5695};
    ASSERT_TRUE(rig.frames_until({centre}, [&] { return rig.held(centre); }));
    ASSERT_TRUE(rig.frames_until({corner}, [&] { return rig.held(corner); }));  // drops the centre
    EXPECT_EQ(rig.server.request_count(), 9u) << "both from the ground's fetch";
    ASSERT_TRUE(rig.frames_until({further}, [&] { return rig.held(further); }));
    ASSERT_TRUE(rig.frames_until({centre}, [&] { return rig.held(centre); }));
    EXPECT_EQ(rig.server.request_count(), 10u);

    // A block around the map's new tile asks only the eight it lacks.
    const double lon = (8286.5 / 16384.0) * 360.0 - 180.0;
    ASSERT_TRUE(fetch_ground_imagery(ground, 48.0, lon, 14, GroundKind::Map, ""));
    EXPECT_EQ(rig.server.request_count(), 18u);
}

TEST(MapTiles, ExitIsPromptDuringATransfer) {
    auto rig = std::make_unique<TileRig>();
    rig->server.answer("/1/1/1.png", test::CannedAnswer::stall());
    const TileKey key{1, 1, 1};
    ASSERT_TRUE(rig->frames_until({key}, [&] { return rig->server.request_count() == 1; }));
    const auto start = std::chrono::steady_clock::now();
    // Destroys the source alone; the server stays up and keeps stalling, so the transfer cannot
    // end by a closed connection.
    rig->source.reset();
    // The limit is below the rig's 2000 ms timeout, so a destructor that merely waited for the
    // transfer to time out would be expected to miss it.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1500ms) << "the transfer is aborted, the thread joined";
}

}  // namespace
}  // namespace lum
