#pragma once
// Work split in pieces run side by side on the program's worker threads. The workers are started
// once and kept: starting threads for every call cost more than the pieces on a busy machine
// (each start and end maps, protects and gives back a stack, which every core must hear of).

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <exception>

namespace lum {

// The number of processors this process may run on; 1 when it cannot be told.
unsigned available_processors();

namespace detail {

struct PieceJob {
    void (*call)(const void* fn, std::size_t piece) = nullptr;
    const void* fn = nullptr;
    std::size_t count = 0;
    std::size_t max_threads = 0;  // the caller included
    std::atomic<std::size_t> next{0};
    std::atomic<std::size_t> done{0};
    std::size_t helpers = 0;  // workers on it now, under the pool's lock
    std::exception_ptr error;  // the first piece that threw, under the pool's lock
};

// Runs every piece of the job, on the calling thread and on idle workers; returns when all are
// done, rethrowing the first exception a piece threw.
void run_job(PieceJob& job);

}  // namespace detail

// Runs fn(0..n-1) side by side; the caller takes pieces too, so that a piece may itself run
// pieces. fn is called from several threads at once.
template <class Fn>
void run_pieces(std::size_t n, const Fn& fn, std::size_t max_threads = 0) {
    if (n == 0) return;
    if (n == 1 || max_threads == 1) {
        for (std::size_t k = 0; k < n; ++k) fn(k);
        return;
    }
    detail::PieceJob job;
    job.call = [](const void* f, std::size_t k) { (*static_cast<const Fn*>(f))(k); };
    job.fn = &fn;
    job.count = n;
    job.max_threads = max_threads == 0 ? n : std::min(n, max_threads);
    detail::run_job(job);
}

// Runs fn(0..n-1) on at most `workers` threads at once, each taking the next piece not yet taken.
template <class Fn>
void run_shared_pieces(std::size_t n, std::size_t workers, const Fn& fn) {
    run_pieces(n, fn, std::max<std::size_t>(workers, 1));
}

}  // namespace lum
