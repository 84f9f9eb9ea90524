/*
 * Keeps one key in a slow store without blocking the caller, next to a store that lives in memory.
 * The caller's side leaves requests under mu_ and wakes the worker through cv_; run makes the
 * store calls, and poll hands a loaded key back. Debounce and timeouts advance only when poll is
 * called, on the caller's clock. After a failure or timeout remembered_ turns false, no method
 * here raises it again, and later keys are not written.
 */
#include "platform/secret_store.h"

namespace lum::platform {

std::optional<std::string> MemorySecretStore::load() {
    std::lock_guard lock(mu_);
    // An empty result means the store failed; KeyKeeper then stops remembering.
    if (!answers) return std::nullopt;
    return stored;
}

bool MemorySecretStore::save(const std::string& key) {
    std::lock_guard lock(mu_);
    if (!answers) return false;
    ++saves;
    stored = key;
    return true;
}

KeyKeeper::KeyKeeper(std::shared_ptr<SecretStore> store, double debounce_s, double timeout_s)
    : store_(std::move(store)), debounce_s_(debounce_s), timeout_s_(timeout_s) {
    // No window shows the keeper's failure: it is logged, and the key lives for the session only.
    const ThreadFailure logged = log_thread_failure("key keeper");
    worker_ = start_owned_thread("lum-key-keeper", kJobStack, [this] { run(); },
                                 [this, logged](const std::string& message) {
                                     logged(message);
                                     {
                                         std::lock_guard lock(mu_);
                                         // Lets drain return although a request may still be set
                                         // that no worker will take.
                                         worker_gone_ = true;
                                         remembered_ = false;
                                         busy_ = false;
                                     }
                                     cv_.notify_all();
                                 });
}

KeyKeeper::~KeyKeeper() {
    {
        std::lock_guard lock(mu_);
        // The worker looks at this before any request, so a queued write is dropped, while a store
        // call under way is waited for. To keep the last key, call flush and drain first.
        stop_ = true;
    }
    cv_.notify_all();
    worker_.join();
}

void KeyKeeper::request_load(double now_s) {
    {
        std::lock_guard lock(mu_);
        load_wanted_ = true;
        load_started_ = now_s;
    }
    cv_.notify_all();
}

void KeyKeeper::changed(const std::string& key, double now_s) {
    std::lock_guard lock(mu_);
    pending_ = key;
    // Each change restarts the wait: with a debounce of 1 s, changes at 10.0 and 10.6 are written
    // from 11.6 on.
    pending_at_ = now_s;
    // A key typed before the stored one arrived wins over it.
    load_started_.reset();
    loaded_.reset();
}

std::optional<std::string> KeyKeeper::poll(double now_s) {
    std::optional<std::string> out;
    bool wake = false;
    {
        std::lock_guard lock(mu_);
        if (pending_ && now_s - pending_at_ >= debounce_s_ && remembered_) {
            to_write_ = std::move(pending_);
            // Moving from an optional leaves it engaged, so it must be emptied by hand.
            pending_.reset();
            write_started_ = now_s;
            wake = true;
        }
        // A late load is not abandoned: its key is still handed out when it comes.
        const bool late_load = load_started_ && !loaded_ && now_s - *load_started_ > timeout_s_;
        const bool late_write = write_started_ && now_s - *write_started_ > timeout_s_;
        if (late_load || late_write) remembered_ = false;
        if (loaded_) {
            out = std::move(loaded_);
            loaded_.reset();
            load_started_.reset();
        }
    }
    if (wake) cv_.notify_all();
    return out;
}

bool KeyKeeper::remembered() const {
    std::lock_guard lock(mu_);
    return remembered_;
}

bool KeyKeeper::waiting() const {
    std::lock_guard lock(mu_);
    return remembered_ && (pending_ || load_started_ || to_write_ || write_started_);
}

void KeyKeeper::flush(double now_s) {
    bool wake = false;
    {
        std::lock_guard lock(mu_);
        if (pending_ && remembered_) {
            to_write_ = std::move(pending_);
            pending_.reset();
            write_started_ = now_s;
            wake = true;
        }
    }
    if (wake) cv_.notify_all();
}

void KeyKeeper::drain() {
    std::unique_lock lock(mu_);
    // A key still in its debounce is not waited for, hence flush before this.
    cv_.wait(lock, [&] { return worker_gone_ || (!busy_ && !load_wanted_ && !to_write_); });
}

void KeyKeeper::run() {
    std::unique_lock lock(mu_);
    for (;;) {
        cv_.wait(lock, [&] { return stop_ || load_wanted_ || to_write_; });
        if (stop_) return;
        busy_ = true;
        if (load_wanted_) {
            load_wanted_ = false;
            lock.unlock();
            std::optional<std::string> got = store_->load();
            lock.lock();
            // The lock was free during the load, so changed may have cleared load_started_
            // meanwhile; the stored key is then discarded.
            if (!got) remembered_ = false;
            else if (load_started_) loaded_ = std::move(got);
        } else {
            std::string key = std::move(*to_write_);
            // Emptied before the lock is released, so a newer key set during the save stays for
            // the next round.
            to_write_.reset();
            lock.unlock();
            const bool ok = store_->save(key);
            lock.lock();
            write_started_.reset();
            if (!ok) remembered_ = false;
        }
        busy_ = false;
        cv_.notify_all();
    }
}

}  // namespace lum::platform
