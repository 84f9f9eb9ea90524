#pragma once
// The receiving end of a job that sends one result, polled without blocking once per frame.
// Dropping it abandons the job, so it must come from a std::promise kept by a detached worker
// (a future of std::async would block the UI thread in its destructor).

#include <chrono>
#include <future>
#include <optional>

#include "base/result.h"

namespace lum {

template <class T>
using JobReceiver = std::future<Result<T>>;

enum class JobPoll : unsigned char { Pending, Arrived, Closed };

// Whether the job's one message is there, without waiting. Closed: the worker's promise was
// dropped without a value (the job ended abnormally).
template <class T>
JobPoll poll_job(const JobReceiver<T>& rx) {
    if (!rx.valid()) return JobPoll::Closed;
    if (rx.wait_for(std::chrono::seconds(0)) != std::future_status::ready) return JobPoll::Pending;
    return JobPoll::Arrived;
}

// The message of a job whose poll said Arrived; nothing when the promise was broken.
template <class T>
std::optional<Result<T>> take_job(JobReceiver<T>& rx) {
    try {
        return rx.get();
    } catch (const std::future_error&) {
        return std::nullopt;
    }
}

}  // namespace lum
