/*
 * Serves HTTP from one accepting thread and one worker thread per connection, each connection
 * carrying one request. accept_loop hands every accepted socket to serve, which reads and parses
 * the request head, lets pick log it and choose an answer, then plays that answer out and closes
 * the socket. mutex_ guards the scripts, the handler, the log and the list of workers, so tests
 * may change answers while the server runs. The atomic stopping_, together with stop_cv_, cuts
 * waits short when stop() is called.
 */
#include "support/loopback_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <stdexcept>

namespace lum::test {
namespace {

// The lambda takes unsigned char because tolower is undefined for negative values other than EOF,
// which a plain char may hold.
std::string lower(std::string_view s) {
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

std::string trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
    return std::string(s);
}

const char* reason(int status) {
    switch (status) {
        case 200: return "OK";
        case 204: return "No Content";
        case 301: return "Moved Permanently";
        case 302: return "Found";
        case 303: return "See Other";
        case 307: return "Temporary Redirect";
        case 308: return "Permanent Redirect";
        case 400: return "Bad Request";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 429: return "Too Many Requests";
        case 500: return "Internal Server Error";
        case 502: return "Bad Gateway";
        case 503: return "Service Unavailable";
        default: return "Status";
    }
}

// send may take only part of the data, so the rest is offered again. MSG_NOSIGNAL turns a vanished
// peer into an error return instead of a SIGPIPE that would end the test process; the error just
// ends the sending.
void send_all(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (n <= 0) return;
        data.remove_prefix(static_cast<std::size_t>(n));
    }
}

// Reads up to the blank line that ends the request head; empty when the peer gave none.
std::string read_head(int fd) {
    std::string head;
    char buf[4096];
    // The head may come in several pieces, so the whole text is searched after each one. Each wait
    // lasts up to 5 s, and a head without a blank line is given up once it reaches 64 KiB;
    // parse_head then rejects it.
    while (head.find("\r\n\r\n") == std::string::npos && head.size() < (64u << 10)) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 5000) <= 0) break;
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        head.append(buf, static_cast<std::size_t>(n));
    }
    return head;
}

// Looks only at what precedes the blank line, so body bytes received along with the head are
// ignored. Returns false for a head without its blank line or a first line without two spaces.
bool parse_head(const std::string& head, LoggedRequest& out) {
    const auto end = head.find("\r\n\r\n");
    if (end == std::string::npos) return false;
    std::string_view rest(head.data(), end);
    auto next_line = [&]() {
        const auto eol = rest.find("\r\n");
        std::string_view line = rest.substr(0, eol);
        // The last line has no line break after it, since end cuts before it; rest then becomes
        // empty, which ends the header loop.
        rest = eol == std::string_view::npos ? std::string_view{} : rest.substr(eol + 2);
        return line;
    };
    const std::string_view first = next_line();
    const auto sp1 = first.find(' ');
    // If there was no first space, sp1 + 1 wraps round to 0 and this search fails too, so one test
    // below covers both.
    const auto sp2 = first.find(' ', sp1 + 1);
    if (sp1 == std::string_view::npos || sp2 == std::string_view::npos) return false;
    out.method = std::string(first.substr(0, sp1));
    // "GET /a?b=1 HTTP/1.1" gives the target "/a?b=1".
    out.target = std::string(first.substr(sp1 + 1, sp2 - sp1 - 1));
    while (!rest.empty()) {
        const std::string_view line = next_line();
        const auto colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        out.headers.emplace_back(std::string(line.substr(0, colon)), trim(line.substr(colon + 1)));
    }
    return true;
}

}  // namespace

CannedAnswer CannedAnswer::ok(std::string body, std::string content_type) {
    CannedAnswer a;
    a.body = std::move(body);
    a.headers.emplace_back("Content-Type", std::move(content_type));
    return a;
}

CannedAnswer CannedAnswer::status_only(int status, std::string body) {
    CannedAnswer a;
    a.status = status;
    a.body = std::move(body);
    return a;
}

CannedAnswer CannedAnswer::redirect(int status, std::string location) {
    CannedAnswer a;
    a.status = status;
    a.headers.emplace_back("Location", std::move(location));
    return a;
}

CannedAnswer CannedAnswer::truncate(std::string body) {
    CannedAnswer a;
    a.kind = Kind::Truncate;
    a.body = std::move(body);
    return a;
}

// Without a '?' find returns npos and substr keeps the whole target.
std::string LoggedRequest::path() const { return target.substr(0, target.find('?')); }

bool LoggedRequest::has_header(std::string_view name) const {
    const std::string key = lower(name);
    return std::any_of(headers.begin(), headers.end(), [&](const auto& h) { return lower(h.first) == key; });
}

