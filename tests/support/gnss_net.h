#pragma once
// Helpers for tests of the GNSS downloads: services pointed at one loopback server with the
// waits recorded instead of slept, gzip bodies, and environment variables restored on exit.

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <zlib.h>

#include "gnss/gnss_fetch.h"
#include "support/loopback_server.h"

namespace lum::test {

inline std::vector<std::uint8_t> gzip_bytes(std::string_view data) {
    z_stream z{};
    deflateInit2(&z, 6, Z_DEFLATED, 16 + 15, 8, Z_DEFAULT_STRATEGY);
    std::vector<std::uint8_t> out(deflateBound(&z, static_cast<uLong>(data.size())) + 32);
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

inline std::string gzip_text(std::string_view data) {
    const auto b = gzip_bytes(data);
    return std::string(b.begin(), b.end());
}

// Sets (or unsets, with nullopt) a variable for the life of the guard.
class EnvGuard {
public:
    EnvGuard(const char* name, std::optional<std::string> value) : name_(name) {
        if (const char* v = std::getenv(name)) saved_ = v;
        if (value)
            ::setenv(name, value->c_str(), 1);
        else
            ::unsetenv(name);
    }
    ~EnvGuard() {
        if (saved_)
            ::setenv(name_.c_str(), saved_->c_str(), 1);
        else
            ::unsetenv(name_.c_str());
    }
    EnvGuard(const EnvGuard&) = delete;
    EnvGuard& operator=(const EnvGuard&) = delete;

private:
    std::string name_;
    std::optional<std::string> saved_;
};

// Waits asked for by the code under test, in order; shared so copies of the services record too.
struct RecordedWaits {
    std::mutex mutex;
    std::vector<double> seconds;
    std::vector<double> list() {
        std::lock_guard lock(mutex);
        return seconds;
    }
};

inline gnss::GnssServices loopback_services(const LoopbackServer& server, std::shared_ptr<RecordedWaits> waits,
                                            double now = 2e9) {
    gnss::GnssServices s;
    const std::string base = server.url("");
    s.endpoints = {base, base, base, base, base, base};
    s.sleep = [waits](double sec) {
        std::lock_guard lock(waits->mutex);
        waits->seconds.push_back(sec);
    };
    s.now = [now] { return now; };
    return s;
}

}  // namespace lum::test
