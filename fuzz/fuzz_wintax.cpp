// WinTAX run archives from outside, and the same bytes taken as one segment archive.
// An input that begins with "WTX\n" is laid out by the harness instead: members separated by
// "\n==\n", each its name on the first line and its bytes after; a member whose name ends in
// ".ztx" is itself members separated by "\n--\n". Every archive is written stored with true
// checksums, so the mutations reach the run header, the channel table and the samples instead
// of stopping at a checksum; the first .ztx member is also read as the segment archive.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <libdeflate.h>

#include "importers/wintax.h"

namespace {

void put16(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int i = 0; i < 2; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
void put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

std::vector<std::string_view> split(std::string_view s, std::string_view sep) {
    std::vector<std::string_view> parts;
    for (;;) {
        const std::size_t at = s.find(sep);
        parts.push_back(s.substr(0, at));
        if (at == std::string_view::npos) return parts;
        s.remove_prefix(at + sep.size());
    }
}

struct Member {
    std::string name;
    std::vector<std::uint8_t> data;
};

Member member(std::string_view part) {
    const std::size_t eol = part.find('\n');
    const std::string_view body = eol == std::string_view::npos ? std::string_view() : part.substr(eol + 1);
    return {std::string(part.substr(0, eol)), {body.begin(), body.end()}};
}

// A stored zip of the members, with true checksums and sizes.
std::vector<std::uint8_t> stored_zip(const std::vector<Member>& members) {
    std::vector<std::uint8_t> out, dir;
    for (const Member& m : members) {
        const std::uint32_t crc = libdeflate_crc32(0, m.data.data(), m.data.size());
        const auto offset = static_cast<std::uint32_t>(out.size());
        const auto size = static_cast<std::uint32_t>(m.data.size());
        const auto name_size = static_cast<std::uint32_t>(m.name.size());
        put32(out, 0x04034b50);
        for (std::uint32_t v : {20u, 0u, 0u, 0u, 0u}) put16(out, v);
        put32(out, crc);
        put32(out, size);
        put32(out, size);
        put16(out, name_size);
        put16(out, 0);
        out.insert(out.end(), m.name.begin(), m.name.end());
        out.insert(out.end(), m.data.begin(), m.data.end());
        put32(dir, 0x02014b50);
        for (std::uint32_t v : {20u, 20u, 0u, 0u, 0u, 0u}) put16(dir, v);
        put32(dir, crc);
        put32(dir, size);
        put32(dir, size);
        for (std::uint32_t v : {name_size, 0u, 0u, 0u, 0u}) put16(dir, v);
        put32(dir, 0);
        put32(dir, offset);
        dir.insert(dir.end(), m.name.begin(), m.name.end());
    }
    const auto dir_offset = static_cast<std::uint32_t>(out.size());
    const auto dir_size = static_cast<std::uint32_t>(dir.size());
    out.insert(out.end(), dir.begin(), dir.end());
    put32(out, 0x06054b50);
    for (std::uint32_t v : {0u, 0u, static_cast<std::uint32_t>(members.size()), static_cast<std::uint32_t>(members.size())})
        put16(out, v);
    put32(out, dir_size);
    put32(out, dir_offset);
    put16(out, 0);
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<std::uint8_t> bytes(data, data + size);
    std::vector<std::uint8_t> segment_bytes;
    constexpr std::string_view kLaidOut = "WTX\n";
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (text.starts_with(kLaidOut)) {
        std::vector<Member> members;
        for (std::string_view part : split(text.substr(kLaidOut.size()), "\n==\n")) {
            Member m = member(part);
            if (m.name.ends_with(".ztx")) {
                std::vector<Member> inner;
                const std::string_view body(reinterpret_cast<const char*>(m.data.data()), m.data.size());
                for (std::string_view p : split(body, "\n--\n")) inner.push_back(member(p));
                m.data = stored_zip(inner);
                if (segment_bytes.empty()) segment_bytes = m.data;
            }
            members.push_back(std::move(m));
        }
        bytes = stored_zip(members);
    }
    if (segment_bytes.empty()) segment_bytes = bytes;
    auto run = lum::read_wintax_zip_run(bytes, "fuzz.zip");
    (void)run;
    lum::WintaxSegment seg;
    seg.folder = "cableData.ztx";
    seg.crono_time = 10.0;
    seg.abs_free_count_start = 0;
    seg.abs_free_count_end = 200;
    seg.present = true;
    lum::WintaxAssembly assembly;
    auto table = lum::read_wintax_channel_table(lum::Bytes(segment_bytes), seg, 0.0, assembly);
    (void)table;
    return 0;
}