// When a name was sent more than once, the first value wins.
std::string LoggedRequest::header(std::string_view name) const {
    const std::string key = lower(name);
    for (const auto& h : headers)
        if (lower(h.first) == key) return h.second;
    return {};
}

LoopbackServer::LoopbackServer() {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listen_fd_ < 0) throw std::runtime_error("loopback server: no socket");
    const int one = 1;
    ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system choose a free port; getsockname below reads back which one it was.
    addr.sin_port = 0;
    if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listen_fd_, 64) != 0) {
        ::close(listen_fd_);
        throw std::runtime_error("loopback server: cannot listen on 127.0.0.1");
    }
    socklen_t len = sizeof addr;
    ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    // Started last, as the thread uses the listening socket at once and every other member has to
    // be in place by then.
    acceptor_ = std::thread([this] { accept_loop(); });
}

LoopbackServer::~LoopbackServer() { stop(); }

std::string LoopbackServer::url(std::string_view target) const {
    return "http://127.0.0.1:" + std::to_string(port_) + std::string(target);
}

void LoopbackServer::answer(const std::string& path, CannedAnswer answer) {
    answer_sequence(path, {std::move(answer)});
}

// The answers and their counter change under one lock, so a request cannot meet new answers with
// an old count. Scripting a path again starts it from its first answer; an empty list leaves the
// path to the handler or the 404.
void LoopbackServer::answer_sequence(const std::string& path, std::vector<CannedAnswer> answers) {
    std::lock_guard lock(mutex_);
    scripted_[path] = std::move(answers);
    served_[path] = 0;
}

void LoopbackServer::set_handler(std::function<CannedAnswer(const LoggedRequest&)> handler) {
    std::lock_guard lock(mutex_);
    handler_ = std::move(handler);
}

std::vector<LoggedRequest> LoopbackServer::requests() const {
    std::lock_guard lock(mutex_);
    return log_;
}

std::size_t LoopbackServer::request_count() const {
    std::lock_guard lock(mutex_);
    return log_.size();
}

void LoopbackServer::stop() {
    // Only the first call does the work, which lets the destructor follow an explicit stop().
    if (stopping_.exchange(true)) return;
    // Taking the lock orders the flag before any waiter's next look at it.
    { std::lock_guard lock(mutex_); }
    stop_cv_.notify_all();
    // The acceptor is joined before the workers are collected, because until it ends it may still
    // add one.
    if (acceptor_.joinable()) acceptor_.join();
    std::vector<std::thread> workers;
    {
        std::lock_guard lock(mutex_);
        workers.swap(workers_);
    }
    // Joined without holding mutex_: workers take it in pick and in their waits, so joining under
    // the lock would deadlock.
    for (auto& t : workers) t.join();
    ::close(listen_fd_);
}

void LoopbackServer::accept_loop() {
    while (!stopping_) {
        pollfd p{listen_fd_, POLLIN, 0};
        // The 50 ms limit is how the loop comes to see stopping_, as nothing else wakes it when no
        // client connects.
        if (::poll(&p, 1, 50) <= 0) continue;
        const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        // Counted before the request is read, so connection_count() can exceed request_count()
        // when a peer sends no usable head.
        ++connections_;
        std::lock_guard lock(mutex_);
        workers_.emplace_back([this, fd] { serve(fd); });
    }
}

// Logs the request, then chooses: a script for the path first, then the handler, then 404. It is
// all done under one lock, so the order of the log is also the order in which scripted answers are
// handed out.
CannedAnswer LoopbackServer::pick(const LoggedRequest& request) {
    std::lock_guard lock(mutex_);
    log_.push_back(request);
    auto it = scripted_.find(request.path());
    if (it != scripted_.end() && !it->second.empty()) {
        std::size_t& n = served_[it->first];
        // The counter runs on while the index stops at the last answer: with two answers, requests
        // get 0, 1, 1, 1 and so on.
        const std::size_t i = std::min(n, it->second.size() - 1);
        ++n;
        return it->second[i];
    }
    // The handler runs with mutex_ held, so it must not call requests(), request_count(), answer()
    // or set_handler() on this server: the mutex is not recursive.
    if (handler_) return handler_(request);
    return CannedAnswer::status_only(404, "not found");
}

CannedAnswer CannedAnswer::retry_after(int status, std::string seconds) {
    CannedAnswer a = status_only(status);
    a.headers.emplace_back("Retry-After", std::move(seconds));
    return a;
}

CannedAnswer CannedAnswer::trickle(std::string body, int interval_ms) {
    CannedAnswer a = ok(std::move(body));
    a.byte_interval_ms = interval_ms;
    return a;
}

