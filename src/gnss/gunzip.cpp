/*
 * Inflates gzip data held in memory, either to bytes or directly to UTF-8 text. gunzip_bytes and
 * gunzip_text derive their bound from the input size, while gunzip_bytes_bounded takes one from
 * the caller and lowers it to kInflateCeiling if need be. A failed status becomes a message
 * through gunzip_failure.
 */
#include "gnss/gunzip.h"

#include <algorithm>

#include "base/inflate.h"
#include "base/text.h"
#include "base/utf8.h"

namespace lum {

std::uint64_t gunzip_output_limit(std::uint64_t input_size) {
    return std::min(deflate_expansion_bound(input_size), kInflateCeiling);
}

Result<std::vector<std::uint8_t>> gunzip_bytes(std::span<const std::uint8_t> gz) {
    return gunzip_bytes_bounded(gz, gunzip_output_limit(gz.size()));
}

namespace {

Error gunzip_failure(const InflateStatus& status) {
    if (status.kind == InflateStatus::Kind::OverLimit) return fail(tr("gzip : sortie au-delà de la limite", "gzip: output over the limit"));
    return fail(trf("gzip : {}", "gzip: {}", status.error));
}

}  // namespace

Result<std::vector<std::uint8_t>> gunzip_bytes_bounded(std::span<const std::uint8_t> gz, std::uint64_t limit) {
    Inflated got = inflate_bounded(gz, DeflateWrap::Gzip, std::min(limit, kInflateCeiling));
    if (!got.status.ok()) return gunzip_failure(got.status);
    return std::move(got.data);
}

Result<std::string> gunzip_text(std::span<const std::uint8_t> gz) {
    const std::uint64_t limit = gunzip_output_limit(gz.size());
    std::string text;
    Utf8LossyAppender lossy(text);
    bool over = false;
    InflateStatus st = inflate_streamed(gz, DeflateWrap::Gzip, limit, [&](std::span<const std::uint8_t> piece) {
        // Once the text has passed the limit, further pieces are ignored so that it stops growing.
        if (over) return;
        lossy.feed(std::string_view(reinterpret_cast<const char*>(piece.data()), piece.size()));
        // Replacements can make the text longer than the bytes.
        over = text.size() > limit;
    });
    if (!st.ok()) return gunzip_failure(st);
    lossy.finish();
    // The size is tested again because finish() runs after the last check in the callback. The
    // status was ok until here, so its kind is set to get the same message as an overlong
    // inflation.
    if (over || text.size() > limit) {
        st.kind = InflateStatus::Kind::OverLimit;
        return gunzip_failure(st);
    }
    return text;
}

}  // namespace lum
