/*
 * Wraps one HTTP GET per tile in a callable that turns the response into either image bytes or a
 * short error text.
 */
#include <fmt/format.h>

#include "base/text.h"
#include "platform/http_client.h"
#include "widgets/map_tiles.h"

namespace lum {

TileFetch http_tile_fetch(const TileFetchSettings& s) {
    // Settings are captured by value, so the callable may outlive the caller's `s`.
    return [s](const std::string& url, const std::atomic<bool>& cancel) {
        platform::HttpRequest req;
        req.url = url;
        req.headers = {{"User-Agent", s.user_agent}, {"Accept", "image/png,image/jpeg"}};
        req.connect_timeout_ms = s.connect_timeout_ms;
        req.timeout_ms = s.timeout_ms;
        req.low_speed_bytes = s.low_speed_bytes;
        req.low_speed_seconds = s.low_speed_seconds;
        req.max_body_bytes = s.max_body_bytes;
        // Passes the caller's own flag, not a copy, so setting it mid-request stays visible
        // through the pointer.
        req.cancel = &cancel;
        platform::HttpResponse r = platform::http_get(req);
        TileFetchOutcome out;
        if (!r.answered) {
            out.error = fmt::format("{} ({})", tr("pas de réponse", "no answer"), r.error);
        } else if (r.status != 200) {
            // Any status but 200 fails, even 204: the text is then "HTTP 204" and the body is
            // dropped.
            out.error = fmt::format("HTTP {}", r.status);
        } else {
            out.ok = true;
            out.body = std::move(r.body);
        }
        return out;
    };
}

}  // namespace lum
