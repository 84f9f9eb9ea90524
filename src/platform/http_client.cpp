#include "platform/http_client.h"

#include <curl/curl.h>
#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include <sys/mman.h>
#include <unistd.h>

#include "base/library_symbols.h"
#include "base/text.h"

namespace lum::platform {
namespace {

std::string lower(std::string_view s) {
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

std::string trim(std::string_view s) {
    std::size_t b = 0;
    std::size_t e = s.size();
    while (b < e && (s[b] == ' ' || s[b] == '\t')) ++b;
    while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r' || s[e - 1] == '\n')) --e;
    return std::string(s.substr(b, e - b));
}

std::atomic<int> g_transfers{0};
std::atomic<bool> g_exiting{false};

// Detached workers may be in a transfer when the process exits: they are told to stop, and
// waited for a little, before the TLS library's own exit handler frees what they still use.
void stop_transfers_at_exit() {
    g_exiting = true;
    for (int i = 0; i < 400 && g_transfers.load() > 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

// libcurl and the 30-odd libraries under it are loaded by the first use of the client, not when
// the program starts: loading them took a good part of the time to the first frame, which fetches
// nothing. It is set up once, on the thread of that use, and never cleaned up. The TLS library
// registers its exit handler while libcurl starts, so the one registered after it here runs first.
struct Curl {
    decltype(&curl_easy_init) easy_init = nullptr;
    decltype(&curl_easy_cleanup) easy_cleanup = nullptr;
    decltype(&curl_easy_setopt) easy_setopt = nullptr;
    decltype(&curl_easy_perform) easy_perform = nullptr;
    decltype(&curl_easy_getinfo) easy_getinfo = nullptr;
    decltype(&curl_easy_strerror) easy_strerror = nullptr;
    decltype(&curl_slist_append) slist_append = nullptr;
    decltype(&curl_slist_free_all) slist_free_all = nullptr;
    decltype(&curl_url) url = nullptr;
    decltype(&curl_url_cleanup) url_cleanup = nullptr;
    decltype(&curl_url_set) url_set = nullptr;
    decltype(&curl_url_get) url_get = nullptr;
    decltype(&curl_free) free = nullptr;
};

// A start runs under the lock from beginning to end, so that closing the client (before the
// process exits) waits for one under way: started while the exit handlers run, the TLS library
// would have its own handler run, and free its tables, under the start still filling them.
std::mutex g_load_lock;
bool g_load_tried = false;  // under g_load_lock
bool g_closed = false;      // under g_load_lock
std::optional<Curl> g_curl;
std::atomic<const Curl*> g_ready{nullptr};

std::optional<Curl> load_curl() {
    void* lib = ::dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
    if (lib == nullptr) return std::nullopt;
    Curl c;
    decltype(&curl_global_init) global_init = nullptr;
    const bool all = find_symbol(lib, "curl_global_init", global_init) && find_symbol(lib, "curl_easy_init", c.easy_init) &&
                     find_symbol(lib, "curl_easy_cleanup", c.easy_cleanup) && find_symbol(lib, "curl_easy_setopt", c.easy_setopt) &&
                     find_symbol(lib, "curl_easy_perform", c.easy_perform) &&
                     find_symbol(lib, "curl_easy_getinfo", c.easy_getinfo) &&
                     find_symbol(lib, "curl_easy_strerror", c.easy_strerror) &&
                     find_symbol(lib, "curl_slist_append", c.slist_append) &&
                     find_symbol(lib, "curl_slist_free_all", c.slist_free_all) && find_symbol(lib, "curl_url", c.url) &&
                     find_symbol(lib, "curl_url_cleanup", c.url_cleanup) && find_symbol(lib, "curl_url_set", c.url_set) &&
                     find_symbol(lib, "curl_url_get", c.url_get) && find_symbol(lib, "curl_free", c.free);
    if (!all || global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) return std::nullopt;
    std::atexit(stop_transfers_at_exit);
    return c;
}

// The library's functions, or nothing when it cannot be loaded or the client is closed (no
// request can then be made).
const Curl* curl_lib() {
    if (const Curl* c = g_ready.load(std::memory_order_acquire)) return c;
    std::lock_guard lock(g_load_lock);
    if (const Curl* c = g_ready.load(std::memory_order_acquire)) return c;
    if (g_closed || g_load_tried) return nullptr;
    g_load_tried = true;
    g_curl = load_curl();
    if (g_curl) g_ready.store(&*g_curl, std::memory_order_release);
    return g_ready.load(std::memory_order_acquire);
}

}  // namespace

void close_http_client() {
    std::lock_guard lock(g_load_lock);
    g_closed = true;
}

namespace {

// Counts a transfer for the exit handler for as long as it lives.
struct CountedTransfer {
    CountedTransfer() { ++g_transfers; }
    ~CountedTransfer() { --g_transfers; }
    CountedTransfer(const CountedTransfer&) = delete;
    CountedTransfer& operator=(const CountedTransfer&) = delete;
};

struct UrlParts {
    std::string scheme;
    std::string host;
    std::string port;
    std::string path;
};

std::optional<UrlParts> parse_url(std::string_view url) {
    const Curl* lib = curl_lib();
    if (lib == nullptr) return std::nullopt;
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> h(lib->url(), lib->url_cleanup);
    if (!h) return std::nullopt;
    const std::string text(url);
    if (lib->url_set(h.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) return std::nullopt;
    auto part = [&](CURLUPart which) {
        char* out = nullptr;
        std::string value;
        if (lib->url_get(h.get(), which, &out, 0) == CURLUE_OK && out) value = out;
        lib->free(out);
        return value;
    };
    UrlParts parts;
    parts.scheme = lower(part(CURLUPART_SCHEME));
    parts.host = part(CURLUPART_HOST);
    parts.port = part(CURLUPART_PORT);
    parts.path = part(CURLUPART_PATH);
    return parts;
}

// "scheme://host[:port]".
std::string origin_for_log(const UrlParts& parts) {
    std::string out = parts.scheme + "://" + parts.host;
    if (!parts.port.empty()) out += ":" + parts.port;
    return out;
}

std::string cancelled_text() { return tr("annulé", "cancelled"); }

// Why the address may not be fetched, or nothing. A chain that started on this machine stays
// on it: a local server must not send the client anywhere else. A redirect to another host than
// `from_host` (the one that sent it) is named by its origin alone: its path is the other
// server's choice and may carry anything of the request, a key as well.
std::optional<std::string> refusal(std::string_view url, bool allow_plain_http, bool loopback_only,
                                   std::string_view from_host = {}) {
    const auto parts = parse_url(url);
    if (!parts) return tr("adresse invalide", "invalid address");
    if (parts->scheme != "https" && parts->scheme != "http")
        return trf("schéma d'adresse « {} » non pris en charge", "unsupported address scheme \"{}\"", parts->scheme);
    const bool loopback = is_loopback_host(parts->host);
    const std::string shown =
        !from_host.empty() && lower(from_host) != lower(parts->host) ? origin_for_log(*parts) : url_for_log(url);
    if (parts->scheme == "http" && !allow_plain_http && !loopback) return trf("http non chiffré refusé : {}", "plain http refused: {}", shown);
    if (loopback_only && !loopback) return trf("sort de la machine locale : {}", "leaves the local machine: {}", shown);
    return std::nullopt;
}

// Belt and braces: whatever libcurl wrote, the query and the full address never leave here.
std::string scrub(std::string text, std::string_view url) {
    auto erase_all = [&](std::string_view what, std::string_view with) {
        if (what.empty()) return;
        for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
            text.replace(at, what.size(), with);
    };
    erase_all(url, url_for_log(url));
    const auto q = url.find('?');
    if (q != std::string_view::npos) erase_all(url.substr(q), "");
    return text;
}

// The body as it arrives, in pages of its own grown in place by half of what it holds, never past
// the cap. A string that doubles copies itself into a block twice its size, and the program's
// allocator keeps freed large blocks for reuse: a body that never ended held 900 MB under a
// 256 MiB cap.
class BodyBuffer {
public:
    explicit BodyBuffer(std::size_t cap) : cap_(cap), page_(page_size()) {}
    ~BodyBuffer() { unmap_from(0); }
    BodyBuffer(const BodyBuffer&) = delete;
    BodyBuffer& operator=(const BodyBuffer&) = delete;

    // False when `n` more bytes would pass the cap, or when the system gave no room (`no_room`).
    bool append(const char* data, std::size_t n) {
        if (n > cap_ - size_) return false;
        if (size_ + n > room_ && !grow(size_ + n)) return false;
        std::memcpy(base_ + size_, data, n);
        size_ += n;
        return true;
    }
    // For the next answer of a redirect chain; the room stays.
    void clear() { size_ = 0; }
    bool no_room() const { return no_room_; }
    // The most room the body had at once, over every answer so far.
    std::size_t peak_room() const { return peak_; }

    // The bytes into `out`, each piece handed back to the system once copied: never twice the body.
    void move_to(std::string& out) {
        out.clear();
        out.reserve(size_);
        std::size_t done = 0;
        while (done < size_) {
            const std::size_t n = std::min(kHandBackPiece, size_ - done);
            out.append(base_ + done, n);
            done += n;
            if (n == kHandBackPiece && done < size_) unmap_from(done - n, done);
        }
        unmap_from(0);
        size_ = 0;
        room_ = 0;
    }

private:
    static constexpr std::size_t kFirstRoom = std::size_t{64} << 10;
    static constexpr std::size_t kHandBackPiece = std::size_t{8} << 20;

    static std::size_t page_size() {
        const long p = ::sysconf(_SC_PAGESIZE);
        return p > 0 ? static_cast<std::size_t>(p) : 4096;
    }

    bool grow(std::size_t needed) {
        std::size_t want = std::min(cap_, std::max(needed, room_ + std::max(kFirstRoom, room_ / 2)));
        if (want > SIZE_MAX - page_) {
            no_room_ = true;
            return false;
        }
        const std::size_t bytes = (want + page_ - 1) / page_ * page_;
        if (bytes > mapped_) {
            void* p = mapped_ == 0 ? ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0)
                                   : ::mremap(base_, mapped_, bytes, MREMAP_MAYMOVE);
            if (p == MAP_FAILED) {
                no_room_ = true;
                return false;
            }
            base_ = static_cast<char*>(p);
            mapped_ = bytes;
        }
        room_ = want;
        peak_ = std::max(peak_, room_);
        return true;
    }

    // Unmaps [from, to) of the mapping (to the end by default), `from` on a page; what lies
    // before `from` was unmapped already when it is not 0.
    void unmap_from(std::size_t from, std::size_t to = SIZE_MAX) {
        if (base_ == nullptr) return;
        to = std::min(to, mapped_);
        if (to > from) (void)::munmap(base_ + from, to - from);
        if (to == mapped_) {
            base_ = nullptr;
            mapped_ = 0;
        }
    }

    std::size_t cap_ = 0;
    std::size_t page_ = 4096;
    char* base_ = nullptr;
    std::size_t mapped_ = 0;  // bytes mapped from base_, whole pages
    std::size_t room_ = 0;    // what the body may take before growing again, at most cap_
    std::size_t size_ = 0;
    std::size_t peak_ = 0;
    bool no_room_ = false;
};

struct Exchange {
    BodyBuffer* body = nullptr;
    HttpResponse* response = nullptr;
    bool over_cap = false;
    const std::atomic<bool>* cancel = nullptr;
};

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto* x = static_cast<Exchange*>(user);
    const std::size_t n = size * count;
    if (!x->body->append(data, n)) {
        x->over_cap = !x->body->no_room();
        return 0;
    }
    return n;
}

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto* x = static_cast<Exchange*>(user);
    const std::size_t n = size * count;
    const std::string_view line(data, n);
    if (line.rfind("HTTP/", 0) == 0) {
        // A new status line (after 100 Continue): the headers so far were not the final answer's.
        x->response->headers.clear();
        return n;
    }
    const auto colon = line.find(':');
    if (colon != std::string_view::npos && colon > 0)
        x->response->headers.push_back({lower(trim(line.substr(0, colon))), trim(line.substr(colon + 1))});
    return n;
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    const auto* x = static_cast<Exchange*>(user);
    return (g_exiting.load(std::memory_order_relaxed) || (x->cancel && x->cancel->load(std::memory_order_relaxed))) ? 1 : 0;
}

bool is_redirect(long status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// An HTTP/0.9-style answer as a caster sends it: "SOURCETABLE 200 OK", header lines, a blank
// line, the table. Anything else without a status line is no answer.
bool map_sourcetable_answer(HttpResponse& r) {
    const std::string_view body = r.body;
    constexpr std::string_view kStatus = "SOURCETABLE 200 OK";
    if (body.substr(0, kStatus.size()) != kStatus) return false;
    std::size_t pos = body.find('\n');
    while (pos != std::string_view::npos) {
        const std::size_t start = pos + 1;
        const std::size_t end = body.find('\n', start);
        std::string_view line = body.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.empty()) {
            pos = end;
            break;
        }
        const auto colon = line.find(':');
        if (colon != std::string_view::npos && colon > 0)
            r.headers.push_back({lower(trim(line.substr(0, colon))), trim(line.substr(colon + 1))});
        pos = end;
    }
    r.body = pos == std::string_view::npos ? std::string() : std::string(body.substr(pos + 1));
    r.status = 200;
    return true;
}

}  // namespace

std::string HttpResponse::header(std::string_view name) const {
    const std::string key = lower(name);
    for (const auto& h : headers)
        if (h.name == key) return h.value;
    return {};
}

bool is_loopback_host(std::string_view host) {
    const std::string h = lower(host);
    if (h == "localhost" || h == "::1" || h == "[::1]") return true;
    if (h.rfind("127.", 0) != 0) return false;
    return std::all_of(h.begin(), h.end(), [](char c) { return c == '.' || (c >= '0' && c <= '9'); });
}

std::string url_host(std::string_view url) {
    const auto parts = parse_url(url);
    return parts ? parts->host : std::string();
}

std::string url_for_log(std::string_view url) {
    const auto parts = parse_url(url);
    if (!parts) return "(invalid address)";
    std::string out = parts->scheme + "://" + parts->host;
    if (!parts->port.empty()) out += ":" + parts->port;
    out += parts->path.empty() ? "/" : parts->path;
    return out;
}

bool sleep_unless_cancelled(double seconds, const std::atomic<bool>* cancel) {
    using Clock = std::chrono::steady_clock;
    const auto end = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    while (!g_exiting.load(std::memory_order_relaxed) && !(cancel && cancel->load(std::memory_order_relaxed))) {
        const auto left = end - Clock::now();
        if (left <= Clock::duration::zero()) return true;
        std::this_thread::sleep_for(std::min<Clock::duration>(left, std::chrono::milliseconds(50)));
    }
    return false;
}

HttpResponse http_get(const HttpRequest& request) {
    const CountedTransfer counted;  // before the handle, so it outlives the handle's clean-up
    HttpResponse response;
    if (g_exiting) {
        response.error = cancelled_text();
        return response;
    }
    const Curl* lib = curl_lib();
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(lib ? lib->easy_init() : nullptr,
                                                             lib ? lib->easy_cleanup : nullptr);
    if (!curl) {
        response.error = tr("client HTTP indisponible", "HTTP client unavailable");
        return response;
    }
    curl_slist* raw_headers = nullptr;
    for (const auto& h : request.headers) raw_headers = lib->slist_append(raw_headers, (h.name + ": " + h.value).c_str());
    std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers(raw_headers, lib->slist_free_all);

    BodyBuffer body(request.max_body_bytes);
    Exchange exchange;
    exchange.body = &body;
    exchange.response = &response;
    exchange.cancel = request.cancel;
    // No answer: nothing of the exchange is kept but why, and the room its body took.
    const auto failure = [&](std::string why, bool refused = false) {
        HttpResponse r;
        r.error = std::move(why);
        r.refused = refused;
        r.body_room = body.peak_room();
        return r;
    };

    CURL* c = curl.get();
    char errbuf[CURL_ERROR_SIZE];
    lib->easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
    lib->easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    lib->easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    // A desktop proxy setting must not swallow requests to this machine.
    lib->easy_setopt(c, CURLOPT_NOPROXY, "127.0.0.1,localhost,::1");
    // Redirects are followed here, one hop at a time, so that each address passes the same check.
    lib->easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    lib->easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
    lib->easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, std::max(1L, request.connect_timeout_ms));
    if (request.low_speed_bytes > 0 && request.low_speed_seconds > 0) {
        lib->easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, request.low_speed_bytes);
        lib->easy_setopt(c, CURLOPT_LOW_SPEED_TIME, request.low_speed_seconds);
    }
    lib->easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(std::min<std::size_t>(request.max_body_bytes, INT64_MAX)));
    lib->easy_setopt(c, CURLOPT_WRITEFUNCTION, &on_body);
    lib->easy_setopt(c, CURLOPT_WRITEDATA, &exchange);
    lib->easy_setopt(c, CURLOPT_HEADERFUNCTION, &on_header);
    lib->easy_setopt(c, CURLOPT_HEADERDATA, &exchange);
    lib->easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    lib->easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &on_progress);
    lib->easy_setopt(c, CURLOPT_XFERINFODATA, &exchange);
    if (request.allow_http09) lib->easy_setopt(c, CURLOPT_HTTP09_ALLOWED, 1L);

    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(std::max(1L, request.timeout_ms));
    std::string current = request.url;
    std::string from_host;  // the host that sent the redirect to `current`
    const auto first = parse_url(current);
    const bool loopback_chain = first && is_loopback_host(first->host);
    for (int hop = 0;; ++hop) {
        if (auto why = refusal(current, request.allow_plain_http, hop > 0 && loopback_chain, from_host))
            return failure(hop == 0 ? *why : trf("redirection refusée : {}", "redirect refused: {}", *why));
        const long left = static_cast<long>(
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count());
        if (left <= 0) return failure(trf("délai dépassé après {} ms", "timed out after {} ms", request.timeout_ms));
        body.clear();
        response.body.clear();
        response.headers.clear();
        errbuf[0] = '\0';
        lib->easy_setopt(c, CURLOPT_URL, current.c_str());
        lib->easy_setopt(c, CURLOPT_TIMEOUT_MS, left);
        const CURLcode rc = lib->easy_perform(c);
        if (rc != CURLE_OK) {
            std::string why;
            if (exchange.over_cap || rc == CURLE_FILESIZE_EXCEEDED)
                why = trf("réponse de plus de {} octets", "response body over {} bytes", request.max_body_bytes);
            else if (body.no_room())
                why = tr("mémoire insuffisante pour la réponse", "no memory left for the response body");
            else if (rc == CURLE_ABORTED_BY_CALLBACK)
                why = cancelled_text();
            else
                why = http_failure_text(rc, errbuf[0] ? std::string(errbuf) : std::string(lib->easy_strerror(rc)));
            return failure(scrub(scrub(why, current), request.url), rc == CURLE_COULDNT_CONNECT);
        }
        long status = 0;
        lib->easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
        response.body_room = body.peak_room();
        body.move_to(response.body);
        if (status == 0 && request.allow_http09) {
            if (!map_sourcetable_answer(response)) return failure(tr("réponse sans ligne d'état HTTP", "answer without an HTTP status line"));
            status = 200;
        }
        response.status = status;
        response.answered = true;
        char* next = nullptr;
        if (is_redirect(status) && lib->easy_getinfo(c, CURLINFO_REDIRECT_URL, &next) == CURLE_OK && next) {
            if (hop >= request.max_redirects) return failure(tr("trop de redirections", "too many redirects"));
            const auto here = parse_url(current);
            from_host = here ? here->host : std::string();
            current = next;
            continue;
        }
        return response;
    }
}

