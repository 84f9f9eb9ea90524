#include "gnss/gunzip.h"

#include <zlib.h>

#include <algorithm>
#include <string>

namespace lum {

std::uint64_t gunzip_output_limit(std::uint64_t input_size) {
    constexpr std::uint64_t kMiB = 1u << 20;
    constexpr std::uint64_t kGiB = 1u << 30;
    if (input_size > kGiB) return kGiB;
    return std::min<std::uint64_t>(1032 * input_size + kMiB, kGiB);
}

Result<std::vector<std::uint8_t>> gunzip_bytes(std::span<const std::uint8_t> gz) {
    return gunzip_bytes_bounded(gz, gunzip_output_limit(gz.size()));
}

Result<std::vector<std::uint8_t>> gunzip_bytes_bounded(std::span<const std::uint8_t> gz, std::uint64_t limit) {
    std::vector<std::uint8_t> out;
    out.resize(static_cast<std::size_t>(std::min<std::uint64_t>(std::max<std::uint64_t>(4 * static_cast<std::uint64_t>(gz.size()), 4096), limit)));

    z_stream s{};
    // 16 + window bits: a gzip header and trailer, nothing else.
    if (inflateInit2(&s, 16 + MAX_WBITS) != Z_OK) return fail("gzip : cannot start the decompressor");
    std::size_t produced = 0;
    std::size_t consumed = 0;
    int ret = Z_OK;
    for (;;) {
        if (produced == out.size()) {
            if (out.size() >= limit) {
                // Full at the bound: only a stream that ends right here is acceptable.
                std::uint8_t probe = 0;
                s.next_out = &probe;
                s.avail_out = 1;
                s.next_in = const_cast<Bytef*>(gz.data() + consumed);
                s.avail_in = static_cast<uInt>(std::min<std::size_t>(gz.size() - consumed, 1u << 30));
                ret = inflate(&s, Z_NO_FLUSH);
                consumed += static_cast<std::size_t>(s.next_in - (gz.data() + consumed));
                if (ret == Z_STREAM_END && s.avail_out == 1) break;
                inflateEnd(&s);
                if (s.avail_out == 0) return fail("gzip : output over the limit");
                if (ret == Z_OK || ret == Z_BUF_ERROR) return fail("gzip : unexpected end of file");
                return fail(std::string("gzip : ") + (s.msg ? s.msg : zError(ret)));
            }
            out.resize(static_cast<std::size_t>(std::min<std::uint64_t>(2 * static_cast<std::uint64_t>(out.size()), limit)));
        }
        s.next_in = const_cast<Bytef*>(gz.data() + consumed);
        s.avail_in = static_cast<uInt>(std::min<std::size_t>(gz.size() - consumed, 1u << 30));
        s.next_out = out.data() + produced;
        s.avail_out = static_cast<uInt>(std::min<std::size_t>(out.size() - produced, 1u << 30));
        const Bytef* in_before = s.next_in;
        const Bytef* out_before = s.next_out;
        ret = inflate(&s, Z_NO_FLUSH);
        consumed += static_cast<std::size_t>(s.next_in - in_before);
        produced += static_cast<std::size_t>(s.next_out - out_before);
        if (ret == Z_STREAM_END) break;
        if (ret == Z_OK) continue;
        if (ret == Z_BUF_ERROR && s.avail_out == 0) continue;
        inflateEnd(&s);
        if (ret == Z_BUF_ERROR) return fail("gzip : unexpected end of file");
        return fail(std::string("gzip : ") + (s.msg ? s.msg : zError(ret)));
    }
    inflateEnd(&s);
    out.resize(produced);
    return out;
}

}  // namespace lum
