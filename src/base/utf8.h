#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace lum {

// Appends one code point as UTF-8 (the caller passes a valid scalar value).
void append_utf8(std::string& out, std::uint32_t code_point);

// Shortens UTF-8 text to at most `max_bytes`, never inside a character; true when it was cut.
bool cut_utf8(std::string& text, std::size_t max_bytes);

// UTF-8 with each invalid sequence (maximal ill-formed subpart) replaced by U+FFFD, the way
// common decoders do: names and texts read from files in unknown encodings.
std::string utf8_lossy(std::string_view bytes);

// utf8_lossy over bytes that come in pieces, appended to `out` as they come: the result is that of
// the whole, whatever the cuts, and the input need not be held at once.
class Utf8LossyAppender {
public:
    explicit Utf8LossyAppender(std::string& out) : out_(out) {}
    void feed(std::string_view bytes);
    void finish();  // the bytes held back from the last piece

private:
    std::string& out_;
    std::string held_;  // the start of a sequence a piece ended in
};

}  // namespace lum
