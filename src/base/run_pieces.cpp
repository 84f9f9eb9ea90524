#include "base/run_pieces.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include <sched.h>

#include "base/threads.h"

namespace lum {

unsigned available_processors() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        int c = CPU_COUNT(&set);
        if (c > 0) return static_cast<unsigned>(c);
    }
    unsigned h = std::thread::hardware_concurrency();
    return h == 0 ? 1 : h;
}

}  // namespace lum

namespace lum::detail {
namespace {

struct Pool {
    std::mutex lock;
    std::condition_variable wake;      // a job came
    std::condition_variable finished;  // a job's last piece or last helper ended
    std::deque<PieceJob*> jobs;
};

bool open(const PieceJob& job) {
    return job.next.load(std::memory_order_relaxed) < job.count && job.helpers + 1 < job.max_threads;
}

void run_some(Pool& pool, PieceJob& job) {
    for (std::size_t k = job.next.fetch_add(1); k < job.count; k = job.next.fetch_add(1)) {
        try {
            job.call(job.fn, k);
        } catch (...) {
            std::lock_guard l(pool.lock);
            if (!job.error) job.error = std::current_exception();
        }
        if (job.done.fetch_add(1) + 1 == job.count) {
            std::lock_guard l(pool.lock);
            pool.finished.notify_all();
        }
    }
}

void work(Pool& pool) {
    std::unique_lock l(pool.lock);
    for (;;) {
        PieceJob* job = nullptr;
        pool.wake.wait(l, [&] {
            for (PieceJob* j : pool.jobs)
                if (open(*j)) return (job = j) != nullptr;
            return false;
        });
        ++job->helpers;
        l.unlock();
        run_some(pool, *job);
        l.lock();
        if (--job->helpers == 0) pool.finished.notify_all();
    }
}

// Started on first use, one worker fewer than the processors, and never stopped: the program
// ends with them waiting.
Pool& pool() {
    static Pool* p = [] {
        auto* made = new Pool;
        const unsigned hw = available_processors();
        const unsigned workers = hw > 1 ? std::min(hw - 1, 15u) : 0u;
        for (unsigned k = 0; k < workers; ++k) {
            // Without it the caller does the pieces no worker takes.
            if (!start_thread("lum-pieces", kPieceStack, [made] { work(*made); }, {})) break;
        }
        return made;
    }();
    return *p;
}

}  // namespace

void run_job(PieceJob& job) {
    Pool& p = pool();
    {
        std::lock_guard l(p.lock);
        p.jobs.push_back(&job);
    }
    p.wake.notify_all();
    run_some(p, job);
    std::unique_lock l(p.lock);
    // Once it leaves the queue with no helper on it, no worker can reach the job again.
    p.finished.wait(l, [&] { return job.done.load() == job.count && job.helpers == 0; });
    for (auto it = p.jobs.begin(); it != p.jobs.end(); ++it)
        if (*it == &job) {
            p.jobs.erase(it);
            break;
        }
    if (job.error) std::rethrow_exception(job.error);
}

}  // namespace lum::detail
