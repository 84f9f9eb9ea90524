// Window, curve, panel, fusion and document records: absent values, array forms, round trips.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>

#include "persistence/settings_files.h"
#include "persistence/settings_json.h"
#include "support/temp_dir.h"

namespace lum {
namespace {

// The reader fills a value-initialised T in place, so what comes back for an absent key is the
// default the type or the reader gives it. On failure the partly filled object is dropped and the
// error is returned.
template <class T, class Fn>
Result<T> parse(std::string_view text, Fn read) {
    T v{};
    Status st = parse_json_document(text, [&](JsonReader& r) { return read(r, v); });
    if (!st.ok()) return std::move(st).take_error();
    return v;
}

// The counterpart of parse for writers. The style parameter lets the round trips run the same
// record through compact and pretty text.
template <class T, class Fn>
std::string write(const T& v, Fn fn, JsonWriter::Style style = JsonWriter::Style::Compact) {
    std::string out;
    JsonWriter w(out, style);
    fn(w, v);
    return out;
}

// Error messages are matched by their beginning, which leaves the tests independent of anything
// appended after it.
bool starts_with(const std::string& s, std::string_view prefix) { return s.rfind(prefix, 0) == 0; }

TEST(WindowConfigJson, RequiredKeysOnlyGiveTheTableDefaults) {
    // title, y_layout and curves are the only keys a window must have. {"Overlay":null} is the
    // long spelling of "Overlay".
    auto win = parse<WindowConfig>(R"({"title":"T","y_layout":{"Overlay":null},"curves":[]})", read_window_config);
    ASSERT_TRUE(win.ok()) << win.error();
    // Built from the struct's own defaults, so the comparison ties the reader's defaults to those
    // of the type. The literal checks after it pin the actual numbers, which a change made in both
    // places would otherwise slip past.
    WindowConfig expected;
    expected.title = "T";
    expected.y_layout.kind = YLayoutKind::Overlay;
    EXPECT_EQ(*win, expected);
    EXPECT_EQ(win->hist_bins, 40u);
    EXPECT_EQ(win->psd_nfft, 1024u);
    EXPECT_EQ(win->rain_nfft, 256u);
    // Compared with a float literal: 0.55 as a double is a different value from 0.55f, and
    // EXPECT_EQ is exact.
    EXPECT_EQ(win->fx3d_yaw, 0.55f);
    EXPECT_TRUE(win->xy_point_filled && win->hist_follow && win->xyz_follow);
    EXPECT_FALSE(win->xyz_persp);
    EXPECT_TRUE(win->area_heights.empty());

    // Written back, it holds all 43 keys; read again it is the same window.
    const std::string text = write(*win, write_window_config);
    auto again = parse<WindowConfig>(text, read_window_config);
    ASSERT_TRUE(again.ok());
    // The first text held three keys and the second holds them all, so this shows that writing the
    // defaults out does not change the window.
    EXPECT_EQ(*again, *win);
}

TEST(WindowConfigJson, ObjectAndArrayForms) {
    struct Case {
        std::string text;
        bool ok;
        // Looked at only for rows where ok is false.
        std::string message_start;
    };
    // The three required fields are also the first three array positions, so an array of three
    // passes and one of two fails. rect may be null, but not shorter than four numbers. Integers
    // are accepted for real fields, and hist_bins 0 is read as written, while -1 cannot be stored
    // in the unsigned psd_nfft.
    const Case cases[] = {
        {R"(["W","Overlay",[]])", true, ""},
        {R"(["W","Overlay"])", false, "invalid length 2, expected struct WindowConfig with 43 elements"},
        {R"({"title":"W","y_layout":"Overlay"})", false, "missing field `curves`"},
        {R"({"curves":[],"y_layout":"Lanes"})", false, "missing field `title`"},
        {R"({"title":"W","y_layout":"Lanes","curves":[],"kind":"Xy","xy_x_curves":[]})", true, ""},
        {R"({"title":"W","y_layout":"Lanes","curves":[],"rect":null})", true, ""},
        {R"({"title":"W","y_layout":"Lanes","curves":[],"rect":[0,0,1]})", false, "invalid length 3"},
        {R"({"title":"W","y_layout":"Lanes","curves":[],"table_hz":2})", true, ""},
        {R"({"title":"W","y_layout":"Lanes","curves":[],"psd_nfft":4096,"rain_db":-5,"hist_bins":0})", true, ""},
        {R"({"title":"W","y_layout":"Lanes","curves":[],"psd_nfft":-1})", false, "invalid value: integer `-1`"},
        {R"({"title":"W","y_layout":"Lanes","curves":[],"xy_marker":"circle"})", false, "unknown variant `circle`"},
    };
    for (const Case& c : cases) {
        auto got = parse<WindowConfig>(c.text, read_window_config);
        // error() is asked for only when parsing failed.
        EXPECT_EQ(got.ok(), c.ok) << c.text << (got.ok() ? "" : " -> " + got.error());
        // A row with the wrong outcome has been reported already; the message is compared only
        // when failure was expected and happened.
        if (!c.ok && !got.ok()) {
            EXPECT_TRUE(starts_with(got.error(), c.message_start)) << got.error();
        }
    }

    // A 43-element array is read whole; a 44th element is rejected.
    std::string full = R"(["W","SharedAuto",[],"Psd",null,"Vertical","Right",10,false,false,[],false,)"
                       R"(0.55,0.35,1,"Graph",false,"Circle",2,true,[],1,40,true,false,true,4096,true,"Hann",)"
                       R"(true,256,80,true,true,0,"Max",true,0.7,0.42,1,false,false,true)";
    // full is kept without its closing bracket, so the same text can be closed at 43 elements here
    // and extended to 44 further down.
    auto win = parse<WindowConfig>(full + "]", read_window_config);
    ASSERT_TRUE(win.ok()) << win.error();
    EXPECT_EQ(win->kind, WindowKind::Psd);
    // 4096 sits at position 27 and differs from the default 1024, so it can only come from the
    // array, and only if no earlier element was skipped or read twice.
    EXPECT_EQ(win->psd_nfft, 4096u);
    auto too_long = parse<WindowConfig>(full + ",true]", read_window_config);
    ASSERT_FALSE(too_long.ok());

    // Unlike the other layouts used in this test, SharedFixed carries data, so it is an object
    // holding min and max.
    auto fixed = parse<WindowConfig>(R"({"title":"W","y_layout":{"SharedFixed":{"min":-1.0,"max":1.0}},"curves":[]})",
                                     read_window_config);
    ASSERT_TRUE(fixed.ok());
    EXPECT_EQ(fixed->y_layout, YLayout::shared_fixed(-1.0, 1.0));
}

TEST(CurveConfigJson, AbsentValuesAndFaults) {
    // channel, color and filter are the required keys of a curve; everything else must equal a
    // default CurveConfig.
    auto curve = parse<CurveConfig>(R"({"channel":"rpm","color":[1,2,3,4],"filter":"None"})", read_curve_config);
    ASSERT_TRUE(curve.ok()) << curve.error();
    CurveConfig expected;
    expected.channel = "rpm";
    expected.color = {1, 2, 3, 4};
    EXPECT_EQ(*curve, expected);

    // The list mixes the accepted spellings of a reference line: a Custom with its number, a plain
    // name, and a name with null.
    auto lines = parse<CurveConfig>(
        R"({"channel":"a","color":[0,0,0,0],"filter":"None","ref_lines":[{"Custom":1.5},"Min",{"Max":null}],)"
        R"("best_fit":3,"area":9,"x_axis":12})",
        read_curve_config);
    ASSERT_TRUE(lines.ok()) << lines.error();
    ASSERT_EQ(lines->ref_lines.size(), 3u);
    EXPECT_EQ(lines->ref_lines[0], RefLine::custom(1.5));
    EXPECT_EQ(lines->ref_lines[2].kind, RefLineKind::Max);
    EXPECT_EQ(lines->best_fit, std::optional<std::uint64_t>(3));
    EXPECT_EQ(lines->area, 9u);  // indices are read as written; their users clamp
    std::string text = write(*lines, write_curve_config);
    // The writer settles on one spelling, so {"Max":null} from the input comes out as "Max".
    EXPECT_NE(text.find(R"("ref_lines":[{"Custom":1.5},"Min","Max"])"), std::string::npos);

    struct Case {
        const char* text;
        const char* message_start;
    };
    // A color is exactly four values from 0 to 255: three elements, five elements and 256 each
    // fail with their own message. Variants that carry data (Fixed, Custom) may not be plain
    // names. Keys are case-sensitive: "Channel" is skipped as unknown, and the fault reported is
    // the missing `channel`.
    const Case faults[] = {
        {R"({"channel":"a","color":[255,0,0],"filter":"None"})", "invalid length 3, expected an array of length 4"},
        {R"({"channel":"a","color":[256,0,0,255],"filter":"None"})", "invalid value: integer `256`, expected u8"},
        {R"({"channel":"a","color":[1,0,0,255,0],"filter":"None"})", "trailing characters"},
        {R"({"channel":"a","color":[1,0,0,255]})", "missing field `filter`"},
        {R"(["a",[1,0,0,255]])", "invalid length 2, expected struct CurveConfig with 12 elements"},
        {R"({"channel":"a","color":[1,0,0,255],"filter":"None","y_mode":{"Fixed":{"max":10.0}}})",
         "missing field `min`"},
        {R"({"channel":"a","color":[1,0,0,255],"filter":"None","y_mode":"Fixed"})",
         "invalid type: unit variant, expected struct variant"},
        {R"({"channel":"a","color":[1,0,0,255],"filter":"None","ref_lines":["Custom"]})",
         "invalid type: unit variant, expected newtype variant"},
        {R"({"channel":"a","color":[1,0,0,255],"filter":"None","best_fit":-2})", "invalid value: integer `-2`"},
        {R"({"Channel":"a","color":[1,0,0,255],"filter":"None"})", "missing field `channel`"},
    };
    for (const Case& c : faults) {
        auto got = parse<CurveConfig>(c.text, read_curve_config);
        ASSERT_FALSE(got.ok()) << c.text;
        EXPECT_TRUE(starts_with(got.error(), c.message_start)) << c.text << " -> " << got.error();
    }
}

TEST(EntryRecordsJson, AbsentValuesAndArrayForms) {
    // No tab name is given and parsing still succeeds. null for map_lat reads as no value, the
    // same as leaving the key out.
    auto tab = parse<TabConfig>(R"({"map_rect":[0,0,400,300],"map_lat":null})", read_tab_config);
    ASSERT_TRUE(tab.ok());
    EXPECT_EQ(tab->map_rect, (RectConfig{0.0f, 0.0f, 400.0f, 300.0f}));
    EXPECT_FALSE(tab->map_lat.has_value());

    // The array stops one short of the record's four fields, which is allowed because the last one
    // has a default.
    auto cal = parse<ChannelCalConfig>(R"(["rpm",2,0])", read_channel_cal_config);
    ASSERT_TRUE(cal.ok());
    EXPECT_EQ(*cal, (ChannelCalConfig{"rpm", 2.0, 0.0, ""}));

    // A glossary has an array as its root, and its entries may mix the object and the array form.
    auto entries = parse_glossary(R"([{"channel":"rpm","description":"Engine speed"},["tps","Throttle"]])");
    ASSERT_TRUE(entries.ok());
    EXPECT_EQ(*entries, (std::vector<GlossaryEntry>{{"rpm", "Engine speed"}, {"tps", "Throttle"}}));
    // One incomplete entry fails the whole glossary; the good entry before it is not returned.
    EXPECT_FALSE(parse_glossary(R"([{"channel":"rpm","description":"x"},{"channel":"tps"}])").ok());
    // A single entry without the surrounding list is not accepted.
    EXPECT_FALSE(parse_glossary(R"({"channel":"rpm","description":"x"})").ok());

    auto filt = parse<ChannelFilterConfig>(R"({"channel":"a"})", read_channel_filter_config);
    ASSERT_FALSE(filt.ok());
    EXPECT_TRUE(starts_with(filt.error(), "missing field `filter`"));
    // A virtual channel has to give more than its channel name.
    EXPECT_FALSE(parse<VirtualChannelConfig>(R"({"channel":"a"})", read_virtual_channel_config).ok());
}

// Every key of FusionConfig that has no default.
const char* const kRequiredFusion =
    R"("ax":{"channel":"acc_x","mult":1},"ay":{"mult":1},"az":{"mult":1},"wx":{"mult":1},"wy":{"mult":1},)"
    R"("wz":{"mult":1},"gps_lat":{"mult":1},"gps_lon":{"mult":1},"gps_alt":{"mult":1},"gps_speed":{"mult":1},)"
    R"("gps_course":{"mult":1},"lever":[0,0,0],"gyro_noise":1,"accel_noise":1,"gyro_bias_std":1,)"
    R"("gyro_bias_tau":1,"accel_bias_std":1,"accel_bias_tau":1,"scale_std":1,"scale_tau":1,)"
    R"("gnss_horiz_std":1,"gnss_vert_std":1,"init_speed_gate":1)";

TEST(FusionConfigJson, RequiredKeysOnlyAndMissingOnes) {
    // The constant has no braces, so the cases below can append keys to it before closing the
    // object.
    auto f = parse<FusionConfig>(std::string("{") + kRequiredFusion + "}", read_fusion_config);
    ASSERT_TRUE(f.ok()) << f.error();
    EXPECT_EQ(f->mode, FusionMode::Navigation);
    EXPECT_EQ(f->ax.channel, std::optional<std::string>("acc_x"));
    // ay has only a mult, so its channel is empty. For an input reference the channel is optional
    // and the mult is not.
    EXPECT_FALSE(f->ay.channel.has_value());
    // mx and mz are absent altogether and get a mult of 0.0. Leaving the whole input out is
    // allowed, but an input that is present without its mult is a fault.
    EXPECT_EQ(f->mx, (InputRef{std::nullopt, 0.0}));
    EXPECT_EQ(f->mz, (InputRef{std::nullopt, 0.0}));
    EXPECT_TRUE(f->gps_exact);
    EXPECT_EQ(f->gnss_vel_std, 0.3);
    EXPECT_TRUE(f->comp_kinematic);
    EXPECT_EQ(f->accel_gate, 0.1);
    EXPECT_TRUE(f->accel_filter.is_none() && f->gyro_filter.is_none());
    EXPECT_EQ(f->mono, MonoConfig{});

    struct Case {
        std::string text;
        const char* message_start;
    };
    auto without = [](std::string_view key) {
        std::string body = kRequiredFusion;
        // The quotes are part of the search, so a key that is merely a piece of a longer name does
        // not match.
        const std::size_t at = body.find("\"" + std::string(key) + "\"");
        std::size_t end = body.find(",\"", at + 1);
        if (end == std::string::npos) {
            // With no further key behind it, the cut starts one character early to take the
            // preceding comma along. For init_speed_gate this removes `,"init_speed_gate":1` and
            // leaves valid JSON.
            body.erase(at - 1);
        } else {
            body.erase(at, end + 1 - at);
        }
        return "{" + body + "}";
    };
    std::string no_ax_no_lever = without("ax");
    // 16 is the length of the searched text `"lever":[0,0,0],`, comma included.
    no_ax_no_lever = no_ax_no_lever.replace(no_ax_no_lever.find(R"("lever":[0,0,0],)"), 16, "");
    // An optional key may be absent but not null: mx, mono, mode and accel_filter all refuse it.
    // Faults inside a nested record fail the whole config, be it a missing mult, a repeated
    // gate_chi2, a number where a bool belongs or a surplus element in the mono array.
    const Case cases[] = {
        {without("init_speed_gate"), "missing field `init_speed_gate`"},
        {no_ax_no_lever, "missing field `ax`"},
        {std::string("{") + kRequiredFusion + R"(,"mx":null})", "invalid type: null, expected struct InputRef"},
        {std::string("{") + kRequiredFusion + R"(,"mono":null})", "invalid type: null, expected struct MonoConfig"},
        {std::string("{") + kRequiredFusion + R"(,"mode":null})", "invalid type: null, expected enum FusionMode"},
        {std::string("{") + kRequiredFusion + R"(,"accel_filter":null})", "invalid type: null, expected enum Filter"},
        {std::string("{") + kRequiredFusion + R"(,"mx":{"channel":"mag_x"}})", "missing field `mult`"},
        {std::string("{") + kRequiredFusion + R"(,"mx":[null]})",
         "invalid length 1, expected struct InputRef with 2 elements"},
        {std::string("{") + kRequiredFusion + R"(,"mx":[]})",
         "invalid length 0, expected struct InputRef with 2 elements"},
        {std::string("{") + kRequiredFusion + R"(,"mono":{"straight_recal":1}})", "invalid type: integer `1`"},
        {std::string("{") + kRequiredFusion + R"(,"mono":{"gate_chi2":1,"gate_chi2":2}})",
         "duplicate field `gate_chi2`"},
        {std::string("{") + kRequiredFusion + R"(,"mono":[1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,true,1,1,1,1,true,1]})",
         "trailing characters"},
    };
    for (const Case& c : cases) {
        auto got = parse<FusionConfig>(c.text, read_fusion_config);
        ASSERT_FALSE(got.ok()) << c.text;
        EXPECT_TRUE(starts_with(got.error(), c.message_start)) << c.text << "\n -> " << got.error();
    }
    // The lever has exactly three numbers, so both one fewer and one more have to fail.
    for (const char* lever : {"[0,0]", "[0,0,0,0]"}) {
        std::string text = std::string("{") + kRequiredFusion + "}";
        // 7 is the length of `[0,0,0]`, which occurs only once in the required keys.
        text.replace(text.find("[0,0,0]"), 7, lever);
        EXPECT_FALSE(parse<FusionConfig>(text, read_fusion_config).ok()) << lever;
    }
}

TEST(FusionConfigJson, ArrayFormAndInputRefForms) {
    // Position 29 is init_speed_gate, the last field without a default. gps_exact (27) and
    // gnss_vel_std (28) have defaults in the object form, yet an array must fill them to get that
    // far.
    const std::string first29 =
        R"("Orientation",[null,1],[null,1],[null,1],[null,1],[null,1],[null,1],[null,0],[null,0],[null,0],)"
        R"([null,1],[null,1],[null,1],[null,1],[null,1],[0,0,0],1,1,1,1,1,1,1,1,1,1,false,0.5,2)";
    auto f = parse<FusionConfig>("[" + first29 + "]", read_fusion_config);
    ASSERT_TRUE(f.ok()) << f.error();
    EXPECT_EQ(f->mode, FusionMode::Orientation);
    EXPECT_FALSE(f->gps_exact);
    EXPECT_EQ(f->init_speed_gate, 2.0);
    // accel_gate and mono come after position 29, so this array never mentions them and they keep
    // their defaults.
    EXPECT_EQ(f->accel_gate, 0.1);
    EXPECT_EQ(f->mono, MonoConfig{});

    // Cutting at the last comma drops the final `,2`, which leaves 28 elements and no
    // init_speed_gate.
    auto f28 = parse<FusionConfig>("[" + first29.substr(0, first29.rfind(',')) + "]", read_fusion_config);
    ASSERT_FALSE(f28.ok());
    EXPECT_TRUE(starts_with(f28.error(), "invalid length 28, expected struct FusionConfig with 34 elements"))
        << f28.error();
    EXPECT_FALSE(parse<FusionConfig>("[]", read_fusion_config).ok());

    auto only_mult = parse<InputRef>(R"({"mult":1.0})", read_input_ref);
    ASSERT_TRUE(only_mult.ok());
    EXPECT_EQ(*only_mult, (InputRef{std::nullopt, 1.0}));
    // null in the channel position means no channel, as it does for an absent key in the object
    // form.
    auto arr = parse<InputRef>(R"([null,-1.0])", read_input_ref);
    ASSERT_TRUE(arr.ok());
    EXPECT_EQ(*arr, (InputRef{std::nullopt, -1.0}));

    // Every mono field has a default, so an array of any shorter length is a prefix: two numbers
    // set sigma_acc and sigma_gyro.
    auto mono = parse<MonoConfig>(R"([0.5,0.25])", read_mono_config);
    ASSERT_TRUE(mono.ok());
    MonoConfig expected;
    expected.sigma_acc = 0.5;
    expected.sigma_gyro = 0.25;
    EXPECT_EQ(*mono, expected);
    auto chi = parse<MonoConfig>(R"({"gate_chi2":16})", read_mono_config);
    ASSERT_TRUE(chi.ok());
    // Reset to defaults first; otherwise the two sigmas set above would remain in the expected
    // value.
    expected = MonoConfig{};
    expected.gate_chi2 = 16.0;
    EXPECT_EQ(*chi, expected);
    EXPECT_EQ(*parse<MonoConfig>("[]", read_mono_config), MonoConfig{});
    // The text "true" is not taken for the bool true.
    EXPECT_FALSE(parse<MonoConfig>(R"({"straight_recal":"true"})", read_mono_config).ok());
}

// ---- Round trips ----

class RandomRecords {
public:
    // The seed fixes the whole sequence, so a failing seed can be run again. The standard
    // distributions are not specified bit for bit, so another standard library may draw other
    // values from the same seed. non_finite adds NaN and infinities to what f64 and f32 can
    // return.
    RandomRecords(unsigned seed, bool non_finite) : rng_(seed), non_finite_(non_finite) {}

