/*
 * Supplies map tiles to a view redrawn each frame, with a worker thread that fetches and decodes
 * while the UI thread owns the textures. A key goes from wanted_ to queue_, is marked in
 * in_flight_ while the worker has it, and comes back through arrived_ to become a held texture or
 * a failure with a retry time. The queue, the in-flight set, the arrivals and the stop reason
 * cross threads under mutex_. The begin_frame, tile, end_frame order matters, since the first
 * clears wanted_ and the last turns it into the queue.
 */
#include "widgets/map_tiles.h"
#include "platform/frame_loop.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "base/text.h"
#include "base/threads.h"
#include "platform/http_client.h"

namespace lum {

namespace {
// Seconds after its retry time that a failed tile not asked for again is forgotten.
constexpr double kForgetFailureS = 60.0;
}  // namespace

MapTileSource::MapTileSource(TileProvider provider, TileFetchSettings settings, TileFetch fetch,
                             std::shared_ptr<TileCache> cache)
    : provider_(std::move(provider)), settings_(std::move(settings)), fetch_(std::move(fetch)), cache_(std::move(cache)) {
    start();
}

void MapTileSource::start() {
    // The second callback turns the loss of the thread into ordinary failed arrivals, so
    // begin_frame clears those keys from in_flight_. It takes mutex_, so start must not be called
    // with that lock held.
    thread_ = start_owned_thread("lum-map-tiles", kJobStack, [this] { run(); }, [this](const std::string& why) {
        {
            std::lock_guard lock(mutex_);
            stopped_ = why;
            // The tile it was fetching fails with it; the next frame takes that in.
            for (const TileKey& k : in_flight_) arrived_.push_back(Arrived{k, std::nullopt, why});
        }
        platform::wake_frame_loop();
    });
}

MapTileSource::~MapTileSource() {
    {
        std::lock_guard lock(mutex_);
        // Set under the lock so the worker cannot miss it between testing its condition and going
        // to sleep. The fetch receives the same flag as its cancel signal.
        stop_ = true;
        queue_.clear();
    }
    wake_.notify_all();
    // The worker uses the members, so it must have ended before they are destroyed.
    thread_.join();
}

void MapTileSource::run() {
    for (;;) {
        TileKey key;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [&] { return stop_ || !queue_.empty(); });
            if (stop_) return;
            key = queue_.back();  // the newest wanted first: what the user looks at now
            queue_.pop_back();
            // Marked under the same lock as the pop; otherwise end_frame could find the key in
            // neither place and queue it twice.
            in_flight_.insert(key);
        }
        Arrived a{key, std::nullopt, {}};
        // Without a fetch function the tile fails with an empty error and the cache is not
        // consulted.
        if (fetch_) {
            const std::string url = tile_url(provider_, key.z, key.x, key.y);
            std::optional<std::string> held = cache_ ? cache_->find(url) : std::nullopt;
            TileFetchOutcome got;
            if (held) {
                got.ok = true;
                got.body = std::move(*held);
            } else {
                // Runs without the lock, so a slow server does not hold up the UI thread.
                got = fetch_(url, stop_);
            }
            std::string why;
            if (!got.ok) {
                why = std::move(got.error);
            } else if (got.body.size() > settings_.max_body_bytes) {
                why = tr("tuile trop grande", "tile too large");
            } else {
                const auto* p = reinterpret_cast<const std::uint8_t*>(got.body.data());
                a.image = decode_tile(Bytes(p, got.body.size()));
                // Only a body that decoded is kept, so an error page never enters the cache.
                // Moving the text out of `held` leaves the optional engaged, so a tile that came
                // from the cache is not stored again.
                if (!a.image) why = tr("pas une tuile PNG ou JPEG de 256 × 256", "not a 256 × 256 PNG or JPEG tile");
                else if (cache_ && !held) cache_->keep(url, std::move(got.body));
            }
            if (!a.image) a.error = fmt::format("{} — {}", why, platform::url_host(url));
        }
        {
            std::lock_guard lock(mutex_);
            if (stop_) return;
            arrived_.push_back(std::move(a));
        }
        platform::wake_frame_loop();
    }
}

void MapTileSource::touch(const TileKey& key) {
    auto it = held_.find(key);
    if (it == held_.end()) return;
    // splice moves the node itself, so the iterator stored in held_ stays valid.
    lru_.splice(lru_.begin(), lru_, it->second.at);
}

