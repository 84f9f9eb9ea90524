// Fuzzes the cvx reader. The first byte picks what the rest is:
//   even: a whole file, read as it is;
//   odd:  a metadata text and raw blobs separated by "\n--\n"; the harness lays them out as a
//         file with correct streams and lengths, so the mutations reach the metadata reader and
//         the blob checks instead of stopping at a zlib checksum.
// A file whose shared axis is a valid run of hundreds of millions of stamps is a real (huge)
// recording: such inputs are skipped so that the run measures faults, not allocation time.
// The file is also read from disk, as the program reads it, on a machine small enough that a
// stream over a megabyte is read in pieces: the same recording, or the same message.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

#include "base/memory_ceiling.h"
#include "base/text.h"
#include "model/cvx.h"
#include "model/cvx_encoding.h"
#include "model/cvx_meta.h"

namespace {

void put_u32(std::vector<std::uint8_t>& out, std::uint64_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

std::vector<std::uint8_t> as_bytes(std::string_view s) { return {s.begin(), s.end()}; }

std::vector<std::uint8_t> lay_out(std::string_view body) {
    std::vector<std::string_view> parts;
    constexpr std::string_view sep = "\n--\n";
    for (;;) {
        std::size_t at = body.find(sep);
        parts.push_back(body.substr(0, at));
        if (at == std::string_view::npos) break;
        body.remove_prefix(at + sep.size());
    }
    std::vector<std::uint8_t> out = as_bytes("CVX1");
    put_u32(out, 1);
    const auto meta = lum::zlib_compress(as_bytes(parts[0]), 1);
    put_u32(out, meta.size());
    put_u32(out, parts[0].size());
    out.insert(out.end(), meta.begin(), meta.end());
    put_u32(out, parts.size() - 1);
    for (std::size_t i = 1; i < parts.size(); ++i) {
        const auto z = lum::zlib_compress(as_bytes(parts[i]), 1);
        put_u32(out, z.size());
        put_u32(out, parts[i].size());
        out.insert(out.end(), z.begin(), z.end());
    }
    return out;
}

bool huge_shared_axis(std::string_view meta_text) {
    auto meta = lum::parse_meta_json(meta_text);
    return meta.ok() && meta->time.kind == lum::TimeEncKind::Segments &&
           lum::segments_length(meta->time.segments) > (1u << 24);
}

bool same_bits(const std::vector<double>& a, const std::vector<double>& b) {
    return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0);
}

// The file read from a file descriptor's path, as File > Open reads it.
void read_from_disk_too(const std::vector<std::uint8_t>& file, const lum::Result<lum::CvxContents>& held) {
    const int fd = ::memfd_create("fuzz.cvx", 0);
    if (fd < 0) return;
    if (::write(fd, file.data(), file.size()) == static_cast<ssize_t>(file.size())) {
        const lum::MemoryCeilingOverride small_machine(std::uint64_t{16} << 20);
        auto r = lum::read_cvx("/proc/self/fd/" + std::to_string(fd));
        if (r.ok() != held.ok()) {
            // The small machine may refuse what fits this one, never the other way round.
            if (r.ok() || r.error() != lum::not_enough_memory_to_open()) __builtin_trap();
        } else if (!r.ok()) {
            if (r.error() != held.error()) __builtin_trap();
        } else {
            const lum::Dataset& a = r->dataset;
            const lum::Dataset& b = held->dataset;
            if (!same_bits(a.time, b.time) || a.channels.size() != b.channels.size()) __builtin_trap();
            for (std::size_t i = 0; i < a.channels.size(); ++i) {
                if (!same_bits(a.channels[i].values, b.channels[i].values)) __builtin_trap();
                if (a.channels[i].time.has_value() != b.channels[i].time.has_value()) __builtin_trap();
                if (a.channels[i].time && !same_bits(*a.channels[i].time, *b.channels[i].time)) __builtin_trap();
            }
        }
    }
    ::close(fd);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    lum::set_current_lang((data[0] & 2) ? lum::Lang::En : lum::Lang::Fr);
    std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
    std::vector<std::uint8_t> file;
    if (data[0] & 1) {
        if (huge_shared_axis(rest.substr(0, rest.find("\n--\n")))) return 0;
        file = lay_out(rest);
    } else {
        file.assign(data + 1, data + size);
        // The metadata of a raw file can only be valid by way of a seed; check it the same way.
        if (file.size() >= 16) {
            auto text = lum::zlib_inflate_bounded(
                lum::Bytes(file).subspan(16, std::min<std::size_t>(file.size() - 16, lum::le_at<std::uint32_t>(file, 8).value())),
                lum::le_at<std::uint32_t>(file, 12).value());
            if (text.status == lum::InflateResult::Status::Ok &&
                huge_shared_axis({reinterpret_cast<const char*>(text.data.data()), text.data.size()}))
                return 0;
        }
    }
    auto r = lum::read_cvx_bytes(file, "fuzz.cvx");
    if (r.ok()) {
        // What was read keeps the model's rules.
        const lum::Dataset& ds = r->dataset;
        for (const auto& ch : ds.channels) {
            const std::size_t axis = ch.time ? ch.time->size() : ds.time.size();
            if (axis != ch.values.size()) __builtin_trap();
        }
    } else if (r.error().empty()) {
        __builtin_trap();
    }
    read_from_disk_too(file, r);
    return 0;
}
