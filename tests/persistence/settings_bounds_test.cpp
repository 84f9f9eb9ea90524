// Every list a layout document can hold has a bound that applying it keeps to: the lists are found
// by walking the arrays the writer emits, so a list added to the records later fails here until it
// has one.
#include "persistence/settings_bounds.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include <nlohmann/json.hpp>

#include "persistence/settings_files.h"
#include "support/lang_guard.h"

namespace lum {
namespace {

using nlohmann::json;

// One entry in every list of the document, nested ones included, in both forms (tabs and the
// single-panel windows).
LayoutConfig one_of_each() {
    CurveConfig curve;
    curve.channel = "speed";
    curve.ref_lines = {RefLine::custom(1.5)};
    WindowConfig window;
    window.title = "W";
    window.curves = {curve};
    window.xy_x_curves = {curve};
    window.area_heights = {1.0f};
    window.rect = RectConfig{0.0f, 0.0f, 0.5f, 0.5f};
    TabConfig tab;
    tab.name = "T";
    tab.windows = {window};
    tab.map_rect = RectConfig{0.5f, 0.0f, 0.5f, 0.5f};
    LayoutConfig doc;
    doc.tabs = {tab};
    doc.windows = {window};
    doc.fusion = FusionConfig{};
    doc.channel_cals = {{"speed", 2.0, 0.0, "m/s"}};
    doc.channel_filters = {{"speed", Filter::low_pass(5.0)}};
    doc.virtual_channels = {{"double", "speed * 2"}};
    doc.laps.manual = {12.5};
    doc.laps.trigger = TriggerConfig{"speed", 1.0, Edge::Rising};
    doc.laps.gate = GateConfig{};
    doc.aliases = {{"gps_speed_kmh", {{"speed", 3.6, 0.0}}}};
    doc.glossary = {{"speed", "ground speed"}};
    return doc;
}

json written(const LayoutConfig& doc) {
    std::string text;
    EXPECT_TRUE(layout_to_compact_json(doc, text).ok());
    return json::parse(text);
}

// Each array of the document by its path ("tabs[].windows[].curves"), with its largest length.
void find_lists(const json& v, const std::string& path, std::map<std::string, std::size_t>& lists) {
    if (v.is_array()) {
        lists[path] = std::max(lists[path], v.size());
        for (const json& e : v) find_lists(e, path + "[]", lists);
    } else if (v.is_object()) {
        for (const auto& [key, e] : v.items()) find_lists(e, path.empty() ? key : path + "." + key, lists);
    }
}

// The first array at `path`, reached through the first element of every list on the way.
json& list_at(json& doc, const std::string& path) {
    json* at = &doc;
    std::size_t from = 0;
    while (from <= path.size()) {
        const std::size_t dot = std::min(path.find('.', from), path.size());
        std::string key = path.substr(from, dot - from);
        const bool into = key.size() > 2 && key.ends_with("[]");
        if (into) key.resize(key.size() - 2);
        at = &(*at)[key];
        if (into) at = &(*at)[0];
        from = dot + 1;
    }
    return *at;
}

// The bound of each list, for both forms of the windows.
std::map<std::string, std::size_t> list_bounds() {
    std::map<std::string, std::size_t> b = {
        {"tabs", kMaxLayoutPanels},
        {"channel_cals", kMaxLayoutChannelSettings},
        {"channel_filters", kMaxLayoutChannelSettings},
        {"virtual_channels", kMaxLayoutFormulas},
        {"laps.manual", kMaxLapCuts},
        {"aliases", kMaxLayoutAliases},
        {"aliases[].candidates", kMaxAliasCandidates},
        {"glossary", kMaxGlossaryEntries},
    };
    for (const std::string windows : {"tabs[].windows", "windows"}) {
        b[windows] = kMaxLayoutWindows;
        b[windows + "[].area_heights"] = kMaxWindowAreas;
        for (const std::string curves : {"curves", "xy_x_curves"}) {
            b[windows + "[]." + curves] = kMaxWindowCurves;
            b[windows + "[]." + curves + "[].ref_lines"] = kMaxCurveRefLines;
        }
    }
    return b;
}

// Arrays of one length, which the reader takes at no other: a colour, a placement, a lever arm, a
// gate's end.
std::map<std::string, std::size_t> fixed_lengths() {
    std::map<std::string, std::size_t> f = {
        {"tabs[].map_rect", 4}, {"fusion.lever", 3}, {"laps.gate.a", 2}, {"laps.gate.b", 2}};
    for (const std::string windows : {"tabs[].windows", "windows"}) {
        f[windows + "[].rect"] = 4;
        for (const std::string curves : {"curves", "xy_x_curves"}) f[windows + "[]." + curves + "[].color"] = 4;
    }
    return f;
}

TEST(SettingsBounds, EveryListOfTheDocumentHasABound) {
    const std::map<std::string, std::size_t> bounds = list_bounds(), fixed = fixed_lengths();
    std::map<std::string, std::size_t> lists;
    find_lists(written(one_of_each()), "", lists);
    for (const auto& [path, length] : lists) {
        SCOPED_TRACE(path);
        if (const auto f = fixed.find(path); f != fixed.end()) {
            EXPECT_EQ(length, f->second);
            continue;
        }
        EXPECT_TRUE(bounds.count(path)) << "a list without a bound: give it one in settings_bounds.h, keep to it in "
                                           "bound_layout and list it here";
        EXPECT_EQ(length, 1u) << "give the list an entry in one_of_each(), so that what it holds is walked too";
    }
    for (const auto& [path, bound] : bounds) EXPECT_TRUE(lists.count(path)) << path << " is no list of the document";
}

// A list one entry over its bound is cut to it, with the notice, once applied.
TEST(SettingsBounds, EveryListIsCutToItsBoundWithANotice) {
    test::LangGuard en(Lang::En);
    for (const auto& [path, bound] : list_bounds()) {
        SCOPED_TRACE(path);
        json doc = written(one_of_each());
        // The single-panel windows count only in a document without tabs.
        if (path.starts_with("windows")) doc["tabs"] = json::array();
        json& list = list_at(doc, path);
        ASSERT_TRUE(list.is_array() && !list.empty());
        const json first = list[0];
        list = json::array();
        for (std::size_t i = 0; i <= bound; ++i) list.push_back(first);

        Result<LayoutConfig> read = parse_layout(doc.dump());
        ASSERT_TRUE(read.ok()) << read.error();
        const std::optional<std::string> notice = bound_layout(*read);
        json held = written(*read);
        EXPECT_EQ(list_at(held, path).size(), bound);
        EXPECT_TRUE(notice.has_value());
    }
}

// Each curve holds a copy of its channel's samples: a document of many windows of many curves keeps
// the first kMaxLayoutCurves of them, each window at most kMaxWindowCurves of each list.
TEST(SettingsBounds, CurvesAreBoundedInEachWindowAndOverAllOfThem) {
    test::LangGuard en(Lang::En);
    CurveConfig curve;
    curve.channel = "speed";
    WindowConfig many;
    many.curves.assign(kMaxWindowCurves + 2, curve);
    many.xy_x_curves.assign(100, curve);
    LayoutConfig doc;
    doc.tabs.resize(2);
    doc.tabs[0].windows.assign(3, many);
    doc.tabs[1].windows.assign(2, many);
    const std::optional<std::string> notice = bound_layout(doc);

    std::vector<std::size_t> kept;
    for (const TabConfig& t : doc.tabs)
        for (const WindowConfig& w : t.windows) kept.insert(kept.end(), {w.curves.size(), w.xy_x_curves.size()});
    // 228 a window: the 1024 are the first four windows and 112 curves of the fifth.
    EXPECT_EQ(kept, (std::vector<std::size_t>{128, 100, 128, 100, 128, 100, 128, 100, 112, 0}));
    ASSERT_TRUE(notice.has_value());
    EXPECT_EQ(*notice, "Layout reduced: 126 curve(s) beyond 128 per window or 1024 in all left out.");

    test::LangGuard fr(Lang::Fr);
    LayoutConfig lines;
    lines.windows.assign(1, many);
    lines.windows[0].curves.resize(1);
    lines.windows[0].curves[0].ref_lines.assign(kMaxCurveRefLines + 5, RefLine{});
    lines.windows[0].area_heights.assign(kMaxWindowAreas + 1, 1.0f);
    EXPECT_EQ(bound_layout(lines).value_or(""),
              "Disposition réduite : 5 ligne(s) de référence au-delà de 64 par courbe laissée(s) de côté; 1 zone(s) "
              "au-delà de 64 par fenêtre laissée(s) de côté.");
}

}  // namespace
}  // namespace lum