    // Builds one whole document from nested random records. List lengths start at zero, so empty
    // lists are covered as well.
    LayoutConfig layout() {
        LayoutConfig d;
        // pick runs once, when the loop starts; counting down from that value keeps the length
        // fixed although tab() draws many more numbers.
        for (int i = pick(0, 3); i > 0; --i) d.tabs.push_back(tab());
        d.active_tab = u64();
        d.mode = pick_enum<LayoutMode>(2);
        d.lang = pick_enum<Lang>(2);
        d.theme = pick_enum<Theme>(5);
        // Left empty about half the time, so both a present and an absent fusion config go through
        // the round trip.
        if (coin()) d.fusion = fusion();
        for (int i = pick(0, 3); i > 0; --i) d.channel_cals.push_back({text(), f64(), f64(), text()});
        for (int i = pick(0, 3); i > 0; --i) d.channel_filters.push_back({text(), filter()});
        for (int i = pick(0, 3); i > 0; --i) d.virtual_channels.push_back({text(), text()});
        d.laps = laps();
        d.channel_sort_az = coin();
        d.touch_mode = coin();
        d.touch_zoom = f32();
        for (int i = pick(0, 3); i > 0; --i) {
            AliasConfig a{text(), {}};
            for (int k = pick(0, 3); k > 0; --k) a.candidates.push_back({text(), f64(), f64()});
            d.aliases.push_back(a);
        }
        for (int i = pick(0, 4); i > 0; --i) d.glossary.push_back({text(), text()});
        for (int i = pick(0, 2); i > 0; --i) d.windows.push_back(window());
        d.map_open = coin();
        return d;
    }

private:
    // Both ends are inclusive, so pick(0, 3) has four outcomes.
    int pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }
    bool coin() { return pick(0, 1) == 1; }
    // n is a count: pick_enum<Edge>(3) gives the values 0, 1 and 2. The enumerators must run from
    // 0 without gaps, and an enum that grows needs a larger n at its call, or its new values are
    // never drawn.
    template <class E>
    E pick_enum(int n) { return static_cast<E>(pick(0, n - 1)); }
    // Zero and the largest value come up a quarter of the time each. 18446744073709551615 has no
    // exact double, so a reader that went through a double would be caught.
    std::uint64_t u64() {
        switch (pick(0, 3)) {
            case 0: return 0;
            case 1: return std::numeric_limits<std::uint64_t>::max();
            default: return rng_() % 5000;
        }
    }
    double f64() {
        // Cases 7 to 9 are the non-finite ones; with the upper bound at 6 they cannot be drawn.
        switch (pick(0, non_finite_ ? 9 : 6)) {
            case 0: return 0.0;
            // -0.0 == 0.0 holds, so comparing records cannot notice a lost sign; only a comparison
            // of texts can.
            case 1: return -0.0;
            // A random exponent spreads the values over the whole double range, subnormals
            // included. The fraction is at most 1 in size, so even the exponent 1023 stays finite.
            case 2: return std::ldexp(std::uniform_real_distribution<double>(-1, 1)(rng_), pick(-1074, 1023));
            case 3: return std::uniform_real_distribution<double>(-1e6, 1e6)(rng_);
            // Multiples of the smallest positive double, where precision is down to a few bits.
            case 4: return std::numeric_limits<double>::denorm_min() * pick(1, 1000);
            case 5: return static_cast<double>(pick(-100000, 100000));
            // Reciprocals such as 1.0 / 3 have no finite binary or decimal form, so they need many
            // digits to read back exactly.
            case 6: return 1.0 / pick(1, 1000);
            case 7: return std::numeric_limits<double>::quiet_NaN();
            case 8: return std::numeric_limits<double>::infinity();
            default: return -std::numeric_limits<double>::infinity();
        }
    }
    float f32() {
        // Same scheme as f64 with the exponent range of float. Cases 5 and 6 need non_finite_, and
        // of the infinities only the negative one is drawn.
        switch (pick(0, non_finite_ ? 6 : 4)) {
            case 0: return 0.0f;
            case 1: return std::ldexp(std::uniform_real_distribution<float>(-1, 1)(rng_), pick(-149, 127));
            case 2: return std::uniform_real_distribution<float>(-1e4f, 1e4f)(rng_);
            case 3: return std::numeric_limits<float>::denorm_min() * static_cast<float>(pick(1, 100));
            case 4: return 1.0f / static_cast<float>(pick(1, 1000));
            case 5: return std::numeric_limits<float>::quiet_NaN();
            default: return -std::numeric_limits<float>::infinity();
        }
    }
    // Joins up to three pieces that strain string handling: quotes, backslashes, control
    // characters that must be escaped, multi-byte UTF-8, and text that looks like JSON itself.
    std::string text() {
        static const char* const pieces[] = {"rpm", "a\"b", "\\", "\n\t", "\x01", "é", "😀", "", " ", "gps_lat",
                                             "/", "\x7f", "{}", "[", "null"};
        std::string s;
        // 14 is the last index of pieces; a piece added to the list needs this bound raised.
        for (int i = pick(0, 3); i > 0; --i) s += pieces[pick(0, 14)];
        return s;
    }
    Filter filter() {
        switch (pick(0, 2)) {
            case 0: return Filter::none();
            // In non-finite mode the number may be NaN, in which case the filter is written as
            // "None" and reads back as another filter.
            case 1: return Filter::low_pass(f64());
            default: return Filter::moving_average(f64());
        }
    }
    std::optional<RectConfig> rect() {
        if (coin()) return std::nullopt;
        return RectConfig{f32(), f32(), f32(), f32()};
    }
    std::optional<std::string> maybe_text() {
        if (coin()) return std::nullopt;
        return text();
    }
    CurveConfig curve() {
        CurveConfig c;
        c.channel = text();
        c.color = {static_cast<std::uint8_t>(pick(0, 255)), static_cast<std::uint8_t>(pick(0, 255)),
                   static_cast<std::uint8_t>(pick(0, 255)), static_cast<std::uint8_t>(pick(0, 255))};
        c.filter = filter();
        c.y_mode = CurveYMode{pick_enum<CurveYModeKind>(3), 0.0, 0.0};
        // Only Fixed has bounds in the text. The other kinds keep 0.0 for both, since numbers set
        // there would not be written and the record could not compare equal afterwards.
        if (c.y_mode.kind == CurveYModeKind::Fixed) c.y_mode = CurveYMode::fixed(f64(), f64());
        c.hidden = coin();
        c.shift_x = f64();
        for (int i = pick(0, 4); i > 0; --i) {
            RefLine l{pick_enum<RefLineKind>(4), 0.0};
            // As with the y mode, only Custom may carry a value; Min and Max are written as bare
            // names.
            if (l.kind == RefLineKind::Custom) l.value = f64();
            c.ref_lines.push_back(l);
        }
        c.area = u64();
        c.man_top = f32();
        c.man_bottom = f32();
        if (coin()) c.best_fit = u64();
        c.x_axis = u64();
        return c;
    }
    WindowConfig window() {
        WindowConfig w;
        w.title = text();
        w.y_layout = YLayout{pick_enum<YLayoutKind>(6), 0.0, 0.0};
        // Bounds are drawn only for SharedFixed, the layout kind that writes them.
        if (w.y_layout.kind == YLayoutKind::SharedFixed) w.y_layout = YLayout::shared_fixed(f64(), f64());
        for (int i = pick(0, 3); i > 0; --i) w.curves.push_back(curve());
        // The counts passed to pick_enum here must follow the enums: 13 window kinds, 5 cursor
        // modes and so on.
        w.kind = pick_enum<WindowKind>(13);
        w.rect = rect();
        w.cursor_mode = pick_enum<CursorMode>(5);
        w.value_mode = pick_enum<ValueMode>(3);
        w.step_ms = f64();
        w.snap_auto = coin();
        w.show_minmax = coin();
        for (int i = pick(0, 3); i > 0; --i) w.area_heights.push_back(f32());
        w.fx3d = coin();
        w.fx3d_yaw = f32();
        w.fx3d_pitch = f32();
        w.fx3d_zoom = f32();
        w.xy_mode = pick_enum<XyMode>(3);
        w.xy_points = coin();
        w.xy_marker = pick_enum<XyMarker>(6);
        w.xy_point_radius = f32();
        w.xy_point_filled = coin();
        for (int i = pick(0, 2); i > 0; --i) w.xy_x_curves.push_back(curve());
        w.table_hz = f64();
        // Not limited to sensible bin counts: the reader takes 0 and the 64-bit maximum alike, so
        // both must survive.
        w.hist_bins = u64();
        w.hist_percent = coin();
        w.hist_overlay = coin();
        w.hist_follow = coin();
        w.psd_nfft = u64();
        w.psd_db = coin();
        w.psd_window = pick_enum<PsdWindow>(3);
        w.psd_follow = coin();
        w.rain_nfft = u64();
        w.rain_db = f32();
        w.rain_follow = coin();
        w.gg_follow = coin();
        w.gg_max = f64();
        w.trend_stat = pick_enum<TrendStat>(4);
        w.bars_follow = coin();
        w.xyz_yaw = f32();
        w.xyz_pitch = f32();
        w.xyz_zoom = f32();
        w.xyz_persp = coin();
        w.xyz_connect = coin();
        w.xyz_follow = coin();
        return w;
    }
    TabConfig tab() {
        TabConfig t;
        t.name = text();
        for (int i = pick(0, 3); i > 0; --i) t.windows.push_back(window());
        t.map_open = coin();
        t.map_rect = rect();
        // The two map texts are drawn independently, so one may be present without the other.
        t.map_lat = maybe_text();
        t.map_lng = maybe_text();
        return t;
    }
    InputRef input() { return InputRef{maybe_text(), f64()}; }
    FusionConfig fusion() {
        FusionConfig f;
        f.mode = pick_enum<FusionMode>(4);
        // Looping over pointers gives all fourteen inputs a random channel and mult without
        // repeating the line. A new input has to be added to this list to be covered.
        for (InputRef* in : {&f.ax, &f.ay, &f.az, &f.wx, &f.wy, &f.wz, &f.mx, &f.my, &f.mz, &f.gps_lat, &f.gps_lon,
                             &f.gps_alt, &f.gps_speed, &f.gps_course}) {
            *in = input();
        }
        f.lever = {f64(), f64(), f64()};
        // Of mono only the fields named here and the two bools below are varied; its other fields
        // keep their defaults, so a fault in reading those would not show in the round trips.
        for (double* v : {&f.gyro_noise, &f.accel_noise, &f.gyro_bias_std, &f.gyro_bias_tau, &f.accel_bias_std,
                          &f.accel_bias_tau, &f.scale_std, &f.scale_tau, &f.gnss_horiz_std, &f.gnss_vert_std,
                          &f.gnss_vel_std, &f.init_speed_gate, &f.accel_gate, &f.mono.sigma_acc, &f.mono.sigma_gyro,
                          &f.mono.gate_chi2, &f.mono.sigma_straight_roll_deg}) {
            *v = f64();
        }
        f.gps_exact = coin();
        f.comp_kinematic = coin();
        f.accel_filter = filter();
        f.gyro_filter = filter();
        f.mono.straight_recal = coin();
        f.mono.roll_gyro_only = coin();
        return f;
    }
    LapConfig laps() {
        LapConfig l;
        for (int i = pick(0, 4); i > 0; --i) l.manual.push_back(f64());
        // Trigger and gate are each present about half the time, independently of each other.
        if (coin()) l.trigger = TriggerConfig{text(), f64(), pick_enum<Edge>(3)};
        if (coin()) l.gate = GateConfig{{f64(), f64()}, {f64(), f64()}};
        l.min_lap_s = f64();
        return l;
    }

