#pragma once
// One bounds-checked cursor over a byte span for every binary reader. Every read is checked
// against the end; offsets are 64-bit so that a crafted size cannot wrap around.

#include <bit>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <type_traits>

namespace lum {

using Bytes = std::span<const std::uint8_t>;

namespace detail {
template <class T>
T load_le(const std::uint8_t* p) {
    using U = std::conditional_t<sizeof(T) == 1, std::uint8_t,
              std::conditional_t<sizeof(T) == 2, std::uint16_t,
              std::conditional_t<sizeof(T) == 4, std::uint32_t, std::uint64_t>>>;
    U u = 0;
    for (std::size_t i = 0; i < sizeof(T); ++i) u |= static_cast<U>(static_cast<U>(p[i]) << (8 * i));
    return std::bit_cast<T>(u);
}
template <class T>
T load_be(const std::uint8_t* p) {
    using U = std::conditional_t<sizeof(T) == 1, std::uint8_t,
              std::conditional_t<sizeof(T) == 2, std::uint16_t,
              std::conditional_t<sizeof(T) == 4, std::uint32_t, std::uint64_t>>>;
    U u = 0;
    for (std::size_t i = 0; i < sizeof(T); ++i) u = static_cast<U>((u << 8) | p[i]);
    return std::bit_cast<T>(u);
}
}  // namespace detail

// A little-endian number of a sample array: one plain load where the machine is little-endian,
// which also vectorises where the byte-by-byte form does not.
template <class T>
T sample_le(const std::uint8_t* p) {
    if constexpr (std::endian::native == std::endian::little) {
        T v;
        std::memcpy(&v, p, sizeof v);
        return v;
    } else {
        return detail::load_le<T>(p);
    }
}

// True when [offset, offset + len) lies inside a buffer of `size` bytes, without overflow.
inline bool in_bounds(std::uint64_t size, std::uint64_t offset, std::uint64_t len) {
    return offset <= size && len <= size - offset;
}

// Reads at an absolute offset; nullopt when the value does not fit inside the span.
template <class T>
std::optional<T> le_at(Bytes data, std::uint64_t offset) {
    if (!in_bounds(data.size(), offset, sizeof(T))) return std::nullopt;
    return detail::load_le<T>(data.data() + offset);
}
template <class T>
std::optional<T> be_at(Bytes data, std::uint64_t offset) {
    if (!in_bounds(data.size(), offset, sizeof(T))) return std::nullopt;
    return detail::load_be<T>(data.data() + offset);
}

class ByteCursor {
public:
    explicit ByteCursor(Bytes data, std::uint64_t pos = 0) : data_(data), pos_(pos) {}

    std::uint64_t size() const { return data_.size(); }
    std::uint64_t pos() const { return pos_; }
    std::uint64_t remaining() const { return pos_ >= data_.size() ? 0 : data_.size() - pos_; }
    bool has(std::uint64_t n) const { return in_bounds(data_.size(), pos_, n); }
    bool at_end() const { return pos_ >= data_.size(); }
    Bytes data() const { return data_; }

    bool seek(std::uint64_t pos) {
        if (pos > data_.size()) return false;
        pos_ = pos;
        return true;
    }
    bool skip(std::uint64_t n) {
        if (!has(n)) return false;
        pos_ += n;
        return true;
    }

    template <class T>
    std::optional<T> le() {
        auto v = le_at<T>(data_, pos_);
        if (v) pos_ += sizeof(T);
        return v;
    }
    template <class T>
    std::optional<T> be() {
        auto v = be_at<T>(data_, pos_);
        if (v) pos_ += sizeof(T);
        return v;
    }
    std::optional<Bytes> bytes(std::uint64_t n) {
        if (!has(n)) return std::nullopt;
        Bytes out = data_.subspan(static_cast<std::size_t>(pos_), static_cast<std::size_t>(n));
        pos_ += n;
        return out;
    }
    // Reads n bytes as text (no decoding).
    std::optional<std::string> text(std::uint64_t n) {
        auto b = bytes(n);
        if (!b) return std::nullopt;
        return std::string(reinterpret_cast<const char*>(b->data()), b->size());
    }

private:
    Bytes data_;
    std::uint64_t pos_;
};

}  // namespace lum
