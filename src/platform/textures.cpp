/*
 * Makes textures through whichever backend is installed, and implements the in-memory backend that
 * keeps pixels instead of drawing them. A new texture takes a share of its backend, and its later
 * calls go there even if another one is installed since. The in-memory backend files its entries
 * by id, which replacing, row updates and releases then look up.
 */
#include "platform/textures.h"

#include <algorithm>

namespace lum::platform {

namespace {

// A static inside the function is built on first use, so the slot is ready even for a call made
// during static initialisation.
std::shared_ptr<TextureBackend>& backend_slot() {
    static std::shared_ptr<TextureBackend> slot;
    return slot;
}

}  // namespace

void set_texture_backend(std::shared_ptr<TextureBackend> backend) { backend_slot() = std::move(backend); }
const std::shared_ptr<TextureBackend>& texture_backend() { return backend_slot(); }

Texture Texture::create(std::string_view name, int width, int height, std::span<const std::uint8_t> rgba) {
    Texture t;
    const std::shared_ptr<TextureBackend>& b = backend_slot();
    if (!b || !texture_pixels_fit(width, height, rgba.size())) return t;
    const std::uint64_t id = b->create(name, width, height, rgba.data());
    if (id == 0) return t;
    t.backend_ = b;
    t.id_ = id;
    t.width_ = width;
    t.height_ = height;
    return t;
}

std::uint64_t CountingTextures::create(std::string_view name, int width, int height, const std::uint8_t* rgba) {
    // Ids start at 1 and are not reused, so a stale id cannot reach a newer texture.
    const std::uint64_t id = next_++;
    Entry& e = live_[id];
    e.name = std::string(name);
    e.width = width;
    e.height = height;
    e.rgba.assign(rgba, rgba + std::size_t(width) * std::size_t(height) * 4u);
    ++created_;
    return id;
}

bool CountingTextures::replace(std::uint64_t id, int width, int height, const std::uint8_t* rgba) {
    auto it = live_.find(id);
    if (it == live_.end()) return false;
    it->second.width = width;
    it->second.height = height;
    it->second.rgba.assign(rgba, rgba + std::size_t(width) * std::size_t(height) * 4u);
    ++replaced_;
    return true;
}

bool CountingTextures::update_rows(std::uint64_t id, int first_row, int rows, const std::uint8_t* rgba) {
    auto it = live_.find(id);
    if (it == live_.end()) return false;
    const std::size_t row_bytes = std::size_t(it->second.width) * 4u;
    // No range check here: the rows must already lie inside the texture. At width 4 a row is 16
    // bytes, so 3 rows from row 2 copy 48 bytes to offset 32.
    std::copy(rgba, rgba + row_bytes * std::size_t(rows), it->second.rgba.begin() + std::ptrdiff_t(row_bytes * std::size_t(first_row)));
    ++row_updates_;
    rows_updated_ += rows;
    return true;
}

void CountingTextures::release(std::uint64_t id) {
    if (live_.erase(id) == 0) {
        ++stray_;
        return;
    }
    ++released_;
}

const CountingTextures::Entry* CountingTextures::find(std::uint64_t id) const {
    auto it = live_.find(id);
    return it == live_.end() ? nullptr : &it->second;
}

// The map is ordered by id, so among equal names the oldest live texture is found. The pointer
// holds until that texture is released.
const CountingTextures::Entry* CountingTextures::find(std::string_view name) const {
    for (const auto& [id, e] : live_)
        if (e.name == name) return &e;
    return nullptr;
}

}  // namespace lum::platform
