#pragma once
// A small HTTP/1.1 server on 127.0.0.1 for tests of the web clients: scripted answers per path,
// delays, stalls, dropped connections and a log of what was asked.

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace lum::test {

struct CannedAnswer {
    enum class Kind {
        Answer,    // status, headers and body
        Close,     // close the connection without a word
        Stall,     // say nothing until the server stops
        Truncate,  // announce the whole body, send half of it, close
        Raw,       // send `body` as the whole answer, status line and headers included
        Endless,   // send `head`, then `body` again and again until the peer leaves or the server stops
    };
    Kind kind = Kind::Answer;
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    std::string head;  // Endless: what goes before the repeated body
    int delay_ms = 0;  // before anything is sent
    // With a positive value, the answer (status line included) goes out one byte per interval.
    int byte_interval_ms = 0;

    static CannedAnswer ok(std::string body, std::string content_type = "application/octet-stream");
    static CannedAnswer status_only(int status, std::string body = {});
    static CannedAnswer redirect(int status, std::string location);
    static CannedAnswer close() { return of(Kind::Close); }
    static CannedAnswer stall() { return of(Kind::Stall); }
    static CannedAnswer truncate(std::string body);
    // Bytes sent as they are: answers that are not HTTP/1.x (an NTRIP 1 caster's "SOURCETABLE 200 OK").
    static CannedAnswer raw(std::string bytes);
    // A status with "Retry-After: seconds" (429 and 503 as a busy service sends them).
    static CannedAnswer retry_after(int status, std::string seconds);
    // A 200 whose every byte comes `interval_ms` after the one before: a slow or throttled server.
    static CannedAnswer trickle(std::string body, int interval_ms);
    // A body that never ends: `piece` repeated for ever after a 200 head without a length, or after
    // `raw_head` sent as it is ("SOURCETABLE 200 OK\r\n\r\n").
    static CannedAnswer endless(std::string piece, std::string raw_head = {});

private:
    static CannedAnswer of(Kind kind) {
        CannedAnswer a;
        a.kind = kind;
        return a;
    }
};

struct LoggedRequest {
    std::string method;
    std::string target;  // path and query as sent
    std::vector<std::pair<std::string, std::string>> headers;

    std::string path() const;  // target without the query
    bool has_header(std::string_view name) const;
    std::string header(std::string_view name) const;  // any case; empty when absent
};

class LoopbackServer {
public:
    // Listens on a free port of 127.0.0.1 from construction to destruction.
    LoopbackServer();
    ~LoopbackServer();
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    int port() const { return port_; }
    // "http://127.0.0.1:PORT" followed by `target` (which starts with '/').
    std::string url(std::string_view target = "/") const;
    // An address on 127.0.0.1 where nothing listens: connections to it are refused.
    static std::string refused_url(std::string_view target = "/");

    // Answers for a path (the target without its query): given in turn, the last one repeating.
    void answer(const std::string& path, CannedAnswer answer);
    void answer_sequence(const std::string& path, std::vector<CannedAnswer> answers);
    // Decides every answer that no path has; default: 404.
    void set_handler(std::function<CannedAnswer(const LoggedRequest&)> handler);

    std::vector<LoggedRequest> requests() const;
    std::size_t request_count() const;
    // Connections accepted, answered or not.
    std::size_t connection_count() const { return connections_.load(); }

    // Ends stalls, closes the socket and joins every thread; the destructor calls it.
    void stop();

private:
    void accept_loop();
    void serve(int fd);
    CannedAnswer pick(const LoggedRequest& request);

    int listen_fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::atomic<std::size_t> connections_{0};
    std::thread acceptor_;

    mutable std::mutex mutex_;
    std::condition_variable stop_cv_;
    std::vector<std::thread> workers_;
    std::map<std::string, std::vector<CannedAnswer>> scripted_;
    std::map<std::string, std::size_t> served_;
    std::function<CannedAnswer(const LoggedRequest&)> handler_;
    std::vector<LoggedRequest> log_;
};

}  // namespace lum::test