    // All draws advance this one engine, so adding or moving a draw changes everything that
    // follows it for every seed.
    std::mt19937 rng_;
    bool non_finite_;
};

TEST(SettingsRoundTrip, EveryFiniteRecordReadsBackUnchangedInBothForms) {
    for (unsigned seed = 1; seed <= 150; ++seed) {
        // Finite values only: a NaN never equals itself, and the writer replaces non-finite
        // numbers, so the comparison of whole records below would fail with them.
        RandomRecords gen(seed, false);
        LayoutConfig doc = gen.layout();
        doc.maptiler_key.clear();  // never written
        // The same document goes through both styles; they may differ in layout of the text but
        // not in what is read back.
        for (JsonWriter::Style style : {JsonWriter::Style::Compact, JsonWriter::Style::Pretty}) {
            const std::string text = write(doc, write_layout_config, style);
            auto back = parse_layout(text);
            // Stops at the first failing document and prints its seed and text, which is enough to
            // repeat the case.
            ASSERT_TRUE(back.ok()) << "seed " << seed << ": " << back.error() << "\n" << text;
            EXPECT_EQ(*back, doc) << "seed " << seed << "\n" << text;
        }
    }
    // Prefs are a document of their own with their own pair of functions, so the loop above does
    // not cover them.
    Prefs prefs{Theme::Draft, Lang::En};
    EXPECT_EQ(*parse_prefs(prefs_to_pretty_json(prefs)), prefs);
}

TEST(SettingsRoundTrip, EveryWrittenDocumentReadsBackEvenWithNonFiniteNumbers) {
    for (unsigned seed = 1; seed <= 150; ++seed) {
        // Now with NaN and infinities mixed in, which the writer has to drop or replace.
        RandomRecords gen(seed, true);
        const LayoutConfig doc = gen.layout();
        for (JsonWriter::Style style : {JsonWriter::Style::Compact, JsonWriter::Style::Pretty}) {
            // The document cannot be compared with what is read back, because non-finite parts are
            // lost on purpose. The first text is the reference instead, and reading it and writing
            // it again must reproduce it.
            const std::string text = write(doc, write_layout_config, style);
            auto back = parse_layout(text);
            ASSERT_TRUE(back.ok()) << "seed " << seed << ": " << back.error() << "\n" << text;
            // What was read is written the same way again: nothing more is lost on a second save.
            EXPECT_EQ(write(*back, write_layout_config, style), text) << "seed " << seed;
        }
    }
}

TEST(SettingsRoundTrip, NanFixedBoundDropsToAutoFullAndKeepsEverythingElse) {
    // A random but finite document around the hand-made tab, so damage done elsewhere by the one
    // NaN would show in the final comparison.
    LayoutConfig doc = RandomRecords(7, false).layout();
    doc.maptiler_key.clear();
    TabConfig tab;
    tab.name = "Engine";
    WindowConfig win;
    win.title = "RPM";
    win.y_layout.kind = YLayoutKind::Lanes;
    CurveConfig good;
    good.channel = "rpm";
    good.y_mode = CurveYMode::fixed(0.0, 9000.0);
    // A copy of the good curve: apart from the channel, the bounds are the only difference between
    // the two.
    CurveConfig bad = good;
    bad.channel = "tps";
    // Only the lower bound is NaN; the upper one is a usable number.
    bad.y_mode = CurveYMode::fixed(std::nan(""), 100.0);
    win.curves = {good, bad};
    tab.windows.push_back(win);
    // Put in front, so it is tabs[0] however many tabs the random document has.
    doc.tabs.insert(doc.tabs.begin(), tab);
    doc.channel_cals.push_back({"rpm", 2.0, 0.5, "rpm"});
    doc.virtual_channels.push_back({"power", "rpm * 2"});

    test::TempDir dir;
    const auto path = dir.file("layout.json");
    // Saving has to succeed despite the NaN, which costs one setting and not the file.
    ASSERT_TRUE(save_layout_file(doc, path).ok());
    auto back = load_layout_file(path);
    ASSERT_TRUE(back.has_value());

    LayoutConfig expected = doc;
    // The whole mode returns to its default, so the valid 100.0 goes with the NaN. Everything else
    // in the document must come back as it was.
    expected.tabs[0].windows[0].curves[1].y_mode = CurveYMode{};
    EXPECT_EQ(*back, expected);
    // The neighbouring curve in the same window keeps its fixed range of 0 to 9000.
    EXPECT_EQ(back->tabs[0].windows[0].curves[0].y_mode, CurveYMode::fixed(0.0, 9000.0));
}

}  // namespace
}  // namespace lum
