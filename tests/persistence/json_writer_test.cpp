// Written forms: number texts, string escapes, compact and pretty layout.
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <random>
#include <limits>
#include <string>

#include "persistence/json_writer.h"
#include "persistence/settings_files.h"
#include "persistence/settings_json.h"

namespace lum {
namespace {

TEST(JsonWriterNumbers, ShortestTextAtEachWidth) {
    struct Case {
        double value;
        const char* text;
    };
    const double inf = std::numeric_limits<double>::infinity();
    // Plain decimals run from 1e-5 up to, but not including, 1e16; outside that range an exponent
    // is used. Whole numbers in plain form carry ".0" so that they stay recognisable as floating
    // point, the exponent form does not (1e16), and values JSON cannot express, NaN and the
    // infinities, become null.
    const Case f64_cases[] = {
        {5.0, "5.0"},
        {0.0, "0.0"},
        {-0.0, "-0.0"},
        {0.1, "0.1"},
        {-3.6, "-3.6"},
        {123456.789, "123456.789"},
        {0.005235987755982988, "0.005235987755982988"},
        {0.00017453292519943296, "0.00017453292519943296"},
        {1e-5, "0.00001"},
        {9.9e-6, "9.9e-6"},
        {1e-7, "1e-7"},
        {2.5e-8, "2.5e-8"},
        {1e15, "1000000000000000.0"},
        {9999999999999998.0, "9999999999999998.0"},
        {1e16, "1e16"},
        {2.5e16, "2.5e16"},
        {12345678901234567890.0, "1.2345678901234567e19"},
        {1.7976931348623157e308, "1.7976931348623157e308"},
        {5e-324, "5e-324"},
        {std::nan(""), "null"},
        {-inf, "null"},
    };
    for (const Case& c : f64_cases) {
        // The append functions add to what is already there, so a fresh string is needed for each
        // value.
        std::string out;
        append_f64(out, c.value);
        EXPECT_EQ(out, c.text) << c.text;
    }

    // A separate table keeps the values as float. Held as a double, 1.4f would be
    // 1.399999976158142, and its shortest text would no longer be 1.4.
    struct Case32 {
        float value;
        const char* text;
    };
    // The switch to exponents lies elsewhere than for 64-bit values: 1e-6 and 1e12 are still
    // plain, 1e-7 and 1e13 are not.
    const Case32 f32_cases[] = {
        {1.4f, "1.4"},
        {0.55f, "0.55"},
        {0.42f, "0.42"},
        {80.0f, "80.0"},
        {16777216.0f, "16777216.0"},
        {1e12f, "1000000000000.0"},
        {1e13f, "1e13"},
        {1e-6f, "0.000001"},
        {1e-7f, "1e-7"},
        {3.4028235e38f, "3.4028235e38"},
        {std::numeric_limits<float>::infinity(), "null"},
    };
    for (const Case32& c : f32_cases) {
        std::string out;
        append_f32(out, c.value);
        EXPECT_EQ(out, c.text) << c.text;
    }
}

// Short decimals take a quick path to their digits; whatever the path, the text must read back
// as the number and carry exactly the shortest digits of the general search.
template <class F>
void expect_shortest(F v) {
    std::string text;
    if constexpr (sizeof(F) == 4) append_f32(text, v);
    else append_f64(text, v);
    char* end = nullptr;
    // A float is read back with strtof, because going through a double could round twice and give
    // a neighbouring value. Both branches are cast to F so that the conditional has one type.
    const F back = sizeof(F) == 4 ? F(std::strtof(text.c_str(), &end)) : F(std::strtod(text.c_str(), &end));
    // ASSERT in a helper returns from the helper alone, so the calling test has to look for
    // failures itself.
    ASSERT_EQ(back, v) << text;
    // Reduces a number text to its significant digits, so that plain and exponent forms can be
    // compared: "0.00001" and "1e-05" both give "1", and "80.0" and "8e+01" both give "8". Zero
    // gives an empty string on either side.
    auto digits_of = [](std::string_view t) {
        std::string d;
        // Without an 'e', find returns npos and substr keeps the whole text.
        for (char c : t.substr(0, t.find('e')))
            if (c >= '0' && c <= '9' && !(d.empty() && c == '0')) d += c;
        while (!d.empty() && d.back() == '0') d.pop_back();
        return d;
    };
    char ref[64];
    // Called without a precision, to_chars yields the shortest digits that read back to the same
    // value, which makes it the reference. It writes no terminating zero, so the view below is
    // bounded by r.ptr.
    const auto r = std::to_chars(ref, ref + sizeof ref, v, std::chars_format::scientific);
    ASSERT_EQ(digits_of(text), digits_of(std::string_view(ref, std::size_t(r.ptr - ref)))) << text;
}

TEST(JsonWriterNumbers, ShortDecimalsGiveTheShortestDigits) {
    // The fixed seed repeats the same sequence of draws, so a failure can be reproduced.
    std::mt19937_64 rng(7);
    const double pow10[] = {1, 10, 100, 1e3, 1e4, 1e5, 1e6};
    for (int i = 0; i < 200000; ++i) {
        const int k = 1 + int(rng() % 6);
        const double scale = pow10[rng() % 7];
        // A whole number below 1e6 times `scale`, with a random sign. Varying the scale spreads
        // the magnitudes; dividing by a power of ten then places the decimal point, so 123456 with
        // k = 3 becomes 123.456.
        const double q = double(rng() % std::uint64_t(1e6 * scale)) * (rng() % 2 ? 1 : -1);
        const double d = q / pow10[k];
        expect_shortest(d);
        expect_shortest(float(d));
        // One step up from 0.1, for example, is 0.10000000000000002, which needs 17 digits and so
        // cannot be written as a short decimal.
        expect_shortest(std::nextafter(d, 1e300));  // a neighbour that is no short decimal
        // Ends the loop at the first failure, which the helper's ASSERT cannot do from inside;
        // otherwise one fault could print hundreds of thousands of messages.
        if (::testing::Test::HasFailure()) return;
    }
    // Chosen by hand close to powers of ten and of two, where the number of digits or the spacing
    // between neighbouring floats changes.
    for (double d : {0.001, 0.1, 0.3, 999.9999, 1.0e9 - 0.0001, 512.0001, 1023.9999, 0.0009999})
        expect_shortest(d), expect_shortest(float(d)), expect_shortest(-d);
}

TEST(JsonWriterStrings, EscapesOnlyWhatJsonNeeds) {
    std::string out;
    // The length is passed explicitly and counts bytes: twelve up to \x1f, the slash, two each for
    // é and °, and the final \x7f make 18.
    append_json_string(out, std::string("a\"b\\c\n\r\t\b\f\x01\x1f/é°\x7f", 18));
    EXPECT_EQ(out, "\"a\\\"b\\\\c\\n\\r\\t\\b\\f\\u0001\\u001f/é°\x7f\"");
}

TEST(JsonWriterStrings, EveryLengthAndEscapePosition) {
    // The writer scans eight bytes at a time; one special byte at any place of any length.
    auto reference = [](const std::string& s) {
        // A byte-by-byte version that knows just the special bytes used below, kept simple so that
        // it shares no scanning logic with the writer.
        std::string out = "\"";
        for (char c : s) {
            if (c == '"') {
                out += "\\\"";
            } else if (c == '\\') {
                out += "\\\\";
            } else if (c == '\x02') {
                out += "\\u0002";
            } else {
                out += c;
            }
        }
        return out + "\"";
    };
    // Lengths up to 24 cover zero to three full eight-byte steps together with each possible
    // remainder.
    for (std::size_t len = 0; len <= 24; ++len) {
        // Letting `at` reach `len` adds a run with no special byte at all, and is the sole run for
        // the empty string.
        for (std::size_t at = 0; at <= len; ++at) {
            // \x7f is the counter-example: it sits outside the letters yet must be written
            // unescaped.
            for (char special : {'"', '\\', '\x02', '\x7f'}) {
                std::string s(len, 'x');
                // With at most 24 letters none repeats, so a block that is dropped, doubled or
                // swapped changes the result.
                for (std::size_t k = 0; k < len; ++k) s[k] = static_cast<char>('a' + k % 26);
                if (at < len) s[at] = special;
                std::string out;
                append_json_string(out, s);
                EXPECT_EQ(out, reference(s)) << len << " " << at;
            }
        }
    }
}

TEST(JsonWriterStrings, BytesThatAreNotUtf8BecomeReplacementCharacters) {
    struct Case {
        std::string text;
        std::string written;
    };
    // Replacement works per faulty byte, not per sequence: the three bytes of the encoded
    // surrogate give three U+FFFD characters (EF BF BD), while the valid C3 A9 beside a cut
    // sequence is kept.
    const Case cases[] = {
        {"r\xE9gime", "\"r\xEF\xBF\xBDgime\""},                       // Latin-1 e acute
        {"\xC3\xA9t\xC3", "\"\xC3\xA9t\xEF\xBF\xBD\""},              // cut sequence at the end
        {"\xED\xA0\x80x", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBDx\""},  // encoded surrogate
        {"\xF0\x9F\x98\x80", "\"\xF0\x9F\x98\x80\""},              // valid text is kept
    };
    for (const Case& c : cases) {
        std::string out;
        append_json_string(out, c.text);
        EXPECT_EQ(out, c.written);
    }
    // A layout naming such a channel still reads back.
    LayoutConfig doc;
    // The literal is split because C is a hex digit and would otherwise be taken into the \xB0
    // escape.
    doc.channel_cals.push_back({"temp\xB0", 1.0, 0.0, "\xB0" "C"});
    std::string text;
    ASSERT_TRUE(layout_to_compact_json(doc, text).ok());
    // parse_layout refuses text that is not UTF-8, so without the replacement on writing, a saved
    // layout could not be loaded again. The price is that the name comes back changed.
    auto back = parse_layout(text);
    ASSERT_TRUE(back.ok()) << back.error();
    EXPECT_EQ(back->channel_cals.at(0).unit, "\xEF\xBF\xBD" "C");
}

// The writer gathers text in a buffer of its own (4 KB): every key and string, wherever it falls
// against the buffer's end, must come out as the plain string form, and `out` must hold the
// whole document as soon as its top value is closed.
TEST(JsonWriterStrings, WriterGivesTheStringFormAcrossItsBuffer) {
    // Expected strings come from append_json_string, whose output the tests above check on its
    // own, so this test is about how the pieces are joined.
    auto literal = [](std::string_view text) {
        std::string s;
        append_json_string(s, text);
        return s;
    };
    const std::string keys[] = {"short", std::string(60, 'k'), "qu\"ote", "r\xE9", "caf\xC3\xA9"};
    // The 5000-byte value is larger than the buffer, the 4095-byte one puts an escape right at the
    // end of a buffer-sized run, and the last is built with its length so that the zero byte
    // inside it survives.
    const std::string values[] = {"plain",
                                  "with \"quote\" and \\",
                                  "r\xE9gime",
                                  std::string(5000, 'a'),
                                  std::string(4095, 'b') + "\n",
                                  "\xC3\xA9\xC2\xB0",
                                  "",
                                  std::string("nul\0in", 6)};
    // The padding shifts whatever follows it. In compact form {"pad":" takes 8 bytes, so a pad of
    // 4085 ends its string at byte 4094 and the next key starts across the 4096 mark; nearby pads
    // move that mark through other tokens, and 8190 does so near the second buffer.
    for (std::size_t pad : {0u, 1u, 4080u, 4085u, 4090u, 4093u, 4094u, 4095u, 4096u, 4097u, 8190u}) {
        for (auto style : {JsonWriter::Style::Compact, JsonWriter::Style::Pretty}) {
            const bool pretty = style == JsonWriter::Style::Pretty;
            std::string out;
            JsonWriter w(out, style);
            w.begin_object();
            w.field("pad", std::string(pad, 'p'));
            std::string expected = pretty ? "{\n  \"pad\": " : "{\"pad\":";
            expected += literal(std::string(pad, 'p'));
            for (const std::string& k : keys) {
                w.key(k);
                w.begin_array();
                // The pretty form indents two spaces per level: keys of the top object get two,
                // and the array elements below get four. Compact form has no white space at all.
                expected += pretty ? ",\n  " + literal(k) + ": [" : "," + literal(k) + ":[";
                bool first = true;
                for (const std::string& v : values) {
                    w.string(v);
                    // Numbers between the strings check that they, too, land in the right order
                    // when the buffer is emptied.
                    w.u64(pad);
                    w.f64(0.1);
                    expected += first ? "" : ",";
                    expected += pretty ? "\n    " + literal(v) + ",\n    " + std::to_string(pad) + ",\n    0.1"
                                       : literal(v) + "," + std::to_string(pad) + ",0.1";
                    first = false;
                }
                w.end_array();
                expected += pretty ? "\n  ]" : "]";
            }
            w.end_object();
            expected += pretty ? "\n}" : "}";
            // `w` is still alive here, so the text must have reached `out` through end_object and
            // not through a destructor.
            ASSERT_EQ(out, expected) << pad << (pretty ? " pretty" : " compact");
        }
    }
}

TEST(JsonWriterPretty, PrefsDocumentIsExactlyFourLines) {
    // The text ends with the closing brace; no newline follows it.
    EXPECT_EQ(prefs_to_pretty_json(Prefs{Theme::Lab, Lang::En}), "{\n  \"theme\": \"Lab\",\n  \"lang\": \"En\"\n}");
}

TEST(JsonWriterPretty, NestedContainersEmptyListsAndNumberArrays) {
    TabConfig tab;
    tab.name = "P";
    tab.map_open = true;
    tab.map_rect = RectConfig{0.0f, 0.0f, 0.5f, 1.0f};
    tab.map_lng = "lng";
    std::string out;
    JsonWriter w(out, JsonWriter::Style::Pretty);
    // An empty list stays on one line as [], a filled one puts each number on its own line, and
    // the unset map_lat is written as null instead of being left out.
    write_tab_config(w, tab);
    EXPECT_EQ(out,
              "{\n"
              "  \"name\": \"P\",\n"
              "  \"windows\": [],\n"
              "  \"map_open\": true,\n"
              "  \"map_rect\": [\n"
              "    0.0,\n"
              "    0.0,\n"
              "    0.5,\n"
              "    1.0\n"
              "  ],\n"
              "  \"map_lat\": null,\n"
              "  \"map_lng\": \"lng\"\n"
              "}");

    LapConfig laps;
    laps.trigger = TriggerConfig{"beacon", 0.5, Edge::Both};
    // Each point is a two-number array nested two objects deep, which takes the indentation to six
    // spaces.
    laps.gate = GateConfig{{1.0, 2.0}, {3.0, 4.0}};
    std::string lap_text;
    JsonWriter lw(lap_text, JsonWriter::Style::Pretty);
    write_lap_config(lw, laps);
    EXPECT_EQ(lap_text,
              "{\n"
              "  \"manual\": [],\n"
              "  \"trigger\": {\n"
              "    \"channel\": \"beacon\",\n"
              "    \"threshold\": 0.5,\n"
              "    \"edge\": \"Both\"\n"
              "  },\n"
              "  \"gate\": {\n"
              "    \"a\": [\n"
              "      1.0,\n"
              "      2.0\n"
              "    ],\n"
              "    \"b\": [\n"
              "      3.0,\n"
              "      4.0\n"
              "    ]\n"
              "  },\n"
              "  \"min_lap_s\": 5.0\n"
              "}");
}

TEST(JsonWriterPretty, GlossaryFileIsAPrettyArray) {
    // The empty glossary must not break into lines, since the opening bracket is followed by a
    // newline only when an element comes.
    EXPECT_EQ(glossary_to_pretty_json({}), "[]");
    EXPECT_EQ(glossary_to_pretty_json({{"rpm", "Engine speed"}}),
              "[\n  {\n    \"channel\": \"rpm\",\n    \"description\": \"Engine speed\"\n  }\n]");
}

TEST(JsonWriterCompact, EmptyLayoutDocument) {
    std::string out;
    // Defaults are written out in full, with null for the unset fusion. The key order matters
    // beyond looks: it is also the order in which the reader's array form assigns values, tabs
    // first and active_tab second.
    ASSERT_TRUE(layout_to_compact_json(LayoutConfig{}, out).ok());
    EXPECT_EQ(out,
              R"({"tabs":[],"active_tab":0,"mode":"Floating","lang":"Fr","theme":"Dark","fusion":null,)"
              R"("channel_cals":[],"channel_filters":[],"virtual_channels":[],"maptiler_key":"",)"
              R"("laps":{"manual":[],"trigger":null,"gate":null,"min_lap_s":5.0},"channel_sort_az":false,)"
              R"("touch_mode":false,"touch_zoom":1.4,"aliases":[],"glossary":[],"windows":[],"map_open":false})");
}

TEST(JsonWriterCompact, WindowWithOneCurveInFieldOrder) {
    WindowConfig win;
    win.title = "W";
    // Variants with data become an object with one member named after the variant, here
    // {"SharedFixed":{"min":-1.0,"max":1.0}}, while those without data are bare strings such as
    // "AutoFull".
    win.y_layout = YLayout::shared_fixed(-1.0, 1.0);
    CurveConfig curve;
    curve.channel = "rpm";
    curve.color = {255, 0, 0, 255};
    curve.filter = Filter::low_pass(5.0);
    // The 0.0 given to Min and Max does not appear in the output; only Custom writes its number.
    curve.ref_lines = {RefLine::custom(1.5), RefLine{RefLineKind::Min, 0.0}, RefLine{RefLineKind::Max, 0.0}};
    win.curves.push_back(curve);
    std::string out;
    // Leaving the style out selects the compact form.
    JsonWriter w(out);
    write_window_config(w, win);
    // The 43 keys match the element count the reader names for a window given as an array, so a
    // new, dropped or moved field has to change on both sides.
    EXPECT_EQ(out,
              R"({"title":"W","y_layout":{"SharedFixed":{"min":-1.0,"max":1.0}},"curves":[{"channel":"rpm",)"
              R"("color":[255,0,0,255],"filter":{"LowPass":{"cutoff_hz":5.0}},"y_mode":"AutoFull","hidden":false,)"
              R"("shift_x":0.0,"ref_lines":[{"Custom":1.5},"Min","Max"],"area":0,"man_top":0.0,"man_bottom":1.0,)"
              R"("best_fit":null,"x_axis":0}],"kind":"Time","rect":null,"cursor_mode":"Vertical",)"
              R"("value_mode":"Right","step_ms":10.0,"snap_auto":false,"show_minmax":false,"area_heights":[],)"
              R"("fx3d":false,"fx3d_yaw":0.55,"fx3d_pitch":0.35,"fx3d_zoom":1.0,"xy_mode":"Graph",)"
              R"("xy_points":false,"xy_marker":"Circle","xy_point_radius":2.0,"xy_point_filled":true,)"
              R"("xy_x_curves":[],"table_hz":1.0,"hist_bins":40,"hist_percent":true,"hist_overlay":false,)"
              R"("hist_follow":true,"psd_nfft":1024,"psd_db":true,"psd_window":"Hann","psd_follow":true,)"
              R"("rain_nfft":256,"rain_db":80.0,"rain_follow":true,"gg_follow":true,"gg_max":0.0,)"
              R"("trend_stat":"Max","bars_follow":true,"xyz_yaw":0.7,"xyz_pitch":0.42,"xyz_zoom":1.0,)"
              R"("xyz_persp":false,"xyz_connect":false,"xyz_follow":true})");
}

TEST(JsonWriterCompact, FusionSettingsInFieldOrder) {
    FusionConfig f;
    // Only the channel is replaced, so the default multiplier beside it must still be written, and
    // inputs without a channel keep theirs next to a null.
    f.ax.channel = "acc_x";
    f.gps_lon.channel = "gps_lng";
    f.accel_filter = Filter::moving_average(50.0);
    std::string out;
    JsonWriter w(out);
    write_fusion_config(w, f);
    EXPECT_EQ(out,
              R"({"mode":"Navigation","ax":{"channel":"acc_x","mult":1.0},"ay":{"channel":null,"mult":1.0},)"
              R"("az":{"channel":null,"mult":1.0},"wx":{"channel":null,"mult":0.017453292519943295},)"
              R"("wy":{"channel":null,"mult":0.017453292519943295},"wz":{"channel":null,"mult":0.017453292519943295},)"
              R"("mx":{"channel":null,"mult":1.0},"my":{"channel":null,"mult":1.0},"mz":{"channel":null,"mult":1.0},)"
              R"("gps_lat":{"channel":null,"mult":0.017453292519943295},)"
              R"("gps_lon":{"channel":"gps_lng","mult":0.017453292519943295},"gps_alt":{"channel":null,"mult":1.0},)"
              R"("gps_speed":{"channel":null,"mult":0.2777777777777778},"gps_course":{"channel":null,"mult":1.0},)"
              R"("lever":[0.0,0.0,0.0],"gyro_noise":0.02,"accel_noise":0.2,"gyro_bias_std":0.0005,)"
              R"("gyro_bias_tau":3600.0,"accel_bias_std":0.02,"accel_bias_tau":3600.0,"scale_std":0.001,)"
              R"("scale_tau":3600.0,"gnss_horiz_std":3.0,"gnss_vert_std":5.0,"gps_exact":true,"gnss_vel_std":0.3,)"
              R"("init_speed_gate":1.0,"comp_kinematic":true,"accel_gate":0.1,)"
              R"("accel_filter":{"MovingAverage":{"window_ms":50.0}},"gyro_filter":"None",)"
              R"("mono":{"sigma_acc":0.08,"sigma_gyro":0.005235987755982988,"sigma_acc_bias":0.0005,)"
              R"("sigma_gyro_bias":0.00017453292519943296,"sigma_pos_h":3.0,"sigma_pos_v":5.0,"sigma_vel_h":0.3,)"
              R"("sigma_vel_v":0.5,"sigma_nhc_lat":0.1,"sigma_nhc_vert":0.1,"sigma_zupt":0.02,)"
              R"("nhc_lat_accel_gate":3.0,"nhc_lat_inflate":10000.0,"gate_chi2":25.0,"zupt_speed":0.3,)"
              R"("straight_recal":true,"straight_lat_gate":1.0,"straight_speed":3.0,"sigma_straight_yaw_deg":2.0,)"
              R"("sigma_straight_roll_deg":2.0,"roll_gyro_only":true}})");
}

TEST(JsonWriterCompact, MapTilerKeyIsNeverWritten) {
    LayoutConfig doc;
    doc.maptiler_key = "secret-key";
    std::string compact;
    ASSERT_TRUE(layout_to_compact_json(doc, compact).ok());
    EXPECT_EQ(compact.find("secret-key"), std::string::npos);
    // The key itself stays in the document with an empty value, so the layout keeps its full set
    // of fields; the reader, for its part, still accepts a filled one.
    EXPECT_NE(compact.find(R"("maptiler_key":"")"), std::string::npos);
    // The pretty form is checked separately because it is produced by a different function.
    EXPECT_EQ(layout_to_pretty_json(doc).find("secret-key"), std::string::npos);
}

}  // namespace
}  // namespace lum
