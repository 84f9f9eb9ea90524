// The key in a real Secret Service. The live cases run only from secret_service_test.sh, which
// starts a keyring daemon on a D-Bus session of its own; elsewhere they are skipped.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "app/map_key.h"
#include "platform/secret_store.h"
#include "shell/state.h"
#include "support/temp_dir.h"

namespace lum::platform {
namespace {

bool live() { return std::getenv("LUMORANT_LIVE_SECRET_SERVICE") != nullptr; }

TEST(SecretServiceLive, StoresReplacesAndClearsTheKey) {
    if (!live()) GTEST_SKIP() << "needs the keyring daemon of secret_service_test.sh";
    auto store = make_system_secret_store(5.0);
    EXPECT_EQ(store->load(), std::optional<std::string>("")) << "an empty keyring answers with no key";
    struct Step {
        std::string saved;
    };
    const Step steps[] = {{" k-1 \xC3\xA9"}, {"k-2"}, {""}, {"k-3"}};
    for (const Step& s : steps) {
        SCOPED_TRACE(s.saved);
        ASSERT_TRUE(store->save(s.saved));
        EXPECT_EQ(store->load(), std::optional<std::string>(s.saved));
        // A store made later (the next start of the program) finds the same key.
        EXPECT_EQ(make_system_secret_store(5.0)->load(), std::optional<std::string>(s.saved));
    }
}

TEST(SecretServiceLive, ProgramKeepsTheKeyFromOneRunToTheNext) {
    if (!live()) GTEST_SKIP() << "needs the keyring daemon of secret_service_test.sh";
    ASSERT_TRUE(make_system_secret_store(5.0)->save(""));
    // First run: the user types a key and quits within the pause.
    start_map_key(make_system_secret_store(5.0), 1.0, 5.0);
    map_key_edited("typed-key");
    stop_map_key();
    // Second run: the key arrives in a frame.
    AppState app;
    start_map_key(make_system_secret_store(5.0), 1.0, 5.0);
    drain_map_key();
    poll_map_key(app);
    EXPECT_EQ(app.maptiler_key, "typed-key");
    EXPECT_TRUE(map_key_remembered());
    stop_map_key();
}

// Without a session bus the system store does not answer.
TEST(SecretServiceAbsent, NoBusMeansNoAnswer) {
    if (live()) GTEST_SKIP() << "a keyring daemon is running";
    test::TempDir dir;
    const char* before = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    const std::string saved = before ? before : "";
    const std::string address = "unix:path=" + dir.file("no-bus").string();
    setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
    auto store = make_system_secret_store(2.0);
    EXPECT_FALSE(store->load().has_value());
    EXPECT_FALSE(store->save("k"));
    if (before) setenv("DBUS_SESSION_BUS_ADDRESS", saved.c_str(), 1);
    else unsetenv("DBUS_SESSION_BUS_ADDRESS");
}

}  // namespace
}  // namespace lum::platform
