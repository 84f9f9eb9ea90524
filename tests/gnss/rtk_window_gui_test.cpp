/*
 * Drives the alignment window frame by frame in a headless GUI harness and checks its state and
 * the texts and items it draws. Most tests put a channel receiver straight into the window state
 * and send the messages a background job would send, so the outcome of the next frame is fixed.
 * Two tests start real jobs by clicking, against a loopback server, and draw frames until a text
 * or a state appears or time runs out. A channel is polled while its window is open, and a
 * finished, failed or closed one leaves the window idle.
 */
#include "gnss/rtk_window.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <thread>

#include <fmt/format.h>
#include <imgui_internal.h>

#include "app/app.h"
#include "gnss/rtk_correction.h"
#include "platform/gui_harness.h"
#include "support/app_harness.h"
#include "support/gnss_net.h"
#include "support/gnss_scene.h"
#include "support/lang_guard.h"
#include "support/loopback_server.h"
#include "support/temp_dir.h"

namespace lum {
namespace {

using test::CannedAnswer;
using test::GuiHarness;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

Channel chan(std::string name, std::vector<double> values) {
    Channel c;
    c.name = std::move(name);
    c.values = std::move(values);
    return c;
}

// Four samples one second apart, the same values for every name. `source` is what the window uses
// to recognise a recording, so tests change it to load another one.
Dataset track(std::vector<std::string> names, std::string source = "/logs/a.cvx") {
    Dataset ds;
    ds.source = std::move(source);
    ds.time = {0, 1, 2, 3};
    for (auto& n : names) ds.channels.push_back(chan(n, {45, 45.1, 45.2, 45.3}));
    return ds;
}

// Finds items without a visible label, such as the choosers, by their id. The pointer leads into
// the records of the last frame drawn, so take what is needed from it before drawing another.
const ui::ItemRecord* item_by_id(const GuiHarness& h, std::string_view id) {
    for (const auto& r : h.last().items)
        if (r.id == id) return &r;
    return nullptr;
}

// One window with its own harness, state and recording. The language guard is the first member, so
// English is set before anything is drawn and the former language comes back last. `body` captures
// `this`, so an object of this type must stay where it was built.
struct Window {
    test::LangGuard lang{Lang::En};
    GuiHarness h;
    RtkWindowState s;
    Dataset ds;
    // Holds the channels the window last handed over. Frames that return nothing leave it alone,
    // so a test resets it before checking that they are not handed over twice.
    std::optional<std::vector<ComputedChannel>> returned;
    GuiHarness::Body body = [this] {
        auto r = show_rtk_window(s, ds);
        if (r) returned = std::move(r);
    };
    explicit Window(Dataset d) : ds(std::move(d)) { s.open = true; }
    void frame() { h.frame(body); }
    const ui::ItemRecord* button(std::string_view label) const { return h.find(label); }
    // False both for a disabled button and for one that was not drawn; use `button` where the
    // difference matters.
    bool enabled(std::string_view label) const {
        const auto* b = button(label);
        return b && b->enabled;
    }
};

// The archive flag also picks the network, so a station without an archive is a real-time
// Centipede one.
gnss::BaseStation station(std::string id, bool archive, double km) {
    gnss::BaseStation b;
    b.id = std::move(id);
    b.has_archive = archive;
    b.network = archive ? gnss::BaseNetwork::Euref : gnss::BaseNetwork::Centipede;
    b.distance_km = km;
    b.info = archive ? "30 s" : "real-time (NTRIP) only";
    return b;
}

TEST(RtkWindowGui, GuessesChannelsAndTheSessionStart) {
    struct Case {
        std::vector<std::string> names;
        std::string lat, lon, alt;
    };
    // Names starting with `gps` win over `fused` ones wherever they stand in the list, and case
    // does not matter. A name with a prefix such as `log2:` is not guessed, so that field stays
    // empty although the channel exists.
    const Case cases[] = {
        {{"fused_lat", "gps_lat", "gps_lng", "altitude"}, "gps_lat", "gps_lng", "altitude"},
        {{"GPS_Lat", "fused_lat", "GPS_Lon", "fused_lon", "GPS_Alt"}, "GPS_Lat", "GPS_Lon", "GPS_Alt"},
        {{"log2:gps_lat", "gps_lon"}, "", "gps_lon", ""},
    };
    for (const Case& c : cases) {
        Window w(track(c.names));
        w.frame();
        EXPECT_EQ(w.s.lat_channel, c.lat);
        EXPECT_EQ(w.s.lon_channel, c.lon);
        EXPECT_EQ(w.s.alt_channel, c.alt);
    }

    Window none(track({"speed"}));
    none.frame();
    for (const char* id : {"##rtk_lat", "##rtk_lon", "##rtk_alt"}) {
        const auto* combo = item_by_id(none.h, id);
        ASSERT_TRUE(combo) << id;
        // With nothing guessed the choosers show a dash, and both buttons stay disabled until
        // there are coordinates to work with.
        EXPECT_EQ(combo->hover, "—");
    }
    EXPECT_TRUE(none.h.has_text("GPS channels not found"));
    EXPECT_FALSE(none.enabled("🔍 Find nearby bases"));
    EXPECT_FALSE(none.enabled("⬇ Download and align"));
    EXPECT_TRUE(none.h.has_text("⚠ Unknown time: enter the recording start (UTC)."));

    struct Clock {
        std::optional<double> utc, hint;
        ClockOrigin origin;
        std::string date, time;
        std::string source, hint_text;
    };
    // 946684800 is 2000-01-01 00:00 UTC. That epoch is not taken as the recording's time: the hint
    // is used in its place, and without a hint the time is unknown. The offload wording goes by
    // the file extension, as `pds.csv` shows. The fraction in the first row is cut, giving
    // 22:13:20.
    const Clock clocks[] = {
        {1700000000.7, std::nullopt, ClockOrigin::FromFile, "2023-11-14", "22:13:20", "/logs/a.cvx",
         "Time read from the file (GPS-set clock)."},
        {946684800.0, 1700000000.0, ClockOrigin::OffloadTime, "2023-11-14", "22:13:20", "/logs/RUN.PDS",
         "⚠ PDS offload time (after the session) — please adjust."},
        {946684800.0, 1700000000.0, ClockOrigin::FileDate, "2023-11-14", "22:13:20", "/logs/run.ld",
         "⚠ File date (time zone unknown) — please adjust."},
        {946684800.0, 1700000000.0, ClockOrigin::FileDate, "2023-11-14", "22:13:20", "/logs/pds.csv",
         "⚠ File date (time zone unknown) — please adjust."},
        {946684800.0, std::nullopt, ClockOrigin::Unknown, "", "", "/logs/run.ld", "⚠ Unknown time: enter the recording start (UTC)."},
    };
    for (const Clock& c : clocks) {
        Dataset ds = track({"gps_lat", "gps_lng"}, c.source);
        ds.epoch_utc = c.utc;
        ds.epoch_hint_utc = c.hint;
        Window w(std::move(ds));
        // The first frame for a recording sets up the fields, so text left from before is
        // overwritten, or emptied when the time is unknown.
        w.s.date_text = "stale";
        w.frame();
        EXPECT_EQ(w.s.clock_origin, c.origin) << c.source;
        EXPECT_EQ(w.s.date_text, c.date);
        EXPECT_EQ(w.s.time_text, c.time);
        EXPECT_TRUE(w.h.has_text(c.hint_text)) << c.source;
    }
    {
        Dataset ds = track({"gps_lat", "gps_lng"}, "/logs/run.ld");
        ds.epoch_hint_utc = 1700000000.0;
        Window w(std::move(ds));
        // The language is changed after the window is built, because its guard sets English in the
        // constructor; the same guard restores the language afterwards.
        set_current_lang(Lang::Fr);
        w.frame();
        EXPECT_TRUE(w.h.has_text("⚠ Date du fichier (fuseau inconnu) — à corriger."));
    }
}

TEST(RtkWindowGui, SessionStartMediansAndLog) {
    RtkWindowState s;
    struct Case {
        std::string date, time;
        double offset;
        std::optional<double> start;
    };
    // The typed time is local and the offset is subtracted: 14:00 at +2 h is 12:00 UTC, or
    // 1717243200. Blanks around the date and missing seconds are accepted; a day or hour that does
    // not exist, slashes or an empty time give no start.
    const Case cases[] = {
        {"2024-06-01", "14:00:00", 2, 1717243200.0}, {" 2024-06-01 ", "14:00", 2, 1717243200.0},
        {"2024-02-30", "14:00:00", 0, std::nullopt}, {"2024-06-01", "25:00", 0, std::nullopt},
        {"2024/06/01", "14:00", 0, std::nullopt},    {"2024-06-01", "", 0, std::nullopt},
    };
    for (const Case& c : cases) {
        s.date_text = c.date;
        s.time_text = c.time;
        s.utc_offset_h = c.offset;
        EXPECT_EQ(rtk_session_start(s), c.start) << c.date << " " << c.time;
    }

    Dataset ds;
    ds.time = {0, 1, 2, 3, 4, 5};
    // Zeros and NaN are left out of the median. `lat` keeps 10, 20, 30 and 40, and with an even
    // count the upper middle value, 30, is taken. `counts` keeps three values with the middle one
    // 200000000, which the scale 1e-7 turns into 20 degrees.
    ds.channels = {chan("lat", {0, kNaN, 10, 20, 30, 40}), chan("counts", {0, 300000000, 100000000, 200000000, 0, 0})};
    ds.channels[1].cal = ChannelCal{1e-7, 0, "deg"};
    EXPECT_EQ(channel_median(ds, "lat"), 30.0);
    EXPECT_EQ(channel_median(ds, "counts"), 20.0);
    // Channel names are compared with their case here, unlike in the guessing of channels.
    EXPECT_EQ(channel_median(ds, "Lat"), std::nullopt);
    // The cache follows the calibration.
    RtkMedianCache cache;
    EXPECT_EQ(cached_channel_median(cache, ds, "counts"), 20.0);
    // The samples are the same, only the scale grows tenfold. A cache keyed on the name alone
    // would still answer 20.
    ds.channels[1].cal->scale = 1e-6;
    EXPECT_EQ(cached_channel_median(cache, ds, "counts"), 200.0);

    for (int i = 0; i < 200; ++i) rtk_append_log(s, fmt::format("line {}", i));
    EXPECT_EQ(s.log.size(), 200u);
    rtk_append_log(s, "new");
    ASSERT_EQ(s.log.size(), 101u);
    EXPECT_EQ(s.log.front(), "line 100");
    EXPECT_EQ(s.log.back(), "new");

    Window w(track({"gps_lat", "gps_lng"}));
    w.frame();
    w.s.date_text = "2024-02-30";
    w.frame();
    EXPECT_TRUE(w.h.has_text("Invalid session date/time."));
    // The medians of 45, 45.1, 45.2 and 45.3 follow the same rule for even counts, so the position
    // shown is 45.2 on both axes.
    EXPECT_TRUE(w.h.has_text("45.20000°, 45.20000°"));
}

TEST(RtkWindowGui, SearchAnswersReachTheTableEvenAfterAClose) {
    Window w(track({"gps_lat", "gps_lng"}));
    w.frame();
    w.s.date_text = "2024-06-01";
    w.s.time_text = "10:00";
    // The receiver is placed by hand, as if a search had been started, and the test keeps the
    // sending end. No network name has been reported yet, so the general line is shown.
    auto [tx, rx] = gnss::make_channel<gnss::BaseSearchMessage>();
    w.s.bases_rx.emplace(std::move(rx));
    w.frame();
    EXPECT_TRUE(w.h.has_text("Querying networks…"));
    EXPECT_FALSE(w.enabled("🔍 Find nearby bases"));

    // Closed while searching: nothing is polled; reopened, the answer is taken at once.
    w.s.open = false;
    gnss::BaseSearch found;
    // Neither station has an archive, so the table fills but nothing can be chosen and the
    // download stays disabled.
    found.stations = {station("RT1", false, 1.5), station("RT2", false, 2.5)};
    found.notes = {"EUREF : SSC file not found"};
    (void)tx.send(found);
    w.frame();
    EXPECT_TRUE(w.s.bases_rx.has_value());
    w.s.open = true;
    w.frame();
    EXPECT_FALSE(w.s.bases_rx.has_value());
    ASSERT_EQ(w.s.bases.size(), 2u);
    EXPECT_FALSE(w.s.selected_base);
    EXPECT_FALSE(w.enabled("⬇ Download and align"));
    EXPECT_TRUE(w.h.has_text("EUREF : SSC file not found"));
    EXPECT_TRUE(w.h.has_text("1.5 km"));
    EXPECT_TRUE(w.h.has_text("Centipede-RTK"));
    // One dash for each of the two rows that cannot be chosen.
    std::size_t dashes = 0;
    for (const auto& t : w.h.last().texts) dashes += t.text == "—" ? 1 : 0;
    EXPECT_EQ(dashes, 2u);

    // A second answer, with bases that have archives: the first of them is chosen; radios pick others.
    auto [tx2, rx2] = gnss::make_channel<gnss::BaseSearchMessage>();
    w.s.bases_rx.emplace(std::move(rx2));
    found.stations = {station("RT1", false, 1.5), station("AAAA", true, 3), station("BBBB", true, 4)};
    (void)tx2.send(found);
    w.frame();
    w.frame();
    // Index 1 in the list, not in the radios: the first station has no archive and gets no radio
    // button.
    EXPECT_EQ(w.s.selected_base, 1u);
    EXPECT_TRUE(w.enabled("⬇ Download and align"));
    std::vector<const ui::ItemRecord*> radios;
    for (const auto& r : w.h.last().items)
        if (r.kind == "radio") radios.push_back(&r);
    ASSERT_EQ(radios.size(), 2u);
    // The centre is copied out first because the click draws new frames, which replace the records
    // `radios` points to. The second radio belongs to the third station, hence index 2.
    const ImVec2 target = radios[1]->center();
    w.h.click_at(target, w.body);
    EXPECT_EQ(w.s.selected_base, 2u);

    // An error answer keeps the list; the same source again does not re-initialise.
    auto [tx3, rx3] = gnss::make_channel<gnss::BaseSearchMessage>();
    w.s.bases_rx.emplace(std::move(rx3));
    (void)tx3.send(gnss::BaseSearchMessage(fail("No base catalogue reachable.")));
    w.frame();
    EXPECT_EQ(w.s.error, "No base catalogue reachable.");
    EXPECT_EQ(w.s.bases.size(), 3u);
    // Same source, new object: the window goes by the source and keeps the bases and the date
    // typed by the user.
    w.ds = track({"gps_lat", "gps_lng"});
    w.frame();
    EXPECT_EQ(w.s.bases.size(), 3u);
    EXPECT_EQ(w.s.date_text, "2024-06-01");

    // A channel closed without a message: idle again, nothing shown.
    {
        // Both ends go out of scope here except the receiver moved into the window, so the next
        // poll finds a channel without a sender.
        auto [tx4, rx4] = gnss::make_channel<gnss::BaseSearchMessage>();
        w.s.bases_rx.emplace(std::move(rx4));
    }
    w.frame();
    EXPECT_FALSE(w.s.bases_rx.has_value());
}

// Frames until a text containing `part` is drawn, for at most `limit` of real time.
bool frames_until(Window& w, std::string_view part, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        w.frame();
        if (w.h.has_text_containing(part)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// Catalogues that never answer, each given up after its limit: the line says which one the search
// waits on, in the order they are asked, and a Cancel leaves "Cancelled." beside the button.
TEST(RtkWindowGui, ASearchNamesTheCatalogueItWaitsOnAndACancelSaysSo) {
    test::LoopbackServer silent;
    silent.set_handler([](const test::LoggedRequest&) { return CannedAnswer::stall(); });
    Window w(track({"gps_lat", "gps_lng"}));
    w.s.services = test::loopback_services(silent, std::make_shared<test::RecordedWaits>());
    // The total of 400 ms is the shorter limit and ends each catalogue, so a line stays up for
    // about 400 ms. That is long against the 10 ms between frames and short enough to reach the
    // third well within 5 s.
    w.s.services.catalogue_stall_seconds = 1;
    w.s.services.catalogue_total_ms = 400;
    w.frame();
    ASSERT_TRUE(w.h.click("🔍 Find nearby bases", w.body));
    for (const char* line : {"Querying EUREF/EPN (1/3)…", "Querying NOAA CORS (2/3)…", "Querying Centipede-RTK (3/3)…"})
        ASSERT_TRUE(frames_until(w, line, std::chrono::seconds(5))) << line;
    EXPECT_FALSE(w.h.has_text("Querying networks…"));
    // The click must come while the third catalogue is still waited on; after that the search
    // would end by itself with an error instead of a cancel.
    ASSERT_TRUE(w.h.click("Cancel", w.body));
    w.h.frames(3, w.body);
    EXPECT_FALSE(w.s.bases_rx);
    EXPECT_TRUE(w.h.has_text("Cancelled."));
    EXPECT_FALSE(w.h.has_text_containing("Querying"));
    EXPECT_FALSE(w.s.error) << *w.s.error;

    // A new search says what it waits on again, without the old word.
    w.s.services.catalogue_total_ms = 10'000;  // long enough to read it in French
    ASSERT_TRUE(w.h.click("🔍 Find nearby bases", w.body));
    EXPECT_FALSE(w.h.has_text("Cancelled."));
    ASSERT_TRUE(frames_until(w, "Querying EUREF/EPN (1/3)…", std::chrono::seconds(5)));
    {
        // The guard switches language while the search is running: the line is put into words when
        // it is drawn, so the same state reads in French on the next frame.
        test::LangGuard fr(Lang::Fr);
        w.frame();
        EXPECT_TRUE(w.h.has_text("Interrogation du réseau EUREF/EPN (1/3)…"));
        ASSERT_TRUE(w.h.click("Annuler", w.body));
        w.frame();
        EXPECT_TRUE(w.h.has_text("Annulé."));
    }
}

// A base error that is constant in north and zero in east and up, so the applied shift is known
// without any solving. The ten epochs start at 2024-06-01 10:00 UTC, the start time the session
// test sets.
gnss::DgnssResult flat_result(double dn) {
    gnss::DgnssResult r;
    for (int i = 0; i < 10; ++i) {
        r.times.push_back(1717236000.0 + 30 * i);
        r.de.push_back(0);
        r.dn.push_back(dn);
        r.du.push_back(0);
    }
    r.base_name = "AAAA";
    r.network = "EUREF/EPN";
    r.distance_km = 3;
    r.epoch_count = 10;
    r.absolute = true;
    r.mean_n = dn;
    r.warnings = {"a warning"};
    return r;
}

TEST(RtkWindowGui, SessionMessagesResultsAndTheirApplication) {
    Window w(track({"gps_lat", "gps_lng"}));
    w.frame();
    w.s.bases = {station("AAAA", true, 3)};
    w.s.selected_base = 0;
    w.s.date_text = "2024-06-01";
    w.s.time_text = "10:00";
    // The download button is not pressed in this test, so the source and start a launch would
    // record are filled in here. Without the matching source the result would be dropped as
    // belonging to another recording.
    w.s.launch_source = w.ds.source;
    w.s.launch_start_utc = 1717236000.0;
    auto [tx, rx] = gnss::make_channel<gnss::SessionMessage>();
    w.s.session_rx.emplace(std::move(rx));
    // All five messages are taken in a single frame. The log keeps all of them, while the window
    // shows the last four, so `step 0` is the one missing.
    for (int i = 0; i < 5; ++i) (void)tx.send(gnss::SessionProgress{fmt::format("step {}", i)});
    w.frame();
    EXPECT_EQ(w.s.log.size(), 5u);
    EXPECT_FALSE(w.h.has_text("step 0"));
    EXPECT_TRUE(w.h.has_text("step 1"));
    EXPECT_TRUE(w.h.has_text("step 4"));
    EXPECT_FALSE(w.enabled("⬇ Download and align"));

    (void)tx.send(gnss::SessionDone{std::make_unique<gnss::DgnssResult>(flat_result(1))});
    w.frame();
    EXPECT_FALSE(w.s.session_rx.has_value());
    EXPECT_EQ(w.s.log.back(), "Alignment done.");
    ASSERT_TRUE(w.returned);
    // The track has no altitude channel, so four channels come back and the corrected latitude is
    // the first.
    EXPECT_EQ(w.returned->size(), 4u);
    EXPECT_EQ(w.returned->front().name, "gps_rtk_lat");
    EXPECT_TRUE(w.h.has_text("Aligned on AAAA (EUREF/EPN, 3.0 km) — 10 epochs — absolute correction"));
    // The shift applied to the track, as gps_rtk_dn holds it: the base error's negative.
    EXPECT_TRUE(w.h.has_text("Mean shift E/N/U : 0.00 / -1.00 / 0.00 m — σ 0.00 / 0.00 / 0.00 m"));
    EXPECT_TRUE(w.h.has_text("a warning"));
    // Handed over once.
    w.returned.reset();
    w.frame();
    EXPECT_FALSE(w.returned);

    // A result whose application fails: the error, no summary, no channel.
    auto [tx2, rx2] = gnss::make_channel<gnss::SessionMessage>();
    w.s.session_rx.emplace(std::move(rx2));
    // The name is broken after the launch, so the session succeeds and the failure happens when
    // the result is applied. The result is then cleared as well, or the summary would describe a
    // correction that was not made.
    w.s.lon_channel = "gone";
    (void)tx2.send(gnss::SessionDone{std::make_unique<gnss::DgnssResult>(flat_result(2))});
    w.frame();
    EXPECT_FALSE(w.returned);
    EXPECT_EQ(w.s.error, "Canal gone introuvable.");
    w.frame();
    EXPECT_TRUE(w.h.has_text("Canal gone introuvable."));
    EXPECT_FALSE(w.h.has_text_containing("Aligned on"));
    EXPECT_FALSE(w.s.result);

    // A failure keeps the log; a closed channel leaves the window idle.
    auto [tx3, rx3] = gnss::make_channel<gnss::SessionMessage>();
    w.s.session_rx.emplace(std::move(rx3));
    (void)tx3.send(gnss::SessionProgress{"last line"});
    (void)tx3.send(gnss::SessionFailed{"Broadcast ephemerides unavailable."});
    // Both messages are read in order in one frame. The failure goes to `error` and is not added
    // to the log, so the last progress line is still at its end.
    w.frame();
    EXPECT_EQ(w.s.error, "Broadcast ephemerides unavailable.");
    EXPECT_EQ(w.s.log.back(), "last line");
    {
        auto [tx4, rx4] = gnss::make_channel<gnss::SessionMessage>();
        w.s.session_rx.emplace(std::move(rx4));
    }
    w.frame();
    EXPECT_FALSE(w.s.session_rx.has_value());
}

// At the default 560 points the three choosers lie whole inside the window, in both languages,
// and each keeps its 140 points; a narrower window narrows them instead of cutting one off.
TEST(RtkWindowGui, ChannelChoosersFitTheWindow) {
    for (const Lang lang : {Lang::En, Lang::Fr}) {
        for (const float width : {560.0f, 420.0f}) {
            Window w(track({"gps_lat", "gps_lng", "gps_alt"}));
            // Set after the window is built, since building it sets English. The wording changes
            // the widths of the labels, which is why both languages are measured.
            set_current_lang(lang);
            w.frame();
            ImGui::SetCurrentContext(w.h.context());
            // The window has to exist before it can be resized by name, hence the frame above.
            // What follows `###` is the whole id, so the lookup works whatever language the title
            // is in. Two more frames let the layout settle at the new width.
            ImGui::SetWindowSize("###rtk_window", ImVec2(width, 640.0f));
            w.h.frames(2, w.body);
            ImGui::SetCurrentContext(w.h.context());
            const ImGuiWindow* win = ImGui::FindWindowByName("###rtk_window");
            ASSERT_TRUE(win);
            EXPECT_FLOAT_EQ(win->Size.x, width);
            // The right edge of the content area, in screen coordinates like the item records. The
            // half point in the checks allows for rounding of positions.
            const float right = win->Pos.x + win->Size.x - ImGui::GetStyle().WindowPadding.x;
            for (const char* id : {"##rtk_lat", "##rtk_lon", "##rtk_alt"}) {
                const auto* combo = item_by_id(w.h, id);
                ASSERT_TRUE(combo) << id;
                EXPECT_LE(combo->max.x, right + 0.5f) << id << " at " << width;
                if (width == 560.0f) {
                    EXPECT_NEAR(combo->max.x - combo->min.x, 140.0f, 0.5f) << id;
                }
            }
        }
    }
}

TEST(RtkWindowGui, TheSearchRowWrapsToKeepItsCancelWhole) {
    for (const Lang lang : {Lang::Fr, Lang::En}) {
        Window w(track({"gps_lat", "gps_lng"}));
        set_current_lang(lang);
        ImGui::SetCurrentContext(w.h.context());
        // The style belongs to the current ImGui context, so the harness's context is selected
        // before the theme is applied.
        apply_theme(std::uint8_t(Theme::Dark));  // the program's paddings, which widen the row
        auto [tx, rx] = gnss::make_channel<gnss::BaseSearchMessage>();
        w.s.bases_rx.emplace(std::move(rx));
        w.s.querying = gnss::BaseNetwork::Centipede;  // the longest of the three
        // Needs several frames because the window sizes itself from what the frame before has
        // drawn.
        w.h.frames(3, w.body);
        ASSERT_TRUE(w.h.has_text(lang == Lang::Fr ? "Interrogation du réseau Centipede-RTK (3/3)…"
                                                  : "Querying Centipede-RTK (3/3)…"));
        ImGui::SetCurrentContext(w.h.context());
        const ImGuiWindow* win = ImGui::FindWindowByName("###rtk_window");
        ASSERT_TRUE(win);
        EXPECT_FLOAT_EQ(win->Size.x, 560.0f);
        const ui::ItemRecord* cancel = w.h.find(lang == Lang::Fr ? "Annuler" : "Cancel");
        ASSERT_TRUE(cancel);
        // Both sides are checked: a button that runs off the right edge fails here, and one pushed
        // out to the left fails on the next line.
        EXPECT_LE(cancel->max.x, win->Pos.x + win->Size.x - ImGui::GetStyle().WindowPadding.x + 0.5f);
        EXPECT_GE(cancel->min.x, win->Pos.x);
        const ui::ItemRecord* find = w.h.find(lang == Lang::Fr ? "🔍 Rechercher les bases proches" : "🔍 Find nearby bases");
        ASSERT_TRUE(find);
        EXPECT_GE(cancel->min.y, find->min.y) << "the row's own button stays first";
    }
}

// A session outlives a change of recording. The source noted at launch is compared with the
// current one when the result arrives, so the channels cannot join a recording they were not
// computed for.
TEST(RtkWindowGui, AResultForAnotherRecordingIsDropped) {
    Window w(track({"gps_lat", "gps_lng"}, "/logs/first.cvx"));
    w.frame();
    w.s.launch_source = "/logs/first.cvx";
    auto [tx, rx] = gnss::make_channel<gnss::SessionMessage>();
    w.s.session_rx.emplace(std::move(rx));
    // Another recording is loaded while the session runs.
    w.ds = track({"gps_lat", "gps_lng"}, "/logs/second.cvx");
    w.frame();
    // Loading another recording does not stop the session; the receiver stays until its answer
    // comes.
    EXPECT_TRUE(w.s.session_rx.has_value());
    (void)tx.send(gnss::SessionDone{std::make_unique<gnss::DgnssResult>(flat_result(1))});
    w.frame();
    EXPECT_FALSE(w.returned);
    EXPECT_FALSE(w.s.result);
    EXPECT_EQ(w.s.error, "Alignment dropped: it was computed for another recording.");
    EXPECT_FALSE(w.s.session_rx.has_value());
}

// The whole way through the Tools menu against a loopback server: find the bases, download,
// and the channels join the recording.
TEST(RtkWindowGui, FindDownloadAndAlignThroughTheApplication) {
    test::TempDir home;
    test::EnvGuard profile("USERPROFILE", home.path().string());
    constexpr double kT0 = 1703980800.0 + 3 * 86400.0 + 3600.0;  // 2024-01-03 01:00 UTC
    const test::GnssScene scene(kT0);
    test::LoopbackServer server;
    const Geodetic g = ecef_to_geodetic(scene.rx.ecef[0], scene.rx.ecef[1], scene.rx.ecef[2]);
    // Converts radians to degrees, the unit of both the catalogue answer and the recorded
    // channels. The recording stands exactly at the station.
    const double lat = g.lat * 57.29577951308232, lon = g.lon * 57.29577951308232;
    // Answers the catalogue query with a single station and everything else without a canned
    // answer with 404. The other catalogues and the first missing file are therefore refused at
    // once instead of being waited for.
    server.set_handler([&](const test::LoggedRequest& r) {
        if (r.path().find("/FeatureServer/0/query") != std::string::npos)
            return CannedAnswer::ok(fmt::format(R"({{"features":[{{"attributes":{{"SITEID":"SYN1","LAT":{},"LON":{}}}}}]}})", lat, lon));
        return CannedAnswer::status_only(404);
    });
    // Covers the padded window of a 1200 s recording exactly: 600 s before and after, moved 18 s
    // to GPS time, gives T0 - 582 to T0 + 1818.
    server.answer("/rinex/2024/003/syn1/syn10030.24o.gz", CannedAnswer::ok(test::gzip_text(scene.obs(kT0 - 582, kT0 + 1818))));
    server.answer("/root_ftp/IGS/BRDC/2024/003/BRDC00IGS_R_20240030000_01D_MN.rnx.gz", CannedAnswer::ok(test::gzip_text(scene.nav())));
    // The served coordinates are the true ones, so the base error is close to zero and the
    // corrected track must match the recorded one.
    server.answer("/corsdata/coord/coord_14/syn1_14.coord.txt",
                  CannedAnswer::ok(fmt::format("ITRF2014 POSITION (EPOCH 2010.0)\n X = {:.4f}\n Y = {:.4f}\n Z = {:.4f}\n",
                                               scene.rx.ecef[0], scene.rx.ecef[1], scene.rx.ecef[2])));

    test::AppHarness t(Lang::En);
    Dataset ds;
    ds.source = "/logs/drive.csv";
    ds.epoch_utc = kT0;
    for (int i = 0; i <= 1200; ++i) ds.time.push_back(i);
    ds.channels = {chan("gps_lat", std::vector<double>(ds.time.size(), lat)), chan("gps_lng", std::vector<double>(ds.time.size(), lon))};
    t.app->dataset = std::move(ds);
    auto waits = std::make_shared<test::RecordedWaits>();
    // Has to be set before the first click on a button of the window, so that its jobs talk to the
    // loopback server.
    t.app->rtk_window.services = test::loopback_services(server, waits, kT0 + 10 * 86400.0);
    t.frame();
    ASSERT_TRUE(t.click("Tools"));
    ASSERT_TRUE(t.click("📡  GPS alignment (DGNSS)…"));
    t.frame();
    ASSERT_TRUE(t.h.has_text("📡 GPS alignment (DGNSS)"));
    ASSERT_TRUE(t.click("🔍 Find nearby bases"));
    // The jobs run beside the frames, and their messages are read when a frame is drawn. With 2000
    // rounds of at least 5 ms this waits ten seconds or more before giving up, and stops as soon
    // as the condition holds.
    auto wait_for = [&](auto done) {
        for (int i = 0; i < 2000 && !done(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            t.frame();
        }
        return done();
    };
    ASSERT_TRUE(wait_for([&] { return !t.app->rtk_window.bases.empty(); }));
    // The catalogue says `SYN1`; the window's list holds it in lower case, as the archive paths
    // need it. Being the first base with an archive it is already selected, so the download can be
    // clicked straight away.
    EXPECT_EQ(t.app->rtk_window.bases[0].id, "syn1");
    ASSERT_TRUE(t.click("⬇ Download and align"));
    ASSERT_TRUE(wait_for([&] { return t.app->rtk_window.applied; }))
        << t.app->rtk_window.error.value_or("") << " / " << (t.app->rtk_window.log.empty() ? "" : t.app->rtk_window.log.back())
        << " / " << t.app->rtk_window.session_rx.has_value();
    t.frame();
    ASSERT_TRUE(t.app->rtk_window.result) << t.app->rtk_window.error.value_or("");
    EXPECT_TRUE(t.app->rtk_window.result->absolute);
    EXPECT_EQ(t.app->rtk_window.log.front(), "Base syn1 (0.0 km)…");
    // The recording has no altitude channel, so no corrected altitude is added.
    const auto found = find_channel(*t.app->dataset, "gps_rtk_alt");
    EXPECT_FALSE(found.found);
    const auto lat_rtk = find_channel(*t.app->dataset, "gps_rtk_lat");
    ASSERT_TRUE(lat_rtk.found);
    // Sample 600 is the middle of the recording. The tolerance of 1e-7 degrees of latitude is
    // about 1 cm on the ground.
    EXPECT_NEAR(t.app->dataset->channels[lat_rtk.index].values[600], lat, 1e-7);
    ASSERT_TRUE(t.app->rtk_channels);
    EXPECT_EQ(t.app->rtk_channels->size(), 4u);
}

// The window is as tall as what it shows; a long error (catalogues and the library's words) wraps
// inside it; a search or a download under way can be stopped.
TEST(RtkWindowGui, SizedToItsContentWithTheErrorWrappedAndACancel) {
    Window w(track({"gps_lat", "gps_lng"}));
    w.h.frames(3, w.body);
    ImGui::SetCurrentContext(w.h.context());
    const ImGuiWindow* win = ImGui::FindWindowByName("###rtk_window");
    ASSERT_TRUE(win);
    EXPECT_FLOAT_EQ(win->Size.x, 560.0f);
    // Measured without an error as the reference for the growth checked below.
    const float idle_height = win->Size.y;
    EXPECT_LT(idle_height, 480.0f) << "no empty space under the last row";
    // Content, padding above and below, and the title bar must add up to the window's height; the
    // 2 points leave room for rounding.
    EXPECT_NEAR(win->Size.y, win->ContentSize.y + 2.0f * ImGui::GetStyle().WindowPadding.y + win->TitleBarHeight(), 2.0f);

    w.s.error = "No base catalogue reachable. EUREF : network: no answer — http://127.0.0.1:9/pub/station/coord/EPN/"
                "EPN_A_IGS14.SSC (Failed to connect to 127.0.0.1 port 9 after 0 ms: Couldn't connect to server) — "
                "NOAA CORS : network: no answer — http://127.0.0.1:9/C8EMgrsFcRFL6LrL/arcgis/rest/services/"
                "NOAA_CORS_Network_Test/FeatureServer/0/query (Failed to connect to 127.0.0.1 port 9 after 0 ms)";
    w.h.frames(3, w.body);
    // ImGui keeps a window object for the life of its context, so `win` is still valid after these
    // frames and shows the new size.
    ImGui::SetCurrentContext(w.h.context());
    EXPECT_TRUE(w.h.has_text(*w.s.error));
    EXPECT_FLOAT_EQ(win->Size.x, 560.0f);
    EXPECT_LE(win->ContentSize.x, 560.0f) << "the error wraps instead of running off the edge";
    EXPECT_GT(win->Size.y, idle_height + 20.0f) << "its lines make the window taller";

    // A search under way, then a download: each has its Cancel, which stops the job.
    auto [tx, rx] = gnss::make_channel<gnss::BaseSearchMessage>();
    w.s.bases_rx.emplace(std::move(rx));
    // A shared copy of the stop flag, taken before the click, so the check looks at the very flag
    // the job was given even if the window takes another one later.
    const auto flag = w.s.services.cancel;
    w.frame();
    ASSERT_TRUE(w.h.find("Cancel"));
    ASSERT_TRUE(w.h.click("Cancel", w.body));
    EXPECT_FALSE(w.s.bases_rx);
    EXPECT_TRUE(flag->load());
    // Cancelling also drops the receiver, so a job that still finishes finds its send refused and
    // its answer cannot reach the window.
    EXPECT_FALSE(tx.send(gnss::BaseSearch{})) << "nobody listens any more";
    w.frame();
    EXPECT_FALSE(w.h.has_text("Querying networks…"));

    // The first flag stays raised after the cancel. A new lowered one is needed, or the check
    // after the second click would pass without the click doing anything.
    w.s.services.cancel = std::make_shared<std::atomic<bool>>(false);
    auto [stx, srx] = gnss::make_channel<gnss::SessionMessage>();
    w.s.session_rx.emplace(std::move(srx));
    w.frame();
    ASSERT_TRUE(w.h.click("Cancel", w.body));
    EXPECT_FALSE(w.s.session_rx);
    EXPECT_TRUE(w.s.services.cancel->load());
    EXPECT_EQ(w.s.log.back(), "Cancelled.");
}

}  // namespace
}  // namespace lum
