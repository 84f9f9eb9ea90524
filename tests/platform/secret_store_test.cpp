// The key keeper: debounced writes, loading off the interface thread, a store that does not answer.
#include <gtest/gtest.h>

#include "platform/secret_store.h"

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

}  // namespace
}  // namespace lum::platform
