#pragma once
// A raster tile source of the map widget: tiles fetched on a thread of its own (one request at
// a time, the newest wanted first; from the run's tile cache when it holds them), decoded there,
// held in memory only (least recently drawn dropped) and uploaded as textures on the UI thread
// through the texture layer (OpenGL in the program, the counting fake in the headless harness).
//
// Use, on the UI thread, each frame:
//   src.begin_frame(now);                      // takes arrived tiles, uploads them
//   if (auto t = src.tile(key, now)) draw(t->texture, t->uv);   // asks for the tile when missing
//   src.end_frame();                           // requests that left the view are dropped
// Dropping the source aborts the transfer under way and joins the thread.

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "base/threads.h"
#include "map/tile_cache.h"
#include "map/tile_image.h"
#include "map/tile_settings.h"
#include "map/web_mercator.h"
#include "platform/textures.h"

namespace lum {

struct TileFetchOutcome {
    bool ok = false;
    std::string body;
    std::string error;  // short, in the current language; the source adds the host
};

// The tiles that fail, for the map to say so.
struct TileFailures {
    std::string latest;       // "HTTP 404 — 127.0.0.1"; empty once a tile arrived after it
    std::size_t failing = 0;  // tiles whose last fetch failed
};
// "Tiles: HTTP 404 — 127.0.0.1 · 3 failing tiles", or empty when nothing fails.
std::string tile_failure_text(const TileFailures& failures);
// One blocking fetch; returns early once `cancel` is set.
using TileFetch = std::function<TileFetchOutcome(const std::string& url, const std::atomic<bool>& cancel)>;

// The blocking HTTP client with the settings' timeouts, low-speed abort, body cap and User-Agent.
TileFetch http_tile_fetch(const TileFetchSettings& settings);

class MapTileSource {
public:
    // With a cache, a tile it holds is taken from it instead of the server, and every tile that
    // arrives and decodes is kept there for the other users.
    MapTileSource(TileProvider provider, TileFetchSettings settings, TileFetch fetch,
                  std::shared_ptr<TileCache> cache = {});
    ~MapTileSource();
    MapTileSource(const MapTileSource&) = delete;
    MapTileSource& operator=(const MapTileSource&) = delete;

    const TileProvider& provider() const { return provider_; }

    struct Drawn {
        std::uint64_t texture = 0;
        std::array<float, 4> uv{0, 0, 1, 1};  // u0, v0, u1, v1 of the texture to draw
        TileKey from;                          // the tile drawn: the one asked for or a coarser one
    };

    void begin_frame(double now);
    // The tile when held, else the nearest coarser held tile's part that covers it (or nothing);
    // a missing tile is asked for unless it failed less than the retry delay ago.
    std::optional<Drawn> tile(TileKey key, double now);
    void end_frame();

    // Observation, UI thread.
    std::size_t held() const { return lru_.size(); }
    bool holds(const TileKey& key) const { return held_.count(key) != 0; }
    std::size_t held_bytes() const { return lru_.size() * std::size_t(kTilePixels) * kTilePixels * 4; }
    bool busy() const;  // requests queued or under way
    // As of the last begin_frame: every failure that arrived is folded in, none is kept.
    const TileFailures& failures() const { return failures_; }

private:
    struct Arrived {
        TileKey key;
        std::optional<TileImage> image;
        std::string error;
    };
    struct Held {
        platform::Texture texture;
        std::list<TileKey>::iterator at;
    };
    struct KeyLess {
        bool operator()(const TileKey& a, const TileKey& b) const {
            return std::tie(a.z, a.x, a.y) < std::tie(b.z, b.x, b.y);
        }
    };
    void start();
    void run();
    void touch(const TileKey& key);
    void request(const TileKey& key);

    TileProvider provider_;
    TileFetchSettings settings_;
    TileFetch fetch_;
    std::shared_ptr<TileCache> cache_;

    // UI thread only.
    std::map<TileKey, Held, KeyLess> held_;
    std::list<TileKey> lru_;  // front: most recently drawn
    std::map<TileKey, double, KeyLess> failed_until_;
    std::vector<TileKey> wanted_;  // asked for this frame, in order
    TileFailures failures_;

    // Shared with the thread.
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<TileKey> queue_;
    std::set<TileKey, KeyLess> in_flight_;  // from the thread taking it until a frame takes its answer in
    std::vector<Arrived> arrived_;
    std::atomic<bool> stop_{false};
    std::string stopped_;  // why the thread could not start or ended; the wanted tiles fail with it
    OwnedThread thread_;
};

}  // namespace lum
