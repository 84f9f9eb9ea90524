/*
 * Pairs a recency list with an index of iterators into it; both change under one mutex, together
 * with the byte count.
 */
#include "map/tile_cache.h"

namespace lum {

TileCache::TileCache(std::size_t max_bytes) : max_bytes_(max_bytes) {}

std::optional<std::string> TileCache::find(const std::string& url) {
    std::lock_guard lock(mutex_);
    const auto it = by_url_.find(url);
    if (it == by_url_.end()) return std::nullopt;
    // Splicing moves the node without copying it, so the iterator held in the index stays valid.
    lru_.splice(lru_.begin(), lru_, it->second);
    return it->second->body;
}

void TileCache::keep(const std::string& url, std::string body) {
    // With the default budget of 48 MiB, bodies up to 6 MiB are kept.
    if (body.size() > max_bytes_ / 8) return;
    std::lock_guard lock(mutex_);
    if (const auto it = by_url_.find(url); it != by_url_.end()) {
        // The replaced body leaves the count first, or bytes_ would drift above what is held.
        bytes_ -= it->second->body.size();
        lru_.erase(it->second);
        by_url_.erase(it);
    }
    bytes_ += body.size();
    lru_.push_front(Entry{url, std::move(body)});
    by_url_[url] = lru_.begin();
    while (bytes_ > max_bytes_ && !lru_.empty()) {
        bytes_ -= lru_.back().body.size();
        // The index entry goes first: its key is read from the node that pop_back destroys.
        by_url_.erase(lru_.back().url);
        lru_.pop_back();
    }
}

void TileCache::clear() {
    std::lock_guard lock(mutex_);
    lru_.clear();
    by_url_.clear();
    bytes_ = 0;
}

std::size_t TileCache::held() const {
    std::lock_guard lock(mutex_);
    return lru_.size();
}

std::size_t TileCache::held_bytes() const {
    std::lock_guard lock(mutex_);
    return bytes_;
}

std::shared_ptr<TileCache> shared_tile_cache() {
    static const std::shared_ptr<TileCache> cache = std::make_shared<TileCache>();
    return cache;
}

}  // namespace lum
