// Searching and sorting channel lists, and the rate text of the channel panel.
#include <gtest/gtest.h>

#include "analysis/channel_search.h"

namespace lum {
namespace {

TEST(ChannelSearch, QueryAndOrder) {
    const std::vector<std::string> names{"acc_x", "Speed", "Acc_Y", "brake", "ACC_x", "Élan"};
    struct Case {
        const char* query;
        bool az;
        std::vector<std::size_t> expected;
    };
    const Case cases[] = {
        {"", false, {0, 1, 2, 3, 4, 5}},
        {"   ", false, {0, 1, 2, 3, 4, 5}},
        {"ACC", false, {0, 2, 4}},
        {"  acc ", false, {0, 2, 4}},
        {"zzz", false, {}},
        {"", true, {0, 4, 2, 3, 1, 5}},  // acc_x twice in file order, before acc_y
        {"élan", false, {5}},
    };
    for (const Case& c : cases) EXPECT_EQ(search_channels(names, c.query, c.az), c.expected) << c.query;
    EXPECT_TRUE(channel_name_order(names, 3, 1));
    EXPECT_FALSE(channel_name_order(names, 0, 4));
    EXPECT_EQ(lower_utf8("ÀÉÎ\xff"), "àéî\xff");
}

TEST(ChannelSearch, RateText) {
    EXPECT_EQ(sample_rate_text(1000.0), "1000 Hz");
    EXPECT_EQ(sample_rate_text(0.5), "0.50 Hz");
    EXPECT_EQ(sample_rate_text(0.0), "");
    EXPECT_EQ(sample_rate_text(-3.0), "");
}

}  // namespace
}  // namespace lum
