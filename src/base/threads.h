#pragma once
// Every thread of the program starts here. The body runs inside `guarded`: what it throws becomes
// a message handed to its owner instead of ending the program. A thread the system refuses (no
// thread or no memory left) gives a message of the same kind instead of an exception on the
// caller's thread. Stacks are reserved to need rather than at the system's 8 MiB each, so that the
// libraries' own threads (the file dialog's fonts, the GL driver) still find address space.

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>

#include <pthread.h>

namespace lum {

// Stack reservations by what the thread does.
inline constexpr std::size_t kWaiterStack = std::size_t(256) << 10;  // waits on a child, a lock or a store
inline constexpr std::size_t kPieceStack = std::size_t(2) << 20;     // loops over arrays
inline constexpr std::size_t kJobStack = std::size_t(4) << 20;       // readers, decoders, web clients, solvers

// Receives a thread's failure as its message, in the current language: what its body threw (on
// that thread), or why it could not start (on the caller's, before start_thread returns).
using ThreadFailure = std::function<void(const std::string& message)>;

namespace detail {
struct ThreadBody {
    virtual ~ThreadBody() = default;
    virtual void run() = 0;
};
template <class F>
struct ThreadBodyOf final : ThreadBody {
    F f;
    template <class G>
    explicit ThreadBodyOf(G&& fn) : f(std::forward<G>(fn)) {}
    void run() override { f(); }
};
// The body on the heap for the thread to take; none when even that could not be had.
template <class F>
std::unique_ptr<ThreadBody> make_thread_body(F&& body) {
    try {
        return std::make_unique<ThreadBodyOf<std::decay_t<F>>>(std::forward<F>(body));
    } catch (...) {
        return nullptr;
    }
}
// The errno value of a refused start, 0 when the thread runs.
int create_thread(const char* name, std::size_t stack_bytes, std::unique_ptr<ThreadBody> body,
                  const ThreadFailure& failed, bool detached, pthread_t& out);
void report_start_failure(const ThreadFailure& failed, int err);
}  // namespace detail

// A thread its owner waits for; empty when it could not start. Dropping a joinable one joins it.
class OwnedThread {
public:
    OwnedThread() = default;
    explicit OwnedThread(pthread_t handle) : handle_(handle), started_(true) {}
    OwnedThread(OwnedThread&& o) noexcept;
    OwnedThread& operator=(OwnedThread&& o) noexcept;
    OwnedThread(const OwnedThread&) = delete;
    OwnedThread& operator=(const OwnedThread&) = delete;
    ~OwnedThread();

    bool joinable() const { return started_; }
    void join();

private:
    pthread_t handle_{};
    bool started_ = false;
};

// Runs `body` (callable once, may hold what only moves) on a detached thread named `name` (at most
// 15 bytes) whose stack reserves `stack_bytes`. False when it could not start: `failed` has then
// been called already and `body` will never run.
template <class F>
bool start_thread(const char* name, std::size_t stack_bytes, F&& body, const ThreadFailure& failed) {
    pthread_t t{};
    const int rc = detail::create_thread(name, stack_bytes, detail::make_thread_body(std::forward<F>(body)), failed,
                                         true, t);
    if (rc != 0) detail::report_start_failure(failed, rc);
    return rc == 0;
}

// The same for a thread its owner joins.
template <class F>
OwnedThread start_owned_thread(const char* name, std::size_t stack_bytes, F&& body, const ThreadFailure& failed) {
    pthread_t t{};
    const int rc = detail::create_thread(name, stack_bytes, detail::make_thread_body(std::forward<F>(body)), failed,
                                         false, t);
    if (rc != 0) {
        detail::report_start_failure(failed, rc);
        return {};
    }
    return OwnedThread(t);
}

// For a worker with no window to show its failure: writes "lumorant: WHAT: message" to the
// standard error and leaves the program running.
ThreadFailure log_thread_failure(std::string what);

// The message of a start the system refused with `err` (an errno value).
std::string thread_start_failure_text(int err);
// The message of a job whose worker ended without a word (its channel closed empty).
std::string job_ended_without_result_text();

// Tests: the next `count` starts made on the calling thread fail as if the system had no thread left.
void fail_next_thread_starts(unsigned count);

}  // namespace lum
