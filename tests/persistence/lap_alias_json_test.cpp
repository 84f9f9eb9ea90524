// Lap and alias records: the forms the cvx metadata shares with the layout file.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "persistence/settings_json.h"

namespace lum {
namespace {

// Runs one record writer on a fresh JsonWriter that is given no style, and returns the text it
// leaves in out. write is called as write(w, v), so any write_* function taking a record fits
// without a wrapper.
template <class T, class Fn>
std::string compact(const T& v, Fn write) {
    std::string out;
    JsonWriter w(out);
    write(w, v);
    return out;
}

// Turns a reader that fills an existing object into one that returns a value or an error.
// parse_json_document runs the reader and also judges what follows the value, which is how the `{}
// x` case fails.
template <class T, class Fn>
Result<T> parse(std::string_view text, Fn read) {
    // Every call starts from a value-initialised T, so a field the reader leaves alone shows the
    // type's own default.
    T v{};
    Status st = parse_json_document(text, [&](JsonReader& r) { return read(r, v); });
    // A reader can fail halfway through a record; v is then dropped and only the error text goes
    // out.
    if (!st.ok()) return std::move(st).take_error();
    return v;
}

TEST(LapConfigJson, CompactTextHoldsEveryKeyInOrder) {
    LapConfig laps;
    // Empty optionals are written as null and not left out, so the default record still shows all
    // four keys.
    EXPECT_EQ(compact(laps, write_lap_config), R"({"manual":[],"trigger":null,"gate":null,"min_lap_s":5.0})");

    // Deliberately not in ascending order: the writer has to keep the list as given.
    laps.manual = {12.5, 3.0};
    laps.trigger = TriggerConfig{"rpm", 4000.0, Edge::Falling};
    // The two points differ by only 0.0001, so a writer that rounded to three decimals would merge
    // them.
    laps.gate = GateConfig{{45.5, 7.25}, {45.5001, 7.2501}};
    laps.min_lap_s = 30.0;
    EXPECT_EQ(compact(laps, write_lap_config),
              R"({"manual":[12.5,3.0],"trigger":{"channel":"rpm","threshold":4000.0,"edge":"Falling"},)"
              R"("gate":{"a":[45.5,7.25],"b":[45.5001,7.2501]},"min_lap_s":30.0})");
}

TEST(LapConfigJson, ReadsObjectAndArrayForms) {
    struct Case {
        const char* text;
        LapConfig expected;
    };
    // Arrays are read by position: manual, trigger, gate, min_lap_s. An array may stop early, so
    // `[]` equals `{}`. Unknown keys are skipped with whatever is nested in them, and an edge may
    // be "Both" or {"Both":null}. An object trigger without an edge gets Rising.
    const Case cases[] = {
        {"{}", LapConfig{}},
        {"[]", LapConfig{}},
        {R"({"min_lap_s": 7})", LapConfig{{}, std::nullopt, std::nullopt, 7.0}},
        {R"({"manual":[9,1,1],"trigger":null,"gate":null})", LapConfig{{9.0, 1.0, 1.0}, std::nullopt, std::nullopt, 5.0}},
        {R"({"trigger":{"channel":"beacon","threshold":0.5}})",
         LapConfig{{}, TriggerConfig{"beacon", 0.5, Edge::Rising}, std::nullopt, 5.0}},
        {R"({"trigger":["beacon",0.5,{"Both":null}]})",
         LapConfig{{}, TriggerConfig{"beacon", 0.5, Edge::Both}, std::nullopt, 5.0}},
        {R"({"gate":[[1,2],[3,4]], "other": {"deep": [[[]]]}})",
         LapConfig{{}, std::nullopt, GateConfig{{1, 2}, {3, 4}}, 5.0}},
        // No meaning is checked: negative or unsorted values read as written.
        {R"([[-4, -8], null, null, -1])", LapConfig{{-4.0, -8.0}, std::nullopt, std::nullopt, -1.0}},
    };
    for (const Case& c : cases) {
        auto got = parse<LapConfig>(c.text, read_lap_config);
        // ASSERT ends the test at the first failing case, because *got on the next line needs a
        // value.
        ASSERT_TRUE(got.ok()) << c.text << ": " << got.error();
        EXPECT_EQ(*got, c.expected) << c.text;
    }
}

TEST(LapConfigJson, RejectsFaultsAnywhere) {
    struct Case {
        const char* text;
        const char* message_start;
    };
    // Too few array elements give "invalid length", while one too many gives "trailing
    // characters". A repeated key is a fault even when both values agree. null is accepted for
    // trigger and gate but not for manual, which has to be a list.
    const Case cases[] = {
        {R"({"manual":null})", "invalid type: null, expected a sequence"},
        {R"({"min_lap_s":1,"min_lap_s":1})", "duplicate field `min_lap_s`"},
        {R"({"trigger":{"channel":"x"}})", "missing field `threshold`"},
        {R"({"trigger":{}})", "missing field `channel`"},
        {R"({"trigger":["x"]})", "invalid length 1, expected struct TriggerConfig with 3 elements"},
        {R"({"trigger":["x",1,"Rising",4]})", "trailing characters"},
        {R"({"trigger":{"channel":"x","threshold":1,"edge":"rising"}})",
         "unknown variant `rising`, expected one of `Rising`, `Falling`, `Both`"},
        {R"({"trigger":{"channel":"x","threshold":1,"edge":{"Rising":1}}})", "invalid type: integer `1`"},
        {R"({"trigger":{"channel":"x","threshold":1,"edge":{"Rising":{}}}})", "invalid type: map"},
        {R"({"gate":{"a":[1,2]}})", "missing field `b`"},
        {R"({"gate":{"a":[1],"b":[1,2]}})", "invalid length 1, expected a tuple of size 2"},
        {R"({"gate":{"a":[1,2,3],"b":[1,2]}})", "trailing characters"},
        {R"({"gate":[[1,2]]})", "invalid length 1, expected struct GateConfig with 2 elements"},
        {R"([[],null,null,5,6])", "trailing characters"},
        {R"({} x)", "trailing characters"},
    };
    for (const Case& c : cases) {
        auto got = parse<LapConfig>(c.text, read_lap_config);
        ASSERT_FALSE(got.ok()) << c.text;
        // rfind with position 0 can only match at the very start, so 0 means the message begins
        // with the expected text. What follows that start is not compared.
        EXPECT_EQ(got.error().rfind(c.message_start, 0), 0u) << c.text << " -> " << got.error();
    }
}

TEST(LapConfigJson, NonFiniteNumbersNeverBecomeNull) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    LapConfig laps;
    // Inside the list only the bad elements go: 1.0, nan, 2.0, -inf comes out as [1.0,2.0].
    laps.manual = {1.0, nan, 2.0, -inf};
    // A trigger with a NaN threshold is written as null as a whole, so "rpm" is lost with it.
    laps.trigger = TriggerConfig{"rpm", nan, Edge::Rising};
    // One infinite coordinate out of four is enough to lose the gate, since half a gate could not
    // be read back.
    laps.gate = GateConfig{{inf, 0.0}, {1.0, 1.0}};
    // This number is not optional, so the default 5.0 is written in its place.
    laps.min_lap_s = nan;
    const std::string text = compact(laps, write_lap_config);
    EXPECT_EQ(text, R"({"manual":[1.0,2.0],"trigger":null,"gate":null,"min_lap_s":5.0})");
    // JSON has no spelling for NaN or infinity; the replacements above must give text the reader
    // accepts.
    EXPECT_TRUE(parse<LapConfig>(text, read_lap_config).ok());
}

TEST(AliasConfigJson, WritesAndReadsBack) {
    // Each candidate is channel, scale, offset. The second one has a negative offset, so the sign
    // is covered too.
    AliasConfig alias{"gps_speed_kmh", {{"speed", 3.6, 0.0}, {"v", 1.0, -0.5}}};
    const std::string text = compact(alias, write_alias_config);
    EXPECT_EQ(text, R"({"target":"gps_speed_kmh","candidates":[{"channel":"speed","scale":3.6,"offset":0.0},)"
                    R"({"channel":"v","scale":1.0,"offset":-0.5}]})");
    auto back = parse<AliasConfig>(text, read_alias_config);
    ASSERT_TRUE(back.ok()) << back.error();
    EXPECT_EQ(*back, alias);
}

TEST(AliasConfigJson, AbsentValuesAndRequiredFields) {
    // Only the channel is required in a candidate object; scale falls back to 1.0 and offset to
    // 0.0, which leaves a value unchanged.
    auto only_channel = parse<AliasConfig>(R"({"target":"t","candidates":[{"channel":"c"}]})", read_alias_config);
    ASSERT_TRUE(only_channel.ok());
    EXPECT_EQ(only_channel->candidates.at(0), (AliasCandidate{"c", 1.0, 0.0}));

    // In array form the target comes first and the candidate list may be left off.
    auto no_candidates = parse<AliasConfig>(R"(["t"])", read_alias_config);
    ASSERT_TRUE(no_candidates.ok());
    EXPECT_TRUE(no_candidates->candidates.empty());

    auto no_target = parse<AliasConfig>(R"({"candidates":[]})", read_alias_config);
    ASSERT_FALSE(no_target.ok());
    EXPECT_EQ(no_target.error().rfind("missing field `target`", 0), 0u);

    // The inner `[]` is a candidate without a channel. The message names the full count of 3,
    // although the object form needs only one key.
    auto short_candidate = parse<AliasConfig>(R"({"target":"t","candidates":[[]]})", read_alias_config);
    ASSERT_FALSE(short_candidate.ok());
    EXPECT_EQ(short_candidate.error().rfind("invalid length 0, expected struct AliasCandidate with 3 elements", 0), 0u);
}

TEST(AliasConfigJson, CandidateWithNonFiniteNumberIsLeftOut) {
    // Candidate "a" has a NaN scale and is left out whole, while "b" has to survive with its place
    // in the list moved up.
    AliasConfig alias{"t", {{"a", std::nan(""), 0.0}, {"b", 2.0, 1.0}}};
    const std::string text = compact(alias, write_alias_config);
    auto back = parse<AliasConfig>(text, read_alias_config);
    ASSERT_TRUE(back.ok()) << text;
    // ASSERT and not EXPECT, because the next line indexes element 0.
    ASSERT_EQ(back->candidates.size(), 1u);
    EXPECT_EQ(back->candidates[0].channel, "b");
}

TEST(FilterJson, WrittenFormsAndReadForms) {
    struct Case {
        Filter filter;
        const char* text;
    };
    // A filter whose number is NaN or infinite is written as "None", so the text never holds a
    // LowPass or MovingAverage without a usable number.
    const Case cases[] = {
        {Filter::none(), R"({"filter":"None"})"},
        {Filter::low_pass(12.5), R"({"filter":{"LowPass":{"cutoff_hz":12.5}}})"},
        {Filter::moving_average(200.0), R"({"filter":{"MovingAverage":{"window_ms":200.0}}})"},
        {Filter::low_pass(std::nan("")), R"({"filter":"None"})"},
        {Filter::moving_average(-std::numeric_limits<double>::infinity()), R"({"filter":"None"})"},
    };
    for (const Case& c : cases) {
        std::string out;
        JsonWriter w(out);
        // write_filter_field writes a key together with its value, so it needs an open object
        // around it; read_filter below takes the bare value.
        w.begin_object();
        write_filter_field(w, "filter", c.filter);
        w.end_object();
        EXPECT_EQ(out, c.text);
    }

    struct ReadCase {
        const char* text;
        bool ok;
        Filter expected;
    };
    // A variant with a number must be an object with exactly one key, whose content is either an
    // object or a one-element array. Names are case-sensitive, so "none" fails. For the failing
    // rows the expected filter is only a filler.
    const ReadCase reads[] = {
        {R"("None")", true, Filter::none()},
        {R"({"None":null})", true, Filter::none()},
        {R"({"LowPass":{"cutoff_hz":12.5}})", true, Filter::low_pass(12.5)},
        {R"({"LowPass":[12.5]})", true, Filter::low_pass(12.5)},
        {R"({ "LowPass" : { "extra": [1], "cutoff_hz": 12.5 } })", true, Filter::low_pass(12.5)},
        // Values are not judged here: the filter code does.
        {R"({"MovingAverage":{"window_ms":-3}})", true, Filter::moving_average(-3.0)},
        {R"("LowPass")", false, {}},
        {R"({"LowPass":{}})", false, {}},
        {R"({"LowPass":[]})", false, {}},
        {R"({"LowPass":[1,2]})", false, {}},
        {R"({"LowPass":{"cutoff_hz":1},"None":null})", false, {}},
        {R"({"LowPass":null})", false, {}},
        {R"("none")", false, {}},
        {R"(0)", false, {}},
    };
    for (const ReadCase& c : reads) {
        Filter f;
        Status st = parse_json_document(c.text, [&](JsonReader& r) { return read_filter(r, f); });
        EXPECT_EQ(st.ok(), c.ok) << c.text;
        // The filter is compared only when success was both expected and reached; a wrong outcome
        // is already reported by the line above.
        if (c.ok && st.ok()) {
            EXPECT_EQ(f, c.expected) << c.text;
        }
    }
}

}  // namespace
}  // namespace lum