void MapTileSource::begin_frame(double now) {
    std::vector<Arrived> got;
    {
        std::lock_guard lock(mutex_);
        // Swapping keeps the lock short; textures are created after it is released.
        got.swap(arrived_);
        // Keys leave in_flight_ here, not when the worker finishes, so a tile whose answer is
        // still waiting is not requested again.
        for (const Arrived& a : got) in_flight_.erase(a.key);
    }
    for (Arrived& a : got) {
        if (!a.image) {
            // With a 30 s delay, a failure taken in at 100 may be asked again from 130 and, if
            // nobody asks, is forgotten after 190.
            failed_until_[a.key] = now + settings_.retry_after_s;
            if (!a.error.empty()) failures_.latest = std::move(a.error);
            continue;
        }
        failed_until_.erase(a.key);
        if (failed_until_.empty()) failures_.latest.clear();
        // A second arrival of a held tile is dropped; another list entry would break the
        // one-to-one match of lru_ and held_.
        if (held_.count(a.key)) continue;
        lru_.push_front(a.key);
        held_[a.key] = Held{platform::Texture::create("map_tile", int(kTilePixels), int(kTilePixels), a.image->rgba),
                            lru_.begin()};
    }
    // Trimming follows the uploads, so a burst may briefly exceed the limit. At least one tile is
    // kept even when the limit is 0.
    while (lru_.size() > std::max<std::size_t>(settings_.max_tiles, 1)) {
        const TileKey old = lru_.back();
        lru_.pop_back();
        auto it = held_.find(old);
        if (it != held_.end()) held_.erase(it);  // its texture with it
    }
    // A failed tile that was not asked again long after its retry time has left the view.
    for (auto it = failed_until_.begin(); it != failed_until_.end();)
        it = now > it->second + kForgetFailureS ? failed_until_.erase(it) : std::next(it);
    failures_.failing = failed_until_.size();
    if (failed_until_.empty()) failures_.latest.clear();
    wanted_.clear();
}

void MapTileSource::request(const TileKey& key) {
    // Repeated requests in a frame count once and keep their first place, which sets the fetch
    // order.
    if (std::find(wanted_.begin(), wanted_.end(), key) == wanted_.end()) wanted_.push_back(key);
}

std::optional<MapTileSource::Drawn> MapTileSource::tile(TileKey key, double now) {
    if (key.z < 0 || key.z > provider_.max_zoom) return std::nullopt;
    // Zoom z has 2^z tiles per axis: at zoom 3, x and y run from 0 to 7.
    const std::int64_t n = std::int64_t{1} << key.z;
    if (key.x < 0 || key.x >= n || key.y < 0 || key.y >= n) return std::nullopt;
    if (auto it = held_.find(key); it != held_.end()) {
        touch(key);
        return Drawn{it->second.texture.id(), {0, 0, 1, 1}, key};
    }
    auto f = failed_until_.find(key);
    if (f == failed_until_.end() || now >= f->second) request(key);
    // The nearest coarser tile held stands in, its part over this one stretched.
    for (int up = 1; up <= key.z; ++up) {
        // Each step up halves the coordinates. For zoom 5, x 13, y 6 and `up` 2, the parent is
        // zoom 3, x 3, y 1; the span is 0.25 and the part drawn runs from (0.25, 0.5) to (0.5,
        // 0.75).
        const TileKey parent{key.z - up, key.x >> up, key.y >> up};
        auto it = held_.find(parent);
        if (it == held_.end()) continue;
        touch(parent);
        const float span = 1.0f / float(std::int64_t{1} << up);
        const float u0 = float(key.x - (parent.x << up)) * span, v0 = float(key.y - (parent.y << up)) * span;
        return Drawn{it->second.texture.id(), {u0, v0, u0 + span, v0 + span}, parent};
    }
    return std::nullopt;
}

void MapTileSource::end_frame() {
    std::string stopped;
    {
        std::lock_guard lock(mutex_);
        stopped = stopped_;
    }
    if (!stopped.empty() && !wanted_.empty()) {
        // No thread fetches: one more try, at most once per retry delay of the tiles it failed.
        thread_.join();
        {
            std::lock_guard lock(mutex_);
            stopped_.clear();
        }
        // The old reason is cleared first because a failing start may set a new one. Reading it
        // again below tells whether this try failed at once.
        start();
        std::lock_guard lock(mutex_);
        stopped = stopped_;
    }
    {
        std::lock_guard lock(mutex_);
        // Only what this frame still shows stays asked for: a pan drops the rest.
        queue_.clear();
        // The worker pops from the back, so walking backwards puts the first tile asked for there:
        // A, B, C is queued as C, B, A and A is fetched first. If the thread is still stopped, the
        // tiles become failures, and their retry time limits further restarts.
        for (auto it = wanted_.rbegin(); it != wanted_.rend(); ++it) {
            if (!stopped.empty()) arrived_.push_back(Arrived{*it, std::nullopt, stopped});
            else if (!in_flight_.count(*it)) queue_.push_back(*it);
        }
    }
    wake_.notify_one();
}

bool MapTileSource::busy() const {
    std::lock_guard lock(mutex_);
    // An answer not yet taken in by begin_frame still counts as busy.
    return !queue_.empty() || !in_flight_.empty();
}

std::string tile_failure_text(const TileFailures& f) {
    // Failures without a message, as when there is no fetch function, show no text.
    if (f.failing == 0 || f.latest.empty()) return {};
    return trf("Tuiles : {} · {} en échec", "Tiles: {} · {} failing", f.latest,
               f.failing == 1 ? tr("1 tuile", "1 tile") : trf("{} tuiles", "{} tiles", f.failing));
}

}  // namespace lum
