/*
 * Checks that guarded runs a body and hands back its Result or Status, turning an exception into
 * an error with a message in the current language. The first test throws from a table of bodies
 * and compares the text in English and French; the second shows that returned values and errors
 * come through untouched.
 */
#include "base/guarded.h"

#include <gtest/gtest.h>

#include <functional>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/lang_guard.h"

namespace lum {
namespace {

// What a reader, writer or job throws reaches its caller as its message, in either language.
TEST(Guarded, WhatABodyThrowsBecomesItsMessage) {
    struct Case {
        const char* what;
        std::function<Result<int>()> body;
        const char* en;
        const char* fr;
    };
    const Case cases[] = {
        {"an allocation refused", []() -> Result<int> { throw std::bad_alloc(); }, "Not enough memory to open this file.",
         "Mémoire insuffisante pour ouvrir ce fichier."},
        {"a size no container holds",
         []() -> Result<int> {
             std::vector<double> v;
             // Asking for more than max_size throws std::length_error, not std::bad_alloc, yet the
             // same message is expected.
             v.reserve(v.max_size() + 1);
             return 0;
         },
         "Not enough memory to open this file.", "Mémoire insuffisante pour ouvrir ce fichier."},
        {"an array length past the limit",
         []() -> Result<int> {
             // volatile keeps the compiler from knowing the length, so the oversized new[] is
             // really tried at run time and throws.
             volatile std::size_t n = ~std::size_t{0};
             delete[] new double[n];
             return 0;
         },
         "Not enough memory to open this file.", "Mémoire insuffisante pour ouvrir ce fichier."},
        {"another failure", []() -> Result<int> { throw std::runtime_error("clock gone"); }, "Unexpected error: clock gone",
         "Erreur inattendue : clock gone"},
        {"something that is no exception", []() -> Result<int> { throw 7; }, "Unexpected error.", "Erreur inattendue."},
    };
    for (const Case& c : cases) {
        for (const Lang lang : {Lang::En, Lang::Fr}) {
            // The message is worded inside guarded, so the language must be set before the call.
            const test::LangGuard in(lang);
            const Result<int> r = guarded(c.body);
            ASSERT_FALSE(r.ok()) << c.what;
            EXPECT_EQ(r.error(), lang == Lang::En ? c.en : c.fr) << c.what;
        }
    }
}

TEST(Guarded, WhatABodyReturnsPassesUnchanged) {
    const test::LangGuard fr(Lang::Fr);
    EXPECT_EQ(guarded([] { return Result<int>(4); }).value(), 4);
    // An error the body returns is neither translated nor wrapped, even with French set.
    EXPECT_EQ(guarded([] { return Result<int>(fail("its own words")); }).error(), "its own words");
    EXPECT_TRUE(guarded([] { return Status(); }).ok());
    int calls = 0;
    EXPECT_EQ(guarded([&]() -> Status {
                  ++calls;
                  throw std::bad_alloc();
              }).error(),
              "Mémoire insuffisante pour ouvrir ce fichier.");
    // The body is not run again after a failed allocation.
    EXPECT_EQ(calls, 1);
}

}  // namespace
}  // namespace lum
