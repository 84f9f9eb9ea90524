// Every list a layout document can hold has a bound that applying it keeps to: the lists are found
// by walking the arrays the writer emits, so a list added to the records later fails here until it
// has one.
#include "persistence/settings_bounds.h"

#include <gtest/gtest.h>

#include <limits>
#include <map>
#include <set>
#include <string>

#include <nlohmann/json.hpp>

#include "model/cvx_meta.h"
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

// ---- The records a recording brings: the metadata of a cvx file ----

// One entry in every list of the metadata, nested ones included, and every record a channel holds.
Meta cvx_one_of_each() {
    const TimeEnc segments{TimeEncKind::Segments, {{0.0, 0.1, 10}}};
    ChanMeta c;
    c.name = "speed";
    c.cal = ChannelCal{2.0, 0.0, "m/s"};
    c.filter = Filter::low_pass(5.0);
    c.formula = "rpm * 2";
    c.n = 10;
    c.time = segments;
    Meta m;
    m.time = segments;
    m.channels = {c};
    LapConfig laps;
    laps.manual = {12.5};
    laps.trigger = TriggerConfig{"speed", 1.0, Edge::Rising};
    laps.gate = GateConfig{};
    m.laps = laps;
    m.aliases = {{"gps_speed_kmh", {{"speed", 3.6, 0.0}}}};
    return m;
}

// Every list of the metadata is the recording itself (its channels and how their samples are
// stored), lap settings, which stay as they are (they never reach the profile, and the lap strip
// scrolls), or held at install to the layout's bound. The records each channel holds (its
// calibration, filter and formula) are held by bound_recording_settings, tested with the install.
TEST(SettingsBounds, EveryListOfTheCvxMetadataIsTheRecordingOrHasTheLayoutsBound) {
    const std::map<std::string, std::size_t> bounded = {{"aliases", kMaxLayoutAliases},
                                                        {"aliases[].candidates", kMaxAliasCandidates}};
    const std::set<std::string> recording = {"channels", "time.Segments", "channels[].time.Segments", "laps.manual"};
    // A segment's start, step and count; a gate's end.
    const std::map<std::string, std::size_t> fixed = {{"time.Segments[]", 3},
                                                      {"channels[].time.Segments[]", 3},
                                                      {"laps.gate.a", 2},
                                                      {"laps.gate.b", 2}};
    std::map<std::string, std::size_t> lists;
    find_lists(json::parse(write_meta_json(cvx_one_of_each())), "", lists);
    for (const auto& [path, length] : lists) {
        SCOPED_TRACE(path);
        if (const auto f = fixed.find(path); f != fixed.end()) {
            EXPECT_EQ(length, f->second);
            continue;
        }
        EXPECT_TRUE(bounded.count(path) || recording.count(path))
            << "a list of the metadata the install does not hold: give it the layout's bound in "
               "bound_alias_table or bound_recording_settings and list it here";
        EXPECT_EQ(length, 1u) << "give the list an entry in cvx_one_of_each()";
    }
    for (const auto& [path, bound] : bounded) {
        SCOPED_TRACE(path);
        ASSERT_TRUE(lists.count(path)) << "no list of the metadata";
        // Held as the layout's list of the same name is.
        EXPECT_EQ(list_bounds().at(path), bound);
        json meta = json::parse(write_meta_json(cvx_one_of_each()));
        json& list = list_at(meta, path);
        const json first = list[0];
        list = json::array();
        for (std::size_t i = 0; i <= bound; ++i) list.push_back(first);
        Result<Meta> read = parse_meta_json(meta.dump());
        ASSERT_TRUE(read.ok()) << read.error();
        const BoundCuts cuts = bound_alias_table(read->aliases);
        json held = json::parse(write_meta_json(*read));
        EXPECT_EQ(list_at(held, path).size(), bound);
        EXPECT_TRUE(bounds_notice(cuts).has_value());
    }
    for (const std::string& path : recording) EXPECT_TRUE(lists.count(path)) << path << " is no list of the metadata";
}

