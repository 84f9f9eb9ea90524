// A start under an address limit: the renderer's threads narrowed where that makes the window fit,
// a refusal that says why where nothing does, and no change without a limit.
#include <gtest/gtest.h>

#include "base/text.h"
#include "platform/start_room.h"

namespace lum {
namespace {

using platform::StartPlan;
using platform::StartRoom;

// A decimal megabyte, the unit of the refusal text: 390 * kMB is printed as 390 MB.
constexpr std::uint64_t kMB = 1000 * 1000;

TEST(StartRoom, ThreadsAreNarrowedToFitAndAStartThatCannotFitIsRefused) {
    struct Case {
        const char* what;
        // In order: the address limit, the core count and the thread count the user has set.
        StartRoom room;
        bool fits;
        // nullopt when the plan names no thread count, both for a start that fits as it is and for
        // one that is refused.
        std::optional<unsigned> threads;
    };
    // Sixteen cores get 4 threads at 500 MB and 2 at 460 MB, but 450 MB is refused although two
    // cores fit in 420 MB, so the core count adds to the need beyond the render threads. A count
    // set by the user is not narrowed: 16 threads at 500 MB are refused.
    const Case cases[] = {
        {"no limit, every core", {std::nullopt, 16, std::nullopt}, true, std::nullopt},
        {"room for all, two cores", {500 * kMB, 2, std::nullopt}, true, std::nullopt},
        {"two cores at 420 MB", {420 * kMB, 2, std::nullopt}, true, std::nullopt},
        {"two cores at 410 MB", {410 * kMB, 2, std::nullopt}, false, std::nullopt},
        {"two cores at 380 MB", {380 * kMB, 2, std::nullopt}, false, std::nullopt},
        {"sixteen cores at 500 MB", {500 * kMB, 16, std::nullopt}, true, 4u},
        {"sixteen cores at 460 MB", {460 * kMB, 16, std::nullopt}, true, 2u},
        {"sixteen cores at 450 MB", {450 * kMB, 16, std::nullopt}, false, std::nullopt},
        {"sixteen cores with room for all", {1000 * kMB, 16, std::nullopt}, true, std::nullopt},
        {"the user's own threads are kept where they fit", {1000 * kMB, 16, 4u}, true, std::nullopt},
        {"and refused where they do not", {500 * kMB, 16, 16u}, false, std::nullopt},
    };
    for (const Case& c : cases) {
        const StartPlan plan = platform::plan_start(c.room);
        EXPECT_EQ(plan.fits, c.fits) << c.what;
        EXPECT_EQ(plan.render_threads, c.threads) << c.what;
        if (c.fits && c.room.address_limit) {
            EXPECT_LE(plan.need, *c.room.address_limit) << c.what;
        }
        // Every refused case has a limit, so it can be read here without a check.
        if (!c.fits) {
            EXPECT_GT(plan.need, *c.room.address_limit) << c.what;
        }
    }
}

TEST(StartRoom, TheRefusalNamesTheLimitAndTheNeedInBothLanguages) {
    // Two cores need 416 MB, which is why 420 MB fits above and 410 MB does not.
    const StartRoom room{390 * kMB, 2, std::nullopt};
    const StartPlan plan = platform::plan_start(room);
    ASSERT_FALSE(plan.fits);
    set_current_lang(Lang::En);
    EXPECT_EQ(platform::start_refusal_text(room, plan),
              "Lumorant cannot start: the address space limit (390 MB) is below the 416 MB the window and its "
              "renderer need.");
    set_current_lang(Lang::Fr);
    EXPECT_EQ(platform::start_refusal_text(room, plan),
              "Lumorant ne peut pas démarrer : la limite d'espace d'adressage (390 Mo) est sous les 416 Mo qu'il "
              "faut à la fenêtre et à son rendu.");
}

}  // namespace
}  // namespace lum
