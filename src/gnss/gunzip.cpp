#include "gnss/gunzip.h"

#include <algorithm>

#include "base/inflate.h"
#include "base/text.h"

namespace lum {

std::uint64_t gunzip_output_limit(std::uint64_t input_size) {
    return std::min(deflate_expansion_bound(input_size), kInflateCeiling);
}

Result<std::vector<std::uint8_t>> gunzip_bytes(std::span<const std::uint8_t> gz) {
    return gunzip_bytes_bounded(gz, gunzip_output_limit(gz.size()));
}

Result<std::vector<std::uint8_t>> gunzip_bytes_bounded(std::span<const std::uint8_t> gz, std::uint64_t limit) {
    Inflated got = inflate_bounded(gz, DeflateWrap::Gzip, std::min(limit, kInflateCeiling));
    switch (got.status.kind) {
        case InflateStatus::Kind::Ok: return std::move(got.data);
        case InflateStatus::Kind::OverLimit:
            return fail(tr("gzip : sortie au-delà de la limite", "gzip: output over the limit"));
        case InflateStatus::Kind::Failed: break;
    }
    return fail(trf("gzip : {}", "gzip: {}", got.status.error));
}

}  // namespace lum
