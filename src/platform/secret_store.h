#pragma once
// The user's protected storage for the map-service key. Reads and writes run on a worker thread
// so the interface never waits on the storage; writes are debounced because the key dialog
// changes the key on every keystroke. The key is never written anywhere in clear.

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/threads.h"

namespace lum::platform {

class SecretStore {
public:
    virtual ~SecretStore() = default;
    // The stored key (empty when none); nothing when the storage does not answer.
    virtual std::optional<std::string> load() = 0;
    // False when the storage does not answer.
    virtual bool save(const std::string& key) = 0;
};

// For tests and for a session without protected storage.
class MemorySecretStore : public SecretStore {
public:
    bool answers = true;
    int saves = 0;
    std::string stored;
    std::optional<std::string> load() override;
    bool save(const std::string& key) override;

private:
    std::mutex mu_;
};

// Holds the key for the session and hands it to the store behind the interface's back.
class KeyKeeper {
public:
    KeyKeeper(std::shared_ptr<SecretStore> store, double debounce_s = 1.0, double timeout_s = 2.0);
    ~KeyKeeper();
    KeyKeeper(const KeyKeeper&) = delete;
    KeyKeeper& operator=(const KeyKeeper&) = delete;

    // Asks the store for the key; the answer comes through `poll`.
    void request_load(double now_s);
    // The key typed by the user at `now_s`; stored once no edit came for the debounce delay.
    void changed(const std::string& key, double now_s);
    // Per frame: starts a due write; gives the loaded key once, when it has arrived.
    std::optional<std::string> poll(double now_s);
    // False once the store failed to answer (or timed out): the key lives for the session only.
    bool remembered() const;
    // True while an answer or a write is still to come, so the caller keeps polling.
    bool waiting() const;
    // Hands a pending edit to the worker at once, without waiting for the pause (shutdown).
    void flush(double now_s);
    // Waits until the worker has nothing left to do (tests, shutdown).
    void drain();

private:
    void run();

    std::shared_ptr<SecretStore> store_;
    double debounce_s_;
    double timeout_s_;
    mutable std::mutex mu_;
    std::condition_variable cv_;
    bool stop_ = false;
    bool load_wanted_ = false;
    std::optional<double> load_started_;
    std::optional<std::string> loaded_;
    bool remembered_ = true;
    std::optional<std::string> pending_;  // waiting for the debounce delay
    double pending_at_ = 0.0;
    std::optional<std::string> to_write_;  // handed to the worker
    std::optional<double> write_started_;
    bool busy_ = false;
    bool worker_gone_ = false;  // it could not start, or ended on a throw: nothing is stored
    OwnedThread worker_;
};

// The desktop's protected storage (the Secret Service on Linux). Each call gives up after
// `timeout_s`; a storage that does not answer makes the keeper session-only.
std::shared_ptr<SecretStore> make_system_secret_store(double timeout_s = 2.0);

}  // namespace lum::platform