std::string LoopbackServer::refused_url(std::string_view target) {
    // A port bound for a moment and released without listening: nothing answers there.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw std::runtime_error("loopback server: no socket");
    // The zeroed address leaves the port at 0, so bind picks a free one.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        ::close(fd);
        throw std::runtime_error("loopback server: cannot bind 127.0.0.1");
    }
    ::close(fd);
    return "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + std::string(target);
}

CannedAnswer CannedAnswer::endless(std::string piece, std::string raw_head) {
    CannedAnswer a = of(Kind::Endless);
    a.body = std::move(piece);
    a.head = raw_head.empty() ? std::string("HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nConnection: close\r\n\r\n")
                              : std::move(raw_head);
    return a;
}

CannedAnswer CannedAnswer::raw(std::string bytes) {
    CannedAnswer a = of(Kind::Raw);
    a.body = std::move(bytes);
    return a;
}

// Owns fd and closes it on both ways out. An unreadable head gets no answer and no log entry.
void LoopbackServer::serve(int fd) {
    LoggedRequest request;
    if (!parse_head(read_head(fd), request)) {
        ::close(fd);
        return;
    }
    const CannedAnswer a = pick(request);
    // Sleeps for d, or less if the server stops. The predicate keeps a stray wake-up from ending
    // the wait early, and mutex_ is free while it sleeps, so other connections go on.
    auto wait = [&](std::chrono::milliseconds d) {
        std::unique_lock lock(mutex_);
        stop_cv_.wait_for(lock, d, [&] { return stopping_.load(); });
    };
    // All at once, or byte by byte until the peer leaves or the server stops.
    auto send = [&](std::string_view data) {
        if (a.byte_interval_ms <= 0) return send_all(fd, data);
        for (char c : data) {
            if (stopping_ || ::send(fd, &c, 1, MSG_NOSIGNAL) != 1) return;
            wait(std::chrono::milliseconds(a.byte_interval_ms));
        }
    };
    // The request is already logged here, so a test can see it while its answer is still held
    // back.
    if (a.delay_ms > 0) wait(std::chrono::milliseconds(a.delay_ms));
    switch (a.kind) {
        case CannedAnswer::Kind::Close:
            break;
        case CannedAnswer::Kind::Stall: {
            std::unique_lock lock(mutex_);
            stop_cv_.wait(lock, [&] { return stopping_.load(); });
            break;
        }
        case CannedAnswer::Kind::Raw:
            if (!stopping_) send(a.body);
            break;
        case CannedAnswer::Kind::Endless: {
            // An empty piece has to leave here, as the loop that fills block would never reach its
            // size.
            if (stopping_ || a.body.empty()) break;
            send_all(fd, a.head);
            // Pieces of about 64 KiB until a send fails (the peer left) or the server stops; a
            // peer that stops reading is waited for in short steps, so stop() still ends it.
            std::string block;
            while (block.size() < (64u << 10)) block += a.body;
            const auto send_block = [&] {
                std::string_view rest = block;
                while (!rest.empty()) {
                    pollfd p{fd, POLLOUT, 0};
                    if (stopping_) return false;
                    if (::poll(&p, 1, 50) <= 0) continue;
                    // Room reported by poll need not hold the whole rest. MSG_DONTWAIT makes send
                    // take what fits instead of sleeping until the peer reads, which would keep
                    // stopping_ from being looked at.
                    const ssize_t n = ::send(fd, rest.data(), rest.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
                    // A full buffer is no failure: the loop goes back to poll and tries the same
                    // bytes again.
                    if (n <= 0 && errno != EAGAIN && errno != EWOULDBLOCK) return false;
                    if (n > 0) rest.remove_prefix(static_cast<std::size_t>(n));
                }
                return true;
            };
            while (send_block()) {
            }
            break;
        }
        case CannedAnswer::Kind::Answer:
        case CannedAnswer::Kind::Truncate: {
            if (stopping_) break;
            std::string head = "HTTP/1.1 " + std::to_string(a.status) + " " + reason(a.status) + "\r\n";
            bool has_length = false;
            for (const auto& [name, value] : a.headers) {
                head += name + ": " + value + "\r\n";
                // A Content-Length given by the test is kept as it is, whatever the body's real
                // size, and none is added beside it.
                has_length = has_length || lower(name) == "content-length";
            }
            if (!has_length) head += "Content-Length: " + std::to_string(a.body.size()) + "\r\n";
            head += "Connection: close\r\n\r\n";
            const std::string_view body = a.body;
            // The length above comes from the full body even for Truncate: a body of 7 bytes is
            // announced as 7 and cut to 3.
            send(head + std::string(a.kind == CannedAnswer::Kind::Truncate ? body.substr(0, body.size() / 2) : body));
            break;
        }
    }
    ::shutdown(fd, SHUT_RDWR);
    ::close(fd);
}

}  // namespace lum::test
