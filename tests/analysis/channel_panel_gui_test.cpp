// The channel panel run headlessly: texts too long for the panel end with "…" inside it.
#include <gtest/gtest.h>

#include <imgui.h>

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

    // The hint line of the panel, in its small font, does not pass the panel either.
    const ui::TextRecord* hint = nullptr;
    for (const ui::TextRecord& r : t.h.last().texts)
        if (r.text.rfind("Double-click: open", 0) == 0) hint = &r;
    ASSERT_NE(hint, nullptr);
    EXPECT_TRUE(hint->text.ends_with("…")) << hint->text;
}

}  // namespace
}  // namespace lum
