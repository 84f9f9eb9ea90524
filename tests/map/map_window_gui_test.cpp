// The GPS map in whole frames: opened from the View menu, fitted, with its title bar, marker,
// highlighted range and the two-click gate placement.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <thread>
#include <numbers>

#include "map/map_frame.h"
#include "map/map_overlay.h"
#include "map/map_window.h"
#include "map/tile_settings.h"
#include "shell/open_save.h"
#include "support/app_harness.h"
#include "support/loopback_server.h"
#include "windows/frame/window_frame_window.h"

namespace lum {
namespace {

// A 100 s loop of 0.01° around (45, 4) at 10 Hz.
Dataset loop_recording() {
    Dataset ds;
    ds.source = "/logs/loop.csv";
    // Both ends are included: 1001 stamps from 0 to 100 s.
    for (int i = 0; i <= 1000; ++i) ds.time.push_back(i * 0.1);
    // Samples a function of time at every stamp, which keeps each channel as long as the time
    // axis.
    auto add = [&](const char* name, auto f) {
        Channel c;
        c.name = name;
        for (double t : ds.time) c.values.push_back(f(t));
        ds.channels.push_back(std::move(c));
    };
    // The angle t × π / 50 makes exactly one turn in 100 s, so the loop closes, and its extent is
    // centred on latitude 45 and longitude 4. The fit test expects that centre.
    add("gps_lat", [](double t) { return 45.0 + 0.005 * std::sin(t * std::numbers::pi / 50.0); });
    add("gps_lng", [](double t) { return 4.0 + 0.005 * std::cos(t * std::numbers::pi / 50.0); });
    // Speed equals time, so it runs from 0 to 100 and also passes as a longitude. The test that
    // picks another channel needs this.
    add("speed", [](double t) { return t; });
    return ds;
}

// An application with the loop recording installed and the map already opened through the menu, as
// a user would do it. Tests start from the frame the constructor ends with; its helpers read the
// map's state and the last recorded frame, so a frame must be run after a change before they can
// see it.
struct MapApp : test::AppHarness {
    MapApp() {
        frame();
        install_recording(*app, loop_recording(), std::nullopt);
        frame();
        EXPECT_TRUE(click("View"));
        EXPECT_TRUE(click("🗺  GPS map"));
        h.frames(3, body);
    }
    // The map must be open, as the pointer is followed without a check.
    MapView& map() { return *app->map; }
    // The projector of the last frame, from the map's recorded area and its memory.
    MercatorView view() {
        const ui::ItemRecord* r = h.find("web_map");
        EXPECT_TRUE(r);
        MercatorView v;
        v.rect = {r->min.x, r->min.y, r->max.x, r->max.y};
        v.zoom = map().memory.zoom;
        // The home position stands in for the centre as long as the map has no centre of its own
        // in memory.
        v.centre = mercator_world(map().memory.centre.value_or(map().home));
        return v;
    }
    // Clicks a geographic position. The projection is rebuilt at each call, so it follows a map
    // that has moved or been resized since the last click. Screen positions are rounded to float,
    // so callers compare the resulting coordinates with a tolerance.
    void click_map(LatLon p) {
        const auto s = view().to_screen({p[1], p[0]});
        h.click_at(ImVec2(float(s[0]), float(s[1])), body);
    }
    std::size_t shapes_of(Rgba colour, PaintShape::Kind kind) const {
        std::size_t n = 0;
        for (const PaintShape& s : h.last().shapes) n += s.color == colour && s.kind == kind;
        return n;
    }
};

TEST(MapWindow, OpensFittedWithTitleBarTrackAndMarker) {
    MapApp t;
    ASSERT_TRUE(t.app->map);
    EXPECT_TRUE(t.map().fitted);
    ASSERT_TRUE(t.map().memory.centre);
    // The centre in memory is longitude first, unlike the gate points, which are latitude first.
    EXPECT_NEAR((*t.map().memory.centre)[0], 4.0, 1e-9);
    EXPECT_NEAR((*t.map().memory.centre)[1], 45.0, 1e-9);
    EXPECT_GT(t.map().memory.zoom, 12.0);
    EXPECT_TRUE(t.h.has_text("🗺  GPS map"));
    struct Button {
        const char* label;
        const char* hover;
    };
    for (const Button b : {Button{"Auto-zoom", "Fit the map to the whole track"},
                           Button{"Center", "Keep the car centered on screen (follows the cursor)"},
                           Button{"Satellite", "Toggle map (OSM) / satellite (Esri)"},
                           Button{"⚙", "Pick the latitude / longitude channels"}}) {
        const ui::ItemRecord* r = t.h.find(b.label);
        ASSERT_TRUE(r) << b.label;
        EXPECT_EQ(r->hover, b.hover);
    }
    EXPECT_GE(t.shapes_of(kTrackColour, PaintShape::Kind::Polyline), 1u);
    // The marker takes its disc form, the one the overlay paints when it has no heading.
    EXPECT_EQ(t.shapes_of(kMarkerColour, PaintShape::Kind::Disc), 1u);
    EXPECT_TRUE(t.h.has_text("OpenStreetMap contributors"));
    EXPECT_EQ(t.shapes_of(kHighlightColour, PaintShape::Kind::Polyline), 0u) << "the whole track in range";

    // A lap's range lights its part of the track; the language changes every label.
    t.app->shared_x_range = Range2{20.0, 40.0};
    t.frame();
    EXPECT_GE(t.shapes_of(kHighlightColour, PaintShape::Kind::Polyline), 1u);
    // The language is held in two places, the global setting and the application's own field, so
    // both are switched. Both go back to English at the end, since the global one outlives this
    // application.
    set_current_lang(Lang::Fr);
    t.app->lang = Lang::Fr;
    t.frame();
    EXPECT_TRUE(t.h.has_text("🗺  Carte GPS"));
    ASSERT_TRUE(t.h.find("Centrage"));
    EXPECT_EQ(t.h.find("Auto-zoom")->hover, "Recadrer la carte sur tout le trajet");
    EXPECT_TRUE(t.h.find("Satellite"));
    set_current_lang(Lang::En);
    t.app->lang = Lang::En;
}

TEST(MapWindow, TwoClicksPlaceTheGateEscapeAndDragDoNot) {
    MapApp t;
    t.map().placing_gate = true;
    t.frame();
    EXPECT_TRUE(t.h.has_text("🏁 Gate: click the FIRST point on the map (Esc: cancel)"));

    // A drag pans the map and is no click.
    const LonLat before = t.map().memory.centre.value();
    const ui::ItemRecord* area = t.h.find("web_map");
    ASSERT_TRUE(area);
    const ImVec2 mid = area->center();
    // Each input step gets its own frame, so the map sees the press, the move and the release in
    // that order. The 60 × 30 points travelled in between are what make it a drag.
    t.h.move_mouse(mid);
    t.frame();
    t.h.press_mouse();
    t.frame();
    t.h.move_mouse(ImVec2(mid.x + 60, mid.y + 30));
    t.frame();
    t.h.release_mouse();
    t.frame();
    EXPECT_FALSE(t.map().gate_first);
    EXPECT_NE(t.map().memory.centre.value(), before);

    // First click, then Escape: back to the first point.
    t.click_map({45.001, 4.0});
    ASSERT_TRUE(t.map().gate_first);
    EXPECT_NEAR((*t.map().gate_first)[0], 45.001, 1e-4) << "within a point of the click";
    t.frame();
    EXPECT_TRUE(t.h.has_text("🏁 Gate: click the SECOND point (Esc: cancel)"));
    // Escape leaves placement altogether: it clears the mode and forgets the first point, so the
    // next attempt starts from nothing.
    t.h.press_key(ui::Key::Escape);
    t.frame();
    EXPECT_FALSE(t.map().placing_gate);
    EXPECT_FALSE(t.map().gate_first);

    // Two clicks: the gate reaches the lap settings and the map draws it.
    t.map().placing_gate = true;
    t.frame();  // the prompt row moves the map down
    t.click_map({45.001, 4.0});
    t.click_map({45.001, 4.004});
    // The second click ends placement. The captured gate then passes from the map to the lap
    // settings within the same frame and is emptied on the map, so it cannot be taken twice.
    EXPECT_FALSE(t.map().placing_gate);
    ASSERT_TRUE(t.app->lap_config.gate);
    EXPECT_FALSE(t.map().gate_captured) << "taken by the frame";
    EXPECT_NEAR(t.app->lap_config.gate->a[0], 45.001, 1e-4) << "within a point of the click";
    EXPECT_NEAR(t.app->lap_config.gate->b[1], 4.004, 1e-4);
    t.frame();
    EXPECT_EQ(t.shapes_of(Rgba{32, 36, 42, 255}, PaintShape::Kind::Disc), 2u) << "both gate ends";
}

TEST(MapWindow, FollowSatelliteAndRepick) {
    MapApp t;
    // At 25 s the loop has made a quarter turn: latitude 45.005, longitude 4.0. That is its
    // northern tip, away from the fitted centre, so a centre that follows the cursor can be told
    // from a fitted one.
    t.app->cursor = 25.0;
    ASSERT_TRUE(t.click("Center"));
    EXPECT_TRUE(t.map().follow);
    const double fitted_zoom = t.map().memory.zoom;
    // Fitting while following restores the zoom, but the centre ends on the cursor because follow
    // has the last word.
    ASSERT_TRUE(t.click("Auto-zoom"));
    t.frame();
    EXPECT_NEAR(t.map().memory.zoom, fitted_zoom, 1e-9);
    EXPECT_EQ(t.map().memory.centre, cursor_position(t.map().track, 25.0)) << "follow runs after the fit";

    // Plain pointers kept for their identity only; the map owns the sources. After going to
    // satellite, back to street and to satellite again, the same two objects must still be in use.
    const MapTileSource* street = t.map().street_source.get();
    ASSERT_TRUE(street);
    ASSERT_TRUE(t.click("Satellite"));
    t.frame();
    const MapTileSource* satellite = t.map().satellite_source.get();
    ASSERT_TRUE(satellite);
    ASSERT_TRUE(t.click("Satellite"));
    t.frame();
    ASSERT_TRUE(t.click("Satellite"));
    t.frame();
    EXPECT_EQ(t.map().street_source.get(), street) << "one source per kind";
    EXPECT_EQ(t.map().satellite_source.get(), satellite);
    EXPECT_TRUE(t.h.has_text("Esri, Maxar, Earthstar Geographics, and the GIS User Community"));

    // Picking another longitude channel rebuilds the track.
    ASSERT_TRUE(t.click("⚙"));
    ASSERT_TRUE(t.h.find("Latitude : gps_lat"));
    ASSERT_TRUE(t.click("Longitude : gps_lng"));
    ASSERT_TRUE(t.click("speed"));
    t.frame();
    EXPECT_EQ(t.map().lon_channel, "speed");
    // The channel holds 0 to 100, inside the valid longitudes, so no sample is dropped and all
    // 1001 stay.
    ASSERT_EQ(t.map().track.points.size(), 1001u) << "speeds up to 100 pass as longitudes";
    EXPECT_DOUBLE_EQ(t.map().track.lon_max, 100.0) << "the track is rebuilt from the new channel";
    EXPECT_TRUE(t.map().fitted) << "and fitted again";
}

TEST(MapWindow, MaximizeInATinyAreaOnce) {
    test::GuiHarness h;
    Dataset ds = loop_recording();
    MapView map = new_gps_map_state(ds, 3);
    double cursor = 0.0;
    std::optional<std::array<float, 4>> outer;
    const ScreenRect area{100, 80, 150, 100};  // 50 × 20
    auto body = [&] { outer = show_map_window(map, ds, cursor, area); };
    h.frame(body);
    // The request is set between two frames and consumed by the next one, which must also clear
    // it.
    map.maximize_requested = true;
    h.frame(body);
    ASSERT_TRUE(outer);
    const FrameMargins m{ImGui::GetStyle().WindowPadding.x * 2, ImGui::GetStyle().WindowPadding.y * 2};
    EXPECT_FLOAT_EQ((*outer)[0], 100);
    EXPECT_FLOAT_EQ((*outer)[1], 80);
    // The area is only 50 × 20, but the content does not shrink below 60 × 30, and the window
    // padding of both sides comes on top. The top left corner stays that of the area.
    EXPECT_FLOAT_EQ((*outer)[2] - (*outer)[0], 60 + m.x);
    EXPECT_FLOAT_EQ((*outer)[3] - (*outer)[1], 30 + m.y);
    EXPECT_FALSE(map.maximize_requested);
    EXPECT_FALSE(map.placement_request) << "applied once";
    // A closed map returns no rectangle, and body overwrites outer at each frame, so the earlier
    // value cannot linger.
    map.open = false;
    h.frame(body);
    EXPECT_FALSE(outer);
}

TEST(MapWindow, ANarrowMapCutsItsTitleBeforeTheButtons) {
    set_current_lang(Lang::En);
    Dataset ds = loop_recording();
    for (const float width : {310.0f, 340.0f, 900.0f}) {
        // A new harness for each width, so that no window position or size is carried over from
        // the previous one.
        test::GuiHarness h;
        MapView map = new_gps_map_state(ds, 3);
        map.placement_request = PlacementRequest{{20.0f, 20.0f}, std::array<float, 2>{width, 300.0f}};
        double cursor = 0.0;
        for (int i = 0; i < 3; ++i) h.frame([&] { show_map_window(map, ds, cursor, ScreenRect{0, 0, 1200, 800}); });
        // Points into the texts of the last frame, so it is valid only until another frame is run.
        // A title cut down to its ellipsis counts too, and texts without width are passed over.
        const ui::TextRecord* title = nullptr;
        for (const ui::TextRecord& r : h.last().texts)
            if ((r.text.rfind("🗺", 0) == 0 || r.text == "…") && r.size.x > 0) title = &r;
        ASSERT_TRUE(title) << width;
        // Compares two truth values: the title must be whole at 900 and must be cut at both 310
        // and 340.
        EXPECT_EQ(title->text == "🗺  GPS map", width > 600.0f) << width << ": " << title->text;
        for (const char* b : {"⚙", "Satellite", "Center", "Auto-zoom"}) {
            const ui::ItemRecord* r = h.find(b);
            ASSERT_TRUE(r) << b;
            EXPECT_LE(title->pos.x + title->size.x, r->min.x) << width << ": the title runs under " << b;
        }
    }
}

TEST(MapWindow, EmptyTrackSaysSoAndTheSmallTrackShowsTheGlyph) {
    test::GuiHarness h;
    set_current_lang(Lang::En);
    // The recording has no position channels, so there is nothing to draw. The map still counts as
    // fitted.
    Dataset ds = test::recording_with({"speed"});
    MapView map = new_gps_map_state(ds, 1);
    double cursor = 0.0;
    h.frame([&] { show_map_window(map, ds, cursor, ScreenRect{0, 0, 1200, 800}); });
    EXPECT_TRUE(h.has_text("No usable track — pick the latitude/longitude channels (⚙ menu)."));
    EXPECT_TRUE(map.fitted);
    // The small track draws into a window's draw list, which exists only between Begin and End.
    // With no points to draw, the glyph is what ends up last.
    h.frame([&] {
        ImGui::Begin("thumb");
        draw_mini_track(map, ImGui::GetWindowDrawList(), {0, 0, 100, 80});
        ImGui::End();
    });
    ASSERT_FALSE(h.last().shapes.empty());
    EXPECT_EQ(h.last().shapes.back().text, "🗺");
}

// A tile server that fails: the map says why and how many tiles fail, in the current language,
// instead of a grey rectangle without a word.
TEST(MapWindow, FailingTilesAreNamedOnTheMap) {
    test::LoopbackServer server;
    server.set_handler([](const test::LoggedRequest&) { return test::CannedAnswer::status_only(404); });
    // The tile settings are shared by the whole process, so they are copied here and put back at
    // the end for the tests that follow.
    const MapTileSettings saved = map_tile_settings();
    std::string base = server.url("/");
    // Removes the final slash that url("/") leaves, so that the base address ends with the port.
    base.pop_back();
    map_tile_settings().street.base_url = base;
    {
        // The application lives in an inner block: it is gone, with its tile sources, before the
        // settings are restored and the server stops.
        MapApp t;
        // The count grows as the view's tiles fail one after another: wait for more than one.
        for (int i = 0; i < 300 && !t.h.has_text_containing(" tiles failing"); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            t.frame();
        }
        EXPECT_TRUE(t.h.has_text_containing("Tiles: HTTP 404 — 127.0.0.1 · ")) << "the failure is on the map";
        EXPECT_TRUE(t.h.has_text_containing(" tiles failing")) << "every tile of the view fails";
    }
    map_tile_settings() = saved;
}

}  // namespace
}  // namespace lum
