#pragma once
// Work split in pieces run side by side on short-lived threads.

#include <cstddef>
#include <system_error>
#include <thread>
#include <vector>

namespace lum {

// Runs fn(0..n-1), on threads when there is more than one; on one thread if threads cannot start.
template <class Fn>
void run_pieces(std::size_t n, Fn fn) {
    std::vector<std::thread> pool;
    std::size_t started = 1;
    for (std::size_t k = 1; k < n; ++k) {
        try {
            pool.emplace_back(fn, k);
            started = k + 1;
        } catch (const std::system_error&) {
            break;
        }
    }
    if (n > 0) fn(0);
    for (auto& t : pool) t.join();
    for (std::size_t k = started; k < n; ++k) fn(k);
}

}  // namespace lum
