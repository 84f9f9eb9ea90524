/*
 * Fills a LayoutConfig from loop counters and constants alone, so repeated calls build the same
 * content. Curves are completed before they are pushed into their window, windows before their
 * panel and panels before the document, because push_back copies the object as it stands.
 */
#pragma once
// The layout document of the settings benchmarks: 10 panels x 10 windows x 8 curves with
// filters, fixed ranges and reference lines, 2 000 glossary entries, one channel calibration.

#include <cstdint>
#include <string>

#include "persistence/settings_types.h"

namespace lum::bench {

inline LayoutConfig benchmark_layout() {
    LayoutConfig doc;
    for (int t = 0; t < 10; ++t) {
        TabConfig tab;
        tab.name = "Panel " + std::to_string(t + 1);
        tab.map_open = t % 3 == 0;
        for (int w = 0; w < 10; ++w) {
            WindowConfig win;
            win.title = "Window " + std::to_string(t * 10 + w);
            win.kind = static_cast<WindowKind>(w % 13);
            win.y_layout = w % 2 ? YLayout{YLayoutKind::Lanes} : YLayout::shared_fixed(-12.5, 250.0);
            win.rect = RectConfig{0.1f * w, 0.05f * t, 0.33f, 0.25f};
            win.area_heights = {0.6f, 0.4f};
            for (int c = 0; c < 8; ++c) {
                CurveConfig curve;
                // Numbers run from 0 to 799 without repeats: panel 2, window 3, curve 5 gives 160
                // + 24 + 5 = 189.
                curve.channel = "channel_" + std::to_string(t * 80 + w * 8 + c);
                curve.color = {static_cast<std::uint8_t>(30 * c), 120, 200, 255};
                // The different moduli mix the options: curve 0 gets filter, fixed range and
                // reference lines, while curves 1, 5 and 7 get none.
                curve.filter = c % 3 == 0 ? Filter::low_pass(12.5) : Filter::none();
                curve.y_mode = c % 4 == 0 ? CurveYMode::fixed(0.0, 13000.0) : CurveYMode{};
                curve.shift_x = 0.125 * c;
                if (c % 2 == 0) curve.ref_lines = {RefLine::custom(4.75), RefLine{RefLineKind::Avg}};
                curve.area = static_cast<std::uint64_t>(c % 2);
                curve.man_top = 0.1f * static_cast<float>(c % 5);
                win.curves.push_back(curve);
            }
            tab.windows.push_back(win);
        }
        doc.tabs.push_back(tab);
    }
    for (int i = 0; i < 2000; ++i) {
        // The first 800 names match the curves' channels; the other 1200 belong to no curve.
        doc.glossary.push_back({"channel_" + std::to_string(i), "Description of channel number " + std::to_string(i)});
    }
    doc.fusion = FusionConfig{};
    doc.channel_cals.push_back({"channel_3", 1.8, 32.0, "°F"});
    return doc;
}

}  // namespace lum::bench
