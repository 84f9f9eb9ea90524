// The channel panel run headlessly: texts too long for the panel end with "…" inside it; only the
// rows in view are built.
#include <gtest/gtest.h>

#include <imgui.h>

#include <string>
#include <vector>

#include "shell/open_save.h"
#include "support/app_harness.h"

namespace lum {
namespace {

TEST(ChannelPanelGui, LongNamesAndTheHintEndWithAnEllipsisInsideThePanel) {
    test::AppHarness t;
    install_recording(*t.app, test::recording_with({"speed", "Front left wheel speed sensor after filtering"}),
                      std::nullopt);
    t.h.frames(2, t.body);
    ASSERT_NE(t.h.find("📈  speed"), nullptr) << "a short name is whole";
    const ui::ItemRecord* row = nullptr;
    for (const ui::ItemRecord& r : t.h.last().items)
        if (r.label.rfind("📈  Front", 0) == 0) row = &r;
    ASSERT_NE(row, nullptr);
    EXPECT_TRUE(row->label.ends_with("…")) << row->label;
    EXPECT_LT(row->label.size(), std::string("📈  Front left wheel speed sensor after filtering").size());
    EXPECT_EQ(row->hover, "Front left wheel speed sensor after filtering") << "the whole name on hover";
    EXPECT_EQ(t.h.find("📈  speed")->hover, "") << "a whole name needs none";

    // The hint line of the panel, in its small font, does not pass the panel either.
    const ui::TextRecord* hint = nullptr;
    for (const ui::TextRecord& r : t.h.last().texts)
        if (r.text.rfind("Double-click: open", 0) == 0) hint = &r;
    ASSERT_NE(hint, nullptr);
    EXPECT_TRUE(hint->text.ends_with("…")) << hint->text;
}

// Of a long list only the rows in view are built; a search brings any row into them.
TEST(ChannelPanelGui, OnlyTheRowsInViewAreBuilt) {
    test::AppHarness t;
    std::vector<std::string> names;
    for (int i = 0; i < 1000; ++i) names.push_back("ch" + std::to_string(i));
    install_recording(*t.app, test::recording_with(names), std::nullopt);
    t.h.frames(3, t.body);
    auto rows = [&] {
        std::size_t n = 0;
        for (const ui::ItemRecord& r : t.h.last().items) n += r.label.rfind("📈  ch", 0) == 0;
        return n;
    };
    EXPECT_NE(t.h.find("📈  ch0"), nullptr);
    EXPECT_GT(rows(), 5u);
    EXPECT_LT(rows(), 100u);
    EXPECT_EQ(t.h.find("📈  ch999"), nullptr);
    t.app->channel_search = "ch999";
    t.h.frames(2, t.body);
    EXPECT_NE(t.h.find("📈  ch999"), nullptr);
    EXPECT_EQ(rows(), 1u);
}

}  // namespace
}  // namespace lum
