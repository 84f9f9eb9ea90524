// The key keeper: debounced writes, loading off the interface thread, a store that does not answer.
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

#include "base/threads.h"
#include "platform/secret_store.h"
#include "support/lang_guard.h"

namespace lum::platform {
namespace {

TEST(KeyKeeper, TypingIsStoredOnceAfterThePause) {
    auto store = std::make_shared<MemorySecretStore>();
    KeyKeeper keeper(store, 1.0, 2.0);
    const char* keystrokes[] = {"a", "ab", "abc", "abcd "};
    double t = 0.0;
    for (const char* k : keystrokes) {
        keeper.changed(k, t);
        keeper.poll(t);
        t += 0.2;
    }
    keeper.drain();
    EXPECT_EQ(store->saves, 0) << "still typing";
    keeper.poll(t + 1.0);
    keeper.drain();
    EXPECT_EQ(store->saves, 1);
    EXPECT_EQ(store->stored, "abcd ") << "kept as typed, spaces included";
    keeper.poll(t + 5.0);
    keeper.drain();
    EXPECT_EQ(store->saves, 1);
    EXPECT_TRUE(keeper.remembered());
}

TEST(KeyKeeper, LoadedKeyArrivesThroughPoll) {
    auto store = std::make_shared<MemorySecretStore>();
    store->stored = "k-123";
    KeyKeeper keeper(store);
    keeper.request_load(0.0);
    keeper.drain();
    EXPECT_EQ(keeper.poll(0.1), std::optional<std::string>("k-123"));
    EXPECT_FALSE(keeper.poll(0.2)) << "given once";

    // A key typed before the stored one arrives wins.
    KeyKeeper other(store);
    other.request_load(0.0);
    other.changed("typed", 0.0);
    other.drain();
    EXPECT_FALSE(other.poll(0.1));
}

TEST(KeyKeeper, WithoutStorageTheKeyIsForTheSessionOnly) {
    auto store = std::make_shared<MemorySecretStore>();
    store->answers = false;
    KeyKeeper keeper(store, 0.5, 2.0);
    keeper.request_load(0.0);
    keeper.drain();
    EXPECT_FALSE(keeper.poll(0.1));
    EXPECT_FALSE(keeper.remembered());
    keeper.changed("abc", 1.0);
    keeper.poll(2.0);
    keeper.drain();
    EXPECT_EQ(store->saves, 0);
}

TEST(KeyKeeper, FlushStoresAnEditStillInItsPause) {
    auto store = std::make_shared<MemorySecretStore>();
    KeyKeeper keeper(store, 1.0, 2.0);
    EXPECT_FALSE(keeper.waiting());
    keeper.changed("abc", 0.0);
    EXPECT_TRUE(keeper.waiting()) << "a write is due later";
    keeper.flush(0.1);
    keeper.drain();
    EXPECT_EQ(store->saves, 1);
    EXPECT_EQ(store->stored, "abc");
    keeper.poll(0.2);
    EXPECT_FALSE(keeper.waiting());

    // Without storage nothing is written and nothing is awaited.
    store->answers = false;
    KeyKeeper lost(store, 1.0, 2.0);
    lost.request_load(0.0);
    lost.drain();
    lost.changed("xyz", 0.0);
    lost.flush(0.1);
    lost.drain();
    EXPECT_FALSE(lost.waiting());
    EXPECT_EQ(store->stored, "abc");
}

// A store that throws.
struct ThrowingStore : SecretStore {
    std::optional<std::string> load() override { throw std::runtime_error("no bus"); }
    bool save(const std::string&) override { throw std::runtime_error("no bus"); }
};

// A keeper whose worker cannot start, or ends on a throw of its store, logs it (no window shows
// it) and keeps the key for the session only; nothing waits for it and the program goes on.
TEST(KeyKeeper, AWorkerThatCannotStartOrThrowsIsLoggedAndTheKeyIsForTheSession) {
    test::LangGuard english(Lang::En);
    struct Case {
        const char* what;
        bool refuse_start;
        std::shared_ptr<SecretStore> store;
        const char* logged;
    };
    const Case cases[] = {
        {"no thread", true, std::make_shared<MemorySecretStore>(),
         "lumorant: key keeper: Could not start the job: the system grants no more threads.\n"},
        {"a store that throws", false, std::make_shared<ThrowingStore>(),
         "lumorant: key keeper: Unexpected error: no bus\n"},
    };
    for (const Case& c : cases) {
        testing::internal::CaptureStderr();
        if (c.refuse_start) fail_next_thread_starts(1);
        {
            KeyKeeper keeper(c.store, 0.5, 2.0);
            keeper.request_load(0.0);
            keeper.drain();
            EXPECT_FALSE(keeper.poll(0.1)) << c.what;
            EXPECT_FALSE(keeper.remembered()) << c.what;
            keeper.changed("abc", 1.0);
            keeper.flush(1.1);
            keeper.drain();
            EXPECT_FALSE(keeper.waiting()) << c.what;
        }
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.logged) << c.what;
    }
}

}  // namespace
}  // namespace lum::platform