std::string http_failure_text(long curl_code, std::string_view detail) {
    const std::string d(detail);
    // libcurl's resolver runs on a thread of its own: at the system's thread limit the name is
    // never looked up.
    if (d.find("thread failed to start") != std::string::npos)
        return trf("nom d'hôte non résolu : le système n'accorde plus de fil d'exécution ({})",
                   "host name not resolved: the system grants no more threads ({})", d);
    // In English libcurl's own text says it; in French a lead says it first.
    if (current_lang() == Lang::En) return d;
    const char* lead = "échec du transfert";
    switch (static_cast<CURLcode>(curl_code)) {
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY: lead = "nom d'hôte non résolu"; break;
        case CURLE_COULDNT_CONNECT: lead = "connexion impossible"; break;
        case CURLE_OPERATION_TIMEDOUT: lead = "délai dépassé"; break;
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CIPHER:
        case CURLE_SSL_CACERT_BADFILE: lead = "échec de la connexion sécurisée (TLS)"; break;
        case CURLE_OUT_OF_MEMORY: lead = "mémoire insuffisante"; break;
        case CURLE_SEND_ERROR:
        case CURLE_RECV_ERROR:
        case CURLE_GOT_NOTHING:
        case CURLE_PARTIAL_FILE: lead = "transfert interrompu"; break;
        case CURLE_WEIRD_SERVER_REPLY: lead = "réponse du serveur illisible"; break;
        case CURLE_TOO_MANY_REDIRECTS: lead = "trop de redirections"; break;
        default: break;
    }
    return d.empty() ? std::string(lead) : fmt::format("{} ({})", lead, d);
}

}  // namespace lum::platform