// A recording's own settings keep to the layout's bounds without a channel renamed or a sample
// changed; holding them twice takes nothing more.
TEST(SettingsBounds, ARecordingsSettingsAreHeldWithoutTouchingItsChannels) {
    test::LangGuard en(Lang::En);
    const std::string long_name(kMaxSettingsNameBytes + 1, 'n');
    Dataset ds;
    ds.time = {0.0, 1.0};
    auto channel = [&](std::string name) {
        Channel c;
        c.name = std::move(name);
        c.values = {1.0, 2.0};
        ds.channels.push_back(c);
        return &ds.channels.back();
    };
    ds.channels.reserve(kMaxLayoutFormulas + 2 * kMaxLayoutChannelSettings + 16);
    for (std::size_t i = 0; i < kMaxLayoutFormulas + 2; ++i) channel("f" + std::to_string(i))->formula = "speed * 2";
    channel("long formula")->formula = "speed + " + std::string(kMaxSettingsTextBytes, '1');
    channel(long_name)->formula = "speed";
    Channel* named = channel(long_name + "x");
    named->cal = ChannelCal{2.0, 1.0, "m"};
    named->filter = Filter::low_pass(3.0);
    channel("unit")->cal = ChannelCal{1.0, 0.0, std::string(100000, 'u')};
    for (std::size_t i = 0; i < kMaxLayoutChannelSettings; ++i) {
        Channel* c = channel("c" + std::to_string(i));
        c->cal = ChannelCal{1.0, 0.0, ""};
        c->filter = Filter::low_pass(1.0);
    }
    const Dataset before = ds;

    const BoundCuts cuts = bound_recording_settings(ds);
    EXPECT_EQ(cuts.plain_formulas, 2u + 2u) << "two past the count, one text and one name too long";
    EXPECT_EQ(cuts.long_keyed, 2u);
    EXPECT_EQ(cuts.channel_settings, 1u) << "the unit's calibration came first: the last one is past the count";
    EXPECT_EQ(cuts.names, 1u);
    ASSERT_EQ(ds.channels.size(), before.channels.size());
    std::size_t formulas = 0, cals = 0, filters = 0;
    for (std::size_t i = 0; i < ds.channels.size(); ++i) {
        EXPECT_EQ(ds.channels[i].name, before.channels[i].name);
        EXPECT_EQ(ds.channels[i].values, before.channels[i].values);
        formulas += ds.channels[i].formula.has_value();
        cals += ds.channels[i].cal.has_value();
        filters += !ds.channels[i].filter.is_none();
    }
    EXPECT_EQ(formulas, kMaxLayoutFormulas);
    EXPECT_FALSE(ds.channels[kMaxLayoutFormulas].formula) << "the first ones are kept";
    EXPECT_EQ(cals, kMaxLayoutChannelSettings);
    EXPECT_EQ(filters, kMaxLayoutChannelSettings);
    EXPECT_EQ(ds.channels[kMaxLayoutFormulas + 5].cal->unit.size(), kMaxSettingsNameBytes);
    EXPECT_EQ(bounds_notice(cuts).value_or(""),
              "Layout reduced: 4 formula channel(s) beyond 512, or with a name or formula too long, kept without "
              "their formula; 1 linearization(s) or channel filter(s) beyond 100000 of each kind left out; 2 "
              "linearization(s) or channel filter(s) of a channel named over 1024 bytes left out; 1 name(s) or "
              "description(s) too long cut short (1024 bytes for a name, 16384 for a description).");

    const Dataset held = ds;
    EXPECT_FALSE(bounds_notice(bound_recording_settings(ds)).has_value());
    EXPECT_EQ(ds.channels.size(), held.channels.size());
}

