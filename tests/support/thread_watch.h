#pragma once
// The threads of this process while a call runs, sampled from /proc/self/task by a watcher thread:
// how a test sees that work ran on the shared workers rather than on threads started for it.

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <filesystem>
#include <system_error>
#include <thread>

namespace lum::test {

inline std::size_t process_threads() {
    std::size_t n = 0;
    std::error_code ec;
    for (std::filesystem::directory_iterator it("/proc/self/task", ec), end; !ec && it != end; it.increment(ec)) ++n;
    return n;
}

// The most threads the process had at once while fn ran, the watcher not counted.
template <class Fn>
std::size_t most_threads_while(Fn&& fn) {
    std::atomic<bool> done{false};
    std::atomic<std::size_t> most{0};
    std::thread watcher([&] {
        do {
            most = std::max(most.load(), process_threads());
        } while (!done.load());
    });
    fn();
    done = true;
    watcher.join();
    return most.load() - 1;
}

}  // namespace lum::test
