#include "platform/ui.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include <imgui_internal.h>

#include "platform/fonts.h"
#include "platform/gui_harness.h"
#include "windows/instruments/instrument_background.h"

namespace lum {
namespace {

// Decodes UTF-8 the way the toolkit does, to count what it would see.
std::vector<char32_t> code_points(const std::string& s) {
    std::vector<char32_t> out;
    const char* p = s.c_str();
    const char* end = p + s.size();
    while (p < end) {
        unsigned int c = 0;
        int n = ImTextCharFromUtf8(&c, p, end);
        if (n <= 0) break;
        out.push_back(c);
        p += n;
    }
    return out;
}

TEST(UiLabels, EmojiAboveTheBasicPlaneBecomePrivateUseCodePoints) {
    struct Case {
        std::string label;
        std::vector<char32_t> toolkit;
    };
    const Case cases[] = {
        {"📂  Open file…", {0xE00A, ' ', ' ', 'O', 'p', 'e', 'n', ' ', 'f', 'i', 'l', 'e', 0x2026}},
        {"🧊🧮", {0xE01E, 0xE01F}},
        {"Plain · text", {'P', 'l', 'a', 'i', 'n', ' ', 0xB7, ' ', 't', 'e', 'x', 't'}},
        {"⚖ Compare", {0x2696, ' ', 'C', 'o', 'm', 'p', 'a', 'r', 'e'}},  // in the basic plane: unchanged
    };
    for (const Case& c : cases) {
        std::string t = ui::to_toolkit(c.label);
        EXPECT_EQ(code_points(t), c.toolkit) << c.label;
    }
    // An unknown emoji and a cut sequence pass through untouched (never read past the end).
    EXPECT_EQ(ui::to_toolkit("a😀b"), "a😀b");
    std::string cut = std::string("x") + "\xF0\x9F\x93";
    EXPECT_EQ(ui::to_toolkit(cut), cut);
}

// The toolkit reserves vertices for every byte of a line it draws: a name of megabytes (a tab,
// a window, a channel) reserved gigabytes. Texts are cut before they are handed over, an item's
// short hidden identifier kept.
TEST(UiLabels, AVeryLongTextReservesLittleToDraw) {
    const std::string huge(4u << 20, 'x');
    const std::string shown = ui::to_toolkit(huge + "##tab3");
    EXPECT_EQ(shown, std::string(4096, 'x') + "…##tab3");
    EXPECT_EQ(ui::to_toolkit(std::string(4096, 'y')), std::string(4096, 'y'));
    EXPECT_LE(ui::to_toolkit("é" + huge + "##" + huge).size(), 2 * 4096 + 6u);
    // Never cut inside a character.
    EXPECT_EQ(ui::to_toolkit(std::string(4095, 'a') + "é" + huge), std::string(4095, 'a') + "…");

    test::GuiHarness h;
    auto body = [&] {
        ImGui::Begin("long names");
        ui::label(huge);
        (void)ui::selectable(huge + "##row", false);
        (void)ui::button(huge);
        ImGui::End();
    };
    h.frames(2, body);
    const ImDrawData* draw = ImGui::GetDrawData();
    ASSERT_NE(draw, nullptr);
    for (int i = 0; i < draw->CmdListsCount; ++i)
        EXPECT_LT(draw->CmdLists[i]->VtxBuffer.Capacity, 200000) << "list " << i;
}

TEST(UiFonts, EveryTextOfTheProgramHasItsGlyphs) {
    test::GuiHarness h;
    ImFont* body = ImGui::GetIO().Fonts->Fonts[0];
    const std::string symbols =
        "©«°±²³µ·¹»½ÀÉ×àâçèéêîï÷ùƒΔΣΦΩαβγδζθλνπρστφχψω–—“”•…′⁰⁴⁵⁶⁷⁹⁻ⁿ₀₃ₓℹ←↑→↔↺⇄−√∞≈≠≤≥⊗⌈⌉⌊⌋⌖⏳⏸⏺■▶▸◆●★⚖⚙⚠⛰✂✏✓✔✕✖✨✳❓➕⟳⤵⬇＋×";
    for (char32_t cp : code_points(symbols))
        EXPECT_NE(body->FindGlyphNoFallback(ImWchar(cp)), nullptr) << std::hex << unsigned(cp);

    // The emoji stand-ins: a glyph with painted pixels for each, in every text face (the large
    // display sizes of the mono face hold only what numbers and units are written with).
    unsigned char* pixels = nullptr;
    int w = 0, hgt = 0;
    ImGui::GetIO().Fonts->GetTexDataAsRGBA32(&pixels, &w, &hgt);
    for (ui::Font face : {ui::Font::Body, ui::Font::Bold, ui::Font::Heading, ui::Font::Small, ui::Font::Mono}) {
        ImFont* f = ui::font(face);
        for (std::size_t i = 0; i < ui::mapped_code_points().size(); ++i) {
            const ImFontGlyph* g = f->FindGlyphNoFallback(ImWchar(ui::kPrivateUseBase + i));
            ASSERT_NE(g, nullptr) << i;
            int x0 = int(g->U0 * w), x1 = int(g->U1 * w), y0 = int(g->V0 * hgt), y1 = int(g->V1 * hgt);
            int inked = 0;
            for (int y = y0; y < y1; ++y)
                for (int x = x0; x < x1; ++x) inked += pixels[4 * (y * w + x) + 3] > 0;
            EXPECT_GT(inked, 4) << "emoji U+" << std::hex << unsigned(ui::mapped_code_points()[i]);
        }
    }
}

// Characters of channel names and of the instruments' read-outs, in every font (the painters'
// monospaced text included), the read-out symbols inked.
TEST(UiFonts, EveryFontInksTheNameAndReadoutCharacters) {
    test::GuiHarness h;
    unsigned char* pixels = nullptr;
    int w = 0, hgt = 0;
    ImGui::GetIO().Fonts->GetTexDataAsRGBA32(&pixels, &w, &hgt);
    for (ImFont* f : ImGui::GetIO().Fonts->Fonts)
        for (char32_t cp : code_points("_θφΔ×°")) {
            const ImFontGlyph* g = f->FindGlyphNoFallback(ImWchar(cp));
            ASSERT_NE(g, nullptr) << std::hex << unsigned(cp) << " at " << f->FontSize;
            // The underscore's stroke is thinner than a pixel: at 11 and 12.5 px it lands across two
            // rows and inks neither fully, so only its presence is checked.
            if (cp == '_') continue;
            int peak = 0;
            for (int y = int(g->V0 * hgt); y < int(std::ceil(g->V1 * hgt)); ++y)
                for (int x = int(g->U0 * w); x < int(std::ceil(g->U1 * w)); ++x)
                    peak = std::max(peak, int(pixels[4 * (y * w + x) + 3]));
            EXPECT_GT(peak, 160) << "U+" << std::hex << unsigned(cp) << " at " << f->FontSize;
        }
}

TEST(UiRecord, ItemsCarryLabelIdentityStateAndHoverText) {
    test::GuiHarness h;
    int clicks = 0;
    auto body = [&] {
        ImGui::SetNextWindowPos(ImVec2(10, 10));
        ImGui::Begin("test window");
        if (ui::button("💾  Save##b1")) ++clicks;
        ui::hover_text("Saves it");
        ui::button("Greyed", false);
        ui::selectable("Chosen", true);
        ui::label_colored(Rgba{1, 2, 3, 255}, "painted");
        ImGui::End();
    };
    h.frame(body);
    const ui::ItemRecord* save = h.find("💾  Save");
    ASSERT_NE(save, nullptr);
    EXPECT_EQ(save->id, "💾  Save##b1");
    EXPECT_EQ(save->hover, "Saves it");
    EXPECT_TRUE(save->enabled);
    EXPECT_GT(save->max.x, save->min.x);
    EXPECT_FALSE(h.find("Greyed")->enabled);
    EXPECT_TRUE(h.find("Chosen")->selected);
    EXPECT_EQ(h.find_text("painted")->color, (Rgba{1, 2, 3, 255}));

    ASSERT_TRUE(h.click("💾  Save", body));
    EXPECT_EQ(clicks, 1);
    EXPECT_TRUE(h.find("💾  Save")->clicked);
    ASSERT_TRUE(h.click("Greyed", body));  // drawn but inert
    EXPECT_EQ(clicks, 1);
    EXPECT_FALSE(h.find("Greyed")->clicked);
}

TEST(UiKeys, AConsumedKeyIsNotSeenAgainInTheSameFrame) {
    test::GuiHarness h;
    struct Seen {
        bool first = false, second = false, ctrl_z = false, plain_z = false;
    } seen;
    h.press_key(ui::Key::Home);
    h.frame([&] {
        seen.first = ui::consume_key(ui::Key::Home);
        seen.second = ui::key_pressed(ui::Key::Home);
    });
    EXPECT_TRUE(seen.first);
    EXPECT_FALSE(seen.second);
    h.press_key(ui::Key::Z, ui::ModCtrl);
    h.frame([&] {
        seen.plain_z = ui::key_pressed(ui::Key::Z);
        seen.ctrl_z = ui::key_pressed(ui::Key::Z, ui::ModCtrl);
    });
    EXPECT_FALSE(seen.plain_z);  // modifiers must match exactly
    EXPECT_TRUE(seen.ctrl_z);
    h.frame([&] { seen.first = ui::key_pressed(ui::Key::Home); });
    EXPECT_FALSE(seen.first);  // released after its frame
}

// Our colours are premultiplied; what reaches the toolkit must be straight alpha, or translucent
// fills come out darker than meant. Premultiplying the result gives the colour back.
TEST(UiColours, PremultipliedColoursReachTheToolkitStraight) {
    struct Case {
        Rgba in, straight;
    };
    const Case cases[] = {
        {{10, 20, 30, 255}, {10, 20, 30, 255}},     // opaque: unchanged
        {{109, 121, 112, 140}, {199, 220, 204, 140}},
        {{64, 19, 14, 89}, {183, 54, 40, 89}},
        {{128, 0, 64, 128}, {255, 0, 128, 128}},
        {{200, 0, 0, 100}, {255, 0, 0, 100}},       // not a valid premultiplied colour: clamped
        {{5, 6, 7, 0}, {0, 0, 0, 0}},               // fully transparent
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ui::straight_alpha(c.in), c.straight) << int(c.in.r) << "," << int(c.in.a);
        EXPECT_EQ(ui::to_u32(c.in), c.straight.packed());
        const ImVec4 v = ui::to_vec4(c.in);
        EXPECT_FLOAT_EQ(v.x, c.straight.r / 255.0f);
        EXPECT_FLOAT_EQ(v.w, c.straight.a / 255.0f);
    }
    for (const Case& c : {cases[1], cases[2], cases[3]}) {
        const Rgba back = premultiplied(c.straight.r, c.straight.g, c.straight.b, c.straight.a);
        EXPECT_NEAR(back.r, c.in.r, 1);
        EXPECT_NEAR(back.g, c.in.g, 1);
        EXPECT_NEAR(back.b, c.in.b, 1);
        EXPECT_EQ(back.a, c.in.a);
    }
}

}  // namespace
}  // namespace lum
