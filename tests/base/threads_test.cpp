#include "base/threads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>

#include "support/lang_guard.h"

namespace lum {
namespace {

// What the body of a started thread throws reaches its owner as its message, on that thread.
TEST(Threads, WhatABodyThrowsIsHandedToItsOwner) {
    test::LangGuard lang(Lang::En);
    struct Case {
        const char* what;
        void (*body)();
        const char* message;
    };
    const Case cases[] = {
        {"an allocation refused", [] { throw std::bad_alloc(); }, "Not enough memory to open this file."},
        {"a plain exception", [] { throw std::runtime_error("bad bytes"); }, "Unexpected error: bad bytes"},
        {"something that is no exception", [] { throw 7; }, "Unexpected error."},
    };
    for (const Case& c : cases) {
        for (bool owned : {false, true}) {
            std::promise<std::string> said;
            std::future<std::string> heard = said.get_future();
            const std::thread::id caller = std::this_thread::get_id();
            std::atomic<bool> on_caller{true};
            ThreadFailure failed = [&](const std::string& m) {
                on_caller = std::this_thread::get_id() == caller;
                said.set_value(m);
            };
            if (owned) {
                OwnedThread t = start_owned_thread("test", kWaiterStack, c.body, failed);
                EXPECT_TRUE(t.joinable()) << c.what;
                t.join();
                EXPECT_FALSE(t.joinable());
            } else {
                EXPECT_TRUE(start_thread("test", kWaiterStack, c.body, failed)) << c.what;
            }
            ASSERT_EQ(heard.wait_for(std::chrono::seconds(10)), std::future_status::ready) << c.what;
            EXPECT_EQ(heard.get(), c.message) << c.what;
            EXPECT_FALSE(on_caller.load()) << c.what << ": said on the thread itself";
        }
    }
}

// A start the system refuses is the owner's message, said before the start returns; the body
// never runs and nothing is thrown on the caller's thread.
TEST(Threads, ARefusedStartIsTheOwnersMessage) {
    for (Lang l : {Lang::En, Lang::Fr}) {
        test::LangGuard lang(l);
        const std::string expected = l == Lang::En
                                         ? "Could not start the job: the system grants no more threads."
                                         : "Impossible de démarrer la tâche : le système n'accorde plus de fil d'exécution.";
        auto ran = std::make_shared<std::atomic<bool>>(false);
        std::string message;
        fail_next_thread_starts(2);
        EXPECT_FALSE(start_thread("test", kWaiterStack, [ran] { *ran = true; },
                                  [&](const std::string& m) { message = m; }));
        EXPECT_EQ(message, expected);
        message.clear();
        OwnedThread t = start_owned_thread("test", kWaiterStack, [ran] { *ran = true; },
                                           [&](const std::string& m) { message = m; });
        EXPECT_FALSE(t.joinable());
        EXPECT_EQ(message, expected);
        EXPECT_FALSE(ran->load());
        // The hook is spent: the next start runs.
        OwnedThread u = start_owned_thread("test", kWaiterStack, [ran] { *ran = true; }, {});
        u.join();
        EXPECT_TRUE(ran->load());
    }
    // A real refusal: a stack larger than the whole address space of the process.
    test::LangGuard lang(Lang::En);
    std::string message;
    bool ran = false;
    EXPECT_FALSE(start_thread("test", std::size_t(1) << 47, [&] { ran = true; },
                              [&](const std::string& m) { message = m; }));
    EXPECT_FALSE(ran);
    EXPECT_EQ(message.rfind("Could not start the job: ", 0), 0u) << message;
}

// A worker with no window says its failure on the standard error and the program goes on.
TEST(Threads, AFailureWithNoWindowIsLogged) {
    test::LangGuard lang(Lang::En);
    testing::internal::CaptureStderr();
    fail_next_thread_starts(1);
    EXPECT_FALSE(start_thread("test", kWaiterStack, [] {}, log_thread_failure("key keeper")));
    OwnedThread t = start_owned_thread("test", kWaiterStack, [] { throw std::runtime_error("no bus"); },
                                       log_thread_failure("key keeper"));
    t.join();
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "lumorant: key keeper: Could not start the job: the system grants no more threads.\n"
              "lumorant: key keeper: Unexpected error: no bus\n");
}

}  // namespace
}  // namespace lum
