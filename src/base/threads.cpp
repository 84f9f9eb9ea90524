/*
 * Starts pthreads and carries their failures back as messages. create_thread packs the body and
 * the owner's callback into one heap Start, which the new thread takes over in run and whose
 * callback gets the message if the body fails. A refused start comes back as an errno value
 * instead, which report_start_failure words for the same callback on the calling thread.
 */
#include "base/threads.h"

#include <cerrno>
#include <cstdio>
#include <memory>
#include <utility>

#include "base/files.h"
#include "base/guarded.h"
#include "base/text.h"

namespace lum {

namespace {

// Sanitized frames carry red zones around every local and take several times the room.
#if defined(__SANITIZE_ADDRESS__)
constexpr std::size_t kStackFactor = 4;
#else
constexpr std::size_t kStackFactor = 1;
#endif

// Kept per thread, so refusals asked for on one thread leave the starts of others alone.
thread_local unsigned g_refuse_starts = 0;

struct Start {
    std::unique_ptr<detail::ThreadBody> body;
    ThreadFailure failed;
};

void report(const ThreadFailure& failed, const std::string& message) {
    if (!failed) return;
    try {
        failed(message);
    } catch (...) {
        // An owner that cannot take the message (out of memory itself) loses only the message.
    }
}

void* run(void* arg) {
    // Owned here from the first line, so the body and callback are destroyed on this thread when
    // it returns.
    std::unique_ptr<Start> start(static_cast<Start*>(arg));
    const Status st = guarded([&]() -> Status {
        start->body->run();
        return {};
    });
    if (!st) report(start->failed, st.error());
    return nullptr;
}

}  // namespace

std::string thread_start_failure_text(int err) {
    if (err == EAGAIN)
        return tr("Impossible de démarrer la tâche : le système n'accorde plus de fil d'exécution.",
                  "Could not start the job: the system grants no more threads.");
    if (err == ENOMEM)
        return tr("Impossible de démarrer la tâche : mémoire insuffisante.",
                  "Could not start the job: not enough memory.");
    return trf("Impossible de démarrer la tâche : {}", "Could not start the job: {}", system_error_text(err));
}

std::string job_ended_without_result_text() {
    return tr("La tâche s'est arrêtée sans résultat.", "The job stopped without a result.");
}

ThreadFailure log_thread_failure(std::string what) {
    return [what = std::move(what)](const std::string& message) {
        std::fprintf(stderr, "lumorant: %s: %s\n", what.c_str(), message.c_str());
    };
}

void fail_next_thread_starts(unsigned count) { g_refuse_starts = count; }

namespace detail {

void report_start_failure(const ThreadFailure& failed, int err) {
    // Building the text can itself throw, before report's own try is entered.
    try {
        report(failed, thread_start_failure_text(err));
    } catch (...) {
    }
}

int create_thread(const char* name, std::size_t stack_bytes, std::unique_ptr<ThreadBody> body,
                  const ThreadFailure& failed, bool detached, pthread_t& out) {
    // After fail_next_thread_starts(2), two calls return EAGAIN with their bodies destroyed unrun,
    // and the third goes on.
    if (g_refuse_starts > 0) {
        --g_refuse_starts;
        return EAGAIN;
    }
    // make_thread_body gives null when its allocation or the body's construction threw.
    if (!body) return ENOMEM;
    std::unique_ptr<Start> start;
    try {
        start = std::make_unique<Start>(Start{std::move(body), failed});
    } catch (...) {
        return ENOMEM;
    }
    pthread_attr_t attr;
    if (int rc = pthread_attr_init(&attr); rc != 0) return rc;
    int rc = pthread_attr_setstacksize(&attr, stack_bytes * kStackFactor);
    if (rc == 0 && detached) rc = pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    // start keeps ownership until the thread exists, so a refusal still frees the body on return.
    if (rc == 0) rc = pthread_create(&out, &attr, run, start.get());
    pthread_attr_destroy(&attr);
    if (rc != 0) return rc;
    (void)start.release();  // the thread owns it now
    if (name != nullptr) (void)pthread_setname_np(out, name);
    return 0;
}

}  // namespace detail

// The started flag leaves with the handle, so the moved-from object's destructor joins nothing.
OwnedThread::OwnedThread(OwnedThread&& o) noexcept
    : handle_(std::exchange(o.handle_, pthread_t{})), started_(std::exchange(o.started_, false)) {}

OwnedThread& OwnedThread::operator=(OwnedThread&& o) noexcept {
    if (this != &o) {
        // Waits for the thread already held to end, since overwriting its handle would leave it
        // unjoinable.
        join();
        handle_ = std::exchange(o.handle_, pthread_t{});
        started_ = std::exchange(o.started_, false);
    }
    return *this;
}

OwnedThread::~OwnedThread() { join(); }

void OwnedThread::join() {
    if (!started_) return;
    // Cleared before the wait so that a later join or the destructor does nothing: joining one
    // pthread twice is undefined.
    started_ = false;
    (void)pthread_join(handle_, nullptr);
}

}  // namespace lum
