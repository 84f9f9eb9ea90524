#pragma once
// GPU textures made from RGBA pixels (four bytes a pixel, rows top to bottom, no padding), sampled
// linearly, clamped to the edge, no mipmaps. The window runner installs the OpenGL 3.3 backend;
// the headless harness installs `CountingTextures`, which keeps the pixels so tests can read back
// what was uploaded. UI thread only.
//
// A `Texture` owns one texture and releases it when it is reset, assigned over or destroyed, so a
// cache entry holding one releases it with the entry. It includes no toolkit header: records of
// the core library may hold one. A texture that outlives its backend (the GL context closed
// first) releases nothing.
//
// Use:
//   platform::Texture t = platform::Texture::create("xy_raster_7_0", w, h, pixels);
//   if (t) painter.draw(paint_image({x0, y0}, {x1, y1}, t.id()));
//   if (!t.replace(w2, h2, more_pixels)) ...;  // same id; the size may change
//   t.update_rows(y0, rows, strip);            // rows y0 … y0 + rows − 1 only, in place
//   t.reset();                                 // released now

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace lum::platform {

// The longest side accepted, whatever the backend could hold.
inline constexpr int kMaxTextureSide = 8192;

// True when `bytes` is exactly the RGBA pixels of a width × height image of sides 1 … kMaxTextureSide.
inline bool texture_pixels_fit(int width, int height, std::size_t bytes) {
    if (width <= 0 || height <= 0 || width > kMaxTextureSide || height > kMaxTextureSide) return false;
    return bytes == std::size_t(width) * std::size_t(height) * 4u;
}

// What a backend does; ids are never 0. The pixels are checked before they reach it.
class TextureBackend {
public:
    virtual ~TextureBackend() = default;
    // A new texture, or 0 when the backend cannot make it.
    virtual std::uint64_t create(std::string_view name, int width, int height, const std::uint8_t* rgba) = 0;
    // New pixels (and size) for a live texture; false when it cannot.
    virtual bool replace(std::uint64_t id, int width, int height, const std::uint8_t* rgba) = 0;
    // New pixels for `rows` whole rows from `first_row` of a live texture, whose size stays; the
    // range is checked before it reaches the backend. False when it cannot.
    virtual bool update_rows(std::uint64_t id, int first_row, int rows, const std::uint8_t* rgba) = 0;
    virtual void release(std::uint64_t id) = 0;
};

// The backend new textures are made by; none gives empty textures (drawing code then falls back
// to drawing shapes). Textures keep the backend that made them alive.
void set_texture_backend(std::shared_ptr<TextureBackend> backend);
const std::shared_ptr<TextureBackend>& texture_backend();

class Texture {
public:
    Texture() = default;
    ~Texture() { reset(); }
    Texture(Texture&& o) noexcept
        : backend_(std::move(o.backend_)), id_(std::exchange(o.id_, 0)), width_(o.width_), height_(o.height_) {}
    Texture& operator=(Texture&& o) noexcept {
        if (this != &o) {
            reset();
            backend_ = std::move(o.backend_);
            id_ = std::exchange(o.id_, 0);
            width_ = o.width_;
            height_ = o.height_;
        }
        return *this;
    }
    Texture(const Texture&) = delete;
    Texture& operator=(const Texture&) = delete;

    // An empty texture when there is no backend, the pixels do not fit the size, or the backend fails.
    static Texture create(std::string_view name, int width, int height, std::span<const std::uint8_t> rgba);

    // New pixels for this texture, keeping its id. False (and the texture unchanged) when it is
    // empty, the pixels do not fit the size, or the backend fails.
    bool replace(int width, int height, std::span<const std::uint8_t> rgba) {
        if (id_ == 0 || !texture_pixels_fit(width, height, rgba.size())) return false;
        if (!backend_->replace(id_, width, height, rgba.data())) return false;
        width_ = width;
        height_ = height;
        return true;
    }
    // New pixels for rows first_row … first_row + rows − 1, the others and the size kept: what a
    // large image rewritten strip by strip uploads without a buffer of its whole size. False (and
    // the texture unchanged) when it is empty, the rows are not inside it, the pixels are not
    // exactly those rows, or the backend fails.
    bool update_rows(int first_row, int rows, std::span<const std::uint8_t> rgba) {
        if (id_ == 0 || first_row < 0 || rows <= 0 || rows > height_ - first_row) return false;
        if (rgba.size() != std::size_t(width_) * std::size_t(rows) * 4u) return false;
        return backend_->update_rows(id_, first_row, rows, rgba.data());
    }
    void reset() {
        if (id_ != 0 && backend_) backend_->release(id_);
        id_ = 0;
        width_ = height_ = 0;
        backend_.reset();
    }

    std::uint64_t id() const { return id_; }
    int width() const { return width_; }
    int height() const { return height_; }
    explicit operator bool() const { return id_ != 0; }

private:
    std::shared_ptr<TextureBackend> backend_;
    std::uint64_t id_ = 0;
    int width_ = 0, height_ = 0;
};

// The headless backend: counts what is asked of it and keeps each live texture's pixels.
class CountingTextures final : public TextureBackend {
public:
    struct Entry {
        std::string name;
        int width = 0, height = 0;
        std::vector<std::uint8_t> rgba;
    };
    std::uint64_t create(std::string_view name, int width, int height, const std::uint8_t* rgba) override;
    bool replace(std::uint64_t id, int width, int height, const std::uint8_t* rgba) override;
    bool update_rows(std::uint64_t id, int first_row, int rows, const std::uint8_t* rgba) override;
    void release(std::uint64_t id) override;

    int created() const { return created_; }
    int replaced() const { return replaced_; }
    int row_updates() const { return row_updates_; }
    // Rows written by row updates, all textures together.
    long long rows_updated() const { return rows_updated_; }
    int released() const { return released_; }
    std::size_t live() const { return live_.size(); }
    // The live texture with this id, or null.
    const Entry* find(std::uint64_t id) const;
    // The first live texture with this name, or null.
    const Entry* find(std::string_view name) const;
    // Releases of ids that were not live (a double release is a fault of the caller).
    int stray_releases() const { return stray_; }

private:
    std::map<std::uint64_t, Entry> live_;
    std::uint64_t next_ = 1;
    int created_ = 0, replaced_ = 0, released_ = 0, stray_ = 0, row_updates_ = 0;
    long long rows_updated_ = 0;
};

// The OpenGL 3.3 backend; needs the program's current context. `shutdown` is called before the
// context goes away: textures released after it release nothing.
class GlTextures final : public TextureBackend {
public:
    std::uint64_t create(std::string_view name, int width, int height, const std::uint8_t* rgba) override;
    bool replace(std::uint64_t id, int width, int height, const std::uint8_t* rgba) override;
    bool update_rows(std::uint64_t id, int first_row, int rows, const std::uint8_t* rgba) override;
    void release(std::uint64_t id) override;
    void shutdown() { open_ = false; }

private:
    // Rows first_row … first_row + rows − 1 of a texture `width` wide in place, or (without
    // `in_place`) the whole texture allocated anew at width × rows.
    bool upload(std::uint64_t id, int width, int first_row, int rows, const std::uint8_t* rgba, bool in_place);
    bool open_ = true;
    int max_side_ = 0;
    std::map<std::uint64_t, std::pair<int, int>> sizes_;
};

}  // namespace lum::platform