// A placement is a fraction of the central area: one outside what the program records (a window
// dragged partly off it) is none, and counted; so is any 32-bit number read as infinite.
TEST(SettingsBounds, PlacesOutsideWhatTheProgramRecordsAndInfiniteNumbersAreReplacedAndCounted) {
    test::LangGuard en(Lang::En);
    struct Case {
        RectConfig rect;
        bool kept;
    };
    const Case cases[] = {
        {{0.0f, 0.0f, 0.5f, 0.5f}, true},     {{-1.0f, -1.0f, 0.0f, 0.0f}, true}, {{2.0f, 2.0f, 2.0f, 2.0f}, true},
        {{-1.01f, 0.0f, 0.5f, 0.5f}, false},  {{0.0f, 2.01f, 0.5f, 0.5f}, false}, {{0.0f, 0.0f, -0.01f, 0.5f}, false},
        {{0.0f, 0.0f, 0.5f, 2.01f}, false},   {{0.0f, 0.0f, 100000.0f, 100000.0f}, false},
        {{0.0f, 0.0f, std::numeric_limits<float>::infinity(), 0.5f}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.rect));
        LayoutConfig doc;
        doc.tabs.resize(1);
        doc.tabs[0].windows.resize(1);
        doc.tabs[0].windows[0].rect = c.rect;
        doc.tabs[0].map_open = true;
        doc.tabs[0].map_rect = c.rect;
        const std::optional<std::string> notice = bound_layout(doc);
        EXPECT_EQ(doc.tabs[0].windows[0].rect.has_value(), c.kept);
        EXPECT_EQ(doc.tabs[0].map_rect.has_value(), c.kept);
        if (c.kept) EXPECT_FALSE(notice.has_value()) << *notice;
        else
            EXPECT_EQ(notice.value_or(""), "Layout reduced: 2 out-of-range value(s) replaced.");
    }

    // As the file holds them: 1e39 has no 32-bit value and reads as infinite.
    json doc = written(one_of_each());
    doc["tabs"][0]["windows"][0]["curves"][0]["man_top"] = 1e39;
    doc["tabs"][0]["windows"][0]["curves"][0]["man_bottom"] = -1e39;
    doc["tabs"][0]["windows"][0]["xy_x_curves"][0]["man_top"] = 1e39;
    Result<LayoutConfig> read = parse_layout(doc.dump());
    ASSERT_TRUE(read.ok()) << read.error();
    EXPECT_EQ(bound_layout(*read).value_or(""), "Layout reduced: 3 out-of-range value(s) replaced.");
    const CurveConfig& curve = read->tabs[0].windows[0].curves[0];
    EXPECT_EQ(curve.man_top, CurveConfig{}.man_top);
    EXPECT_EQ(curve.man_bottom, CurveConfig{}.man_bottom);
}

// The notice names only what was taken, the replaced values first: a status line cut at the
// window's edge never hides a count behind clauses of zeros.
TEST(SettingsBounds, TheNoticeNamesOnlyTheCountsThatAreNotZero) {
    LayoutConfig doc;
    doc.windows.resize(1);
    doc.windows[0].step_ms = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        Lang lang;
        BoundCuts cuts;
        std::optional<std::string> kept_as;
        std::string want;
    };
    BoundCuts one_value, windows, all_three;
    one_value.replaced = 1;
    windows.windows = 4000;
    windows.aliases = 3;
    all_three.tabs = 50;
    all_three.windows = 800;
    all_three.replaced = 1;
    const std::vector<Case> cases = {
        {Lang::Fr, one_value, std::nullopt, "Disposition réduite : 1 valeur(s) hors limites remplacée(s)."},
        {Lang::En, one_value, std::nullopt, "Layout reduced: 1 out-of-range value(s) replaced."},
        {Lang::En, windows, std::nullopt,
         "Layout reduced: 4000 window(s) beyond 1000 left out; 3 alias(es) beyond 256 left out."},
        {Lang::Fr, all_three, std::string("a.bak"),
         "Disposition réduite : 1 valeur(s) hors limites remplacée(s); 50 onglet(s) au-delà de 100 laissé(s) de "
         "côté; 800 fenêtre(s) au-delà de 1000 laissée(s) de côté, original gardé sous a.bak."},
    };
    for (const Case& c : cases) {
        test::LangGuard lang(c.lang);
        EXPECT_EQ(bounds_notice(c.cuts, c.kept_as).value_or(""), c.want);
    }
    for (Lang lang : {Lang::Fr, Lang::En}) {
        test::LangGuard guard(lang);
        LayoutConfig held = doc;
        EXPECT_EQ(bound_layout(held).value_or(""), lang == Lang::Fr
                                                       ? "Disposition réduite : 1 valeur(s) hors limites remplacée(s)."
                                                       : "Layout reduced: 1 out-of-range value(s) replaced.");
    }
}

}  // namespace
}  // namespace lum
