#pragma once
// The tiles of the run, kept in memory for every user of a tile server: the GPS map's sources
// and the 3D view's ground ask for a tile once and take it from here while it is held. The
// answers are kept as the server sent them (a few tens of kilobytes each), by address, least
// recently used dropped past the byte budget; nothing is written to disk. Safe to use from the
// sources' threads and the ground jobs at once.

#include <cstddef>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

namespace lum {

class TileCache {
public:
    static constexpr std::size_t kDefaultBytes = std::size_t{48} << 20;
    explicit TileCache(std::size_t max_bytes = kDefaultBytes);

    // The body kept for the address, now the most recently used; nothing when none is held.
    std::optional<std::string> find(const std::string& url);
    // Keeps a tile that decoded. A body over an eighth of the budget is not kept.
    void keep(const std::string& url, std::string body);
    void clear();

    std::size_t held() const;
    std::size_t held_bytes() const;

private:
    struct Entry {
        std::string url;
        std::string body;
    };
    mutable std::mutex mutex_;
    std::size_t max_bytes_;
    std::size_t bytes_ = 0;
    std::list<Entry> lru_;  // front: most recently used
    std::unordered_map<std::string, std::list<Entry>::iterator> by_url_;
};

// The one cache of the program; a job still running at exit keeps it alive with its copy.
std::shared_ptr<TileCache> shared_tile_cache();

}  // namespace lum
