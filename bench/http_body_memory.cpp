// What a download costs in memory when its body never ends: the loopback server sends for ever
// and the client stops at the cap. The resident peak of the process over the transfer, against
// the same bytes appended to a plain string as the client kept them before (each outgrown block
// kept by the program's allocator for reuse). Goal: an archive's 256 MiB cap under 400 MB in
// all, a catalogue's 16 MiB cap a few tens of MB; the body's room at most its cap.
//
//   bench_http_body_memory
#include <cstdio>
#include <string>

#include "base/huge_pages.h"
#include "platform/http_client.h"
#include "process_memory.h"
#include "support/loopback_server.h"

namespace {

using lum::test::CannedAnswer;

struct Peak {
    double mb = 0;
    std::size_t room = 0;
    std::string error;
};

Peak endless_through_client(const lum::test::LoopbackServer& server, const char* path, std::size_t cap, bool caster) {
    lum::drop_kept_large_blocks();
    lum::bench::reset_peak_kb();
    lum::platform::HttpRequest req;
    req.url = server.url(path);
    req.max_body_bytes = cap;
    req.allow_http09 = caster;
    req.timeout_ms = 120'000;
    const auto r = lum::platform::http_get(req);
    const long peak = lum::bench::status_kb("VmHWM");
    return {double(peak) / 1024.0, r.body_room, r.answered ? "answered" : r.error};
}

// The bytes of the cap appended 16 KiB at a time to a string, as the client did before.
double doubling_string(std::size_t cap) {
    lum::drop_kept_large_blocks();
    lum::bench::reset_peak_kb();
    const std::string piece(16 << 10, 'x');
    {
        std::string body;
        while (body.size() + piece.size() <= cap) body.append(piece);
    }
    return double(lum::bench::status_kb("VmHWM")) / 1024.0;
}

}  // namespace

int main() {
    lum::test::LoopbackServer server;
    server.answer("/archive", CannedAnswer::endless("0123456789abcdefghijklmnopqrstuvwxyz\n"));
    server.answer("/caster", CannedAnswer::endless("STR;RT0;x;RTCM3;1;2;GPS;N;FRA;48.80;2.3;0\r\n",
                                                   "SOURCETABLE 200 OK\r\nContent-Type: text/plain\r\n\r\n"));
    lum::bench::reset_peak_kb();
    std::printf("resident before: %.0f MB\n", double(lum::bench::status_kb("VmRSS")) / 1024.0);
    constexpr std::size_t kArchive = std::size_t{256} << 20, kCatalogue = std::size_t{16} << 20;
    const Peak a = endless_through_client(server, "/archive", kArchive, false);
    std::printf("endless archive, 256 MiB cap: peak %.0f MB (goal < 400), room %zu (cap %zu): %s\n", a.mb, a.room,
                kArchive, a.error.c_str());
    const double before = doubling_string(kArchive);
    std::printf("  the same bytes in a doubling string: peak %.0f MB\n", before);
    const Peak c = endless_through_client(server, "/caster", kCatalogue, true);
    std::printf("endless source table, 16 MiB cap: peak %.0f MB, room %zu (cap %zu): %s\n", c.mb, c.room, kCatalogue,
                c.error.c_str());
    return a.room <= kArchive && c.room <= kCatalogue && a.mb < 400.0 ? 0 : 1;
}
