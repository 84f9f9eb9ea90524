#pragma once
// An unbounded multi-producer, single-consumer queue between a worker thread and the UI thread.
// The receiver never blocks; it reads "closed" once every sender is gone and the queue is empty.
// A send after the receiver was dropped is discarded.

#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "platform/frame_loop.h"

namespace lum::gnss {

template <class T>
struct ChannelCore {
    std::mutex mutex;
    std::deque<T> queue;
    int senders = 0;
    bool receiver_alive = true;
};

template <class T>
class Sender {
public:
    explicit Sender(std::shared_ptr<ChannelCore<T>> core) : core_(std::move(core)) { attach(); }
    Sender(const Sender& o) : core_(o.core_) { attach(); }
    Sender(Sender&& o) noexcept : core_(std::move(o.core_)) {}
    Sender& operator=(Sender o) noexcept {
        std::swap(core_, o.core_);
        return *this;
    }
    ~Sender() {
        if (!core_) return;
        std::lock_guard lock(core_->mutex);
        --core_->senders;
    }
    // False when the receiver is gone; the message is dropped then. A message kept wakes the frame loop.
    bool send(T message) const {
        if (!core_) return false;
        {
            std::lock_guard lock(core_->mutex);
            if (!core_->receiver_alive) return false;
            core_->queue.push_back(std::move(message));
        }
        platform::wake_frame_loop();
        return true;
    }

private:
    void attach() {
        if (!core_) return;
        std::lock_guard lock(core_->mutex);
        ++core_->senders;
    }
    std::shared_ptr<ChannelCore<T>> core_;
};

enum class Received : unsigned char { Message, Empty, Closed };

template <class T>
class Receiver {
public:
    explicit Receiver(std::shared_ptr<ChannelCore<T>> core) : core_(std::move(core)) {}
    Receiver(Receiver&&) noexcept = default;
    Receiver& operator=(Receiver&& o) noexcept {
        release();
        core_ = std::move(o.core_);
        return *this;
    }
    Receiver(const Receiver&) = delete;
    Receiver& operator=(const Receiver&) = delete;
    ~Receiver() { release(); }

    // One attempt that never waits.
    Received try_receive(std::optional<T>& out) {
        out.reset();
        if (!core_) return Received::Closed;
        std::lock_guard lock(core_->mutex);
        if (!core_->queue.empty()) {
            out.emplace(std::move(core_->queue.front()));
            core_->queue.pop_front();
            return Received::Message;
        }
        return core_->senders > 0 ? Received::Empty : Received::Closed;
    }

private:
    void release() {
        if (!core_) return;
        std::lock_guard lock(core_->mutex);
        core_->receiver_alive = false;
        core_->queue.clear();
    }
    std::shared_ptr<ChannelCore<T>> core_;
};

template <class T>
std::pair<Sender<T>, Receiver<T>> make_channel() {
    auto core = std::make_shared<ChannelCore<T>>();
    return {Sender<T>(core), Receiver<T>(core)};
}

}  // namespace lum::gnss
