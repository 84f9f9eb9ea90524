/*
 * Checks the JSON metadata text of a cvx recording from both sides: the exact text write_meta_json
 * produces, and what parse_meta_json accepts, refuses or fills in. The first test pins the written
 * text character by character and reads it back. The second feeds the parser a table of small
 * documents, many built around one channel entry, and looks for a part of the error message. The
 * third leaves optional keys out and checks the values that take their place. The tests share no
 * changing state, so their order does not matter.
 */
#include "model/cvx_meta.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace lum {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Key order, number form and dropped settings are compared as one exact string, so a change in the
// written text shows here even when the parser would still accept it.
TEST(CvxMeta, CompactTextInKeyOrder) {
    Meta m;
    m.app_version = "0144";
    m.source = "run \"7\".csv";
    // A run is written as start, step and count: {0.0, 0.01, 3} becomes [0.0,0.01,3]. The count
    // stays an integer in the text while whole doubles keep their ".0".
    m.time = {TimeEncKind::Segments, {{0.0, 0.01, 3}, {10.5, 0.5, 0}}};
    ChanMeta a;
    a.name = "speed";
    a.cal = ChannelCal{3.6, -1.5, "km/h"};
    a.filter = Filter::low_pass(2.5);
    a.n = 3;
    a.enc = {ValEncKind::U16, 0.25, -10.0};
    a.time = {TimeEncKind::Shared, {}};
    ChanMeta b;
    b.name = "calc";
    b.is_virtual = true;
    b.cal = ChannelCal{kNaN, 0.0, "x"};  // no JSON form: left out
    b.filter = Filter::moving_average(kNaN);
    b.formula = "speed * 2";
    b.n = 2;
    b.enc = {ValEncKind::F64, 1.0, 0.0};
    b.time = {TimeEncKind::Array, {}};
    m.channels = {a, b};
    m.laps = LapConfig{{12.5}, TriggerConfig{"beacon", 1.0, Edge::Both}, std::nullopt, 30.0};
    m.aliases = {{"rpm", {{"engine_rpm", 1.0, 0.0}}}};
    m.epoch_utc = 1700000000.25;
    // The two epochs show both outcomes: the finite one is written as a number, the NaN one as
    // null, which reads back as no value.
    m.epoch_hint_utc = kNaN;

    // Variants without data are bare strings ("F64", "Shared", "None"), variants with data are
    // objects of one key, and an empty optional is written as null rather than left out.
    EXPECT_EQ(write_meta_json(m),
              R"({"format":1,"app_version":"0144","source":"run \"7\".csv",)"
              R"("time":{"Segments":[[0.0,0.01,3],[10.5,0.5,0]]},"channels":[)"
              R"({"name":"speed","is_virtual":false,"cal":{"scale":3.6,"offset":-1.5,"unit":"km/h"},)"
              R"("filter":{"LowPass":{"cutoff_hz":2.5}},"formula":null,"n":3,)"
              R"("enc":{"U16":{"scale":0.25,"offset":-10.0}},"time":"Shared"},)"
              R"({"name":"calc","is_virtual":true,"cal":null,"filter":"None","formula":"speed * 2","n":2,)"
              R"("enc":"F64","time":"Array"}],)"
              R"("laps":{"manual":[12.5],"trigger":{"channel":"beacon","threshold":1.0,"edge":"Both"},"gate":null,"min_lap_s":30.0},)"
              R"("aliases":[{"target":"rpm","candidates":[{"channel":"engine_rpm","scale":1.0,"offset":0.0}]}],)"
              R"("epoch_utc":1700000000.25,"epoch_hint_utc":null})");

    // What has a JSON form must come back equal. The second channel lost its calibration and its
    // filter to a NaN, so these two are checked for being gone instead of being compared with b.
    auto back = parse_meta_json(write_meta_json(m));
    ASSERT_TRUE(back.ok()) << back.error();
    EXPECT_EQ(back->time, m.time);
    ASSERT_EQ(back->channels.size(), 2u);
    EXPECT_EQ(back->channels[0].cal, a.cal);
    EXPECT_EQ(back->channels[0].enc, a.enc);
    EXPECT_FALSE(back->channels[1].cal);
    EXPECT_TRUE(back->channels[1].filter.is_none());
    EXPECT_EQ(back->laps, m.laps);
    EXPECT_EQ(back->aliases, m.aliases);
    EXPECT_EQ(back->epoch_utc, m.epoch_utc);
    EXPECT_FALSE(back->epoch_hint_utc);
}

// The shortest valid document around one channel entry.
std::string with_channel(const std::string& chan) {
    // The entry goes into the array as given, so a case may pass a JSON array in place of an
    // object, or an entry with a wrong field.
    return R"({"format":1,"app_version":"0144","time":"Array","channels":[)" + chan + "]}";
}

// The braces are left off so that a case can append a key before closing the object. Appending a
// second "name" this way gives the duplicate field case.
const std::string kChan = R"("name":"a","filter":"None","n":0,"enc":"F32","time":"Shared")";

TEST(CvxMeta, ReadingRules) {
    struct Case {
        const char* what;
        std::string text;
        std::string error;  // empty: accepted; else a part of the message
    };
    // Objects may also be given as arrays with the fields in order. A channel has eight, so seven
    // give "invalid length 7". The metadata has nine, of which the last four may be absent: five
    // are accepted, three are too few, and a tenth is trailing text. 4294967296 is 2^32, one more
    // than a u32 holds.
    const Case cases[] = {
        {"unknown key skipped", with_channel("{" + kChan + R"(,"colour":{"r":[1,2,{}]}})"), ""},
        {"name twice", with_channel("{" + kChan + R"(,"name":"b"})"), "duplicate field `name`"},
        {"U8 as a bare string", with_channel(R"({"name":"a","filter":"None","n":0,"enc":"U8","time":"Shared"})"),
         "unit variant"},
        {"Segments as a bare string", with_channel(R"({"name":"a","filter":"None","n":0,"enc":"F32","time":"Segments"})"),
         "unit variant"},
        {"F32 as an object with null", with_channel(R"({"name":"a","filter":"None","n":0,"enc":{"F32":null},"time":"Shared"})"), ""},
        {"unknown variant", with_channel(R"({"name":"a","filter":"None","n":0,"enc":"F16","time":"Shared"})"),
         "unknown variant `F16`"},
        {"variant object with two keys",
         with_channel(R"({"name":"a","filter":"None","n":0,"enc":{"F32":null,"F64":null},"time":"Shared"})"), "expected `}`"},
        {"U8 without offset",
         with_channel(R"({"name":"a","filter":"None","n":0,"enc":{"U8":{"scale":1}},"time":"Shared"})"),
         "missing field `offset`"},
        {"cal without unit", with_channel("{" + kChan + R"(,"cal":{"scale":2,"offset":1}})"), ""},
        {"cal without scale", with_channel("{" + kChan + R"(,"cal":{"offset":1}})"), "missing field `scale`"},
        {"missing filter", with_channel(R"({"name":"a","n":0,"enc":"F32","time":"Shared"})"), "missing field `filter`"},
        {"n beyond 32 bits", with_channel(R"({"name":"a","filter":"None","n":4294967296,"enc":"F32","time":"Shared"})"),
         "expected u32"},
        {"n as a decimal", with_channel(R"({"name":"a","filter":"None","n":1.0,"enc":"F32","time":"Shared"})"), "invalid"},
        {"segment of two numbers", R"({"format":1,"app_version":"x","time":{"Segments":[[0,1]]},"channels":[]})",
         "invalid length 2"},
        {"segment of four numbers", R"({"format":1,"app_version":"x","time":{"Segments":[[0,1,2,3]]},"channels":[]})",
         "trailing characters"},
        {"segment count negative", R"({"format":1,"app_version":"x","time":{"Segments":[[0,1,-2]]},"channels":[]})",
         "invalid"},
        {"null where not allowed", with_channel(R"({"name":null,"filter":"None","n":0,"enc":"F32","time":"Shared"})"),
         "invalid type: null"},
        {"format 7", R"({"format":7,"app_version":"x","time":"Array","channels":[]})", ""},
        {"format beyond 32 bits", R"({"format":4294967296,"app_version":"x","time":"Array","channels":[]})", "expected u32"},
        {"channel as an array", with_channel(R"(["a",true,null,"None",null,0,"F32","Shared"])"), ""},
        {"channel array without its time", with_channel(R"(["a",true,null,"None",null,0,"F32"])"), "invalid length 7"},
        {"meta as an array of five", R"([1,"0144","src","Array",[]])", ""},
        {"meta as an array of ten", R"([1,"0144","src","Array",[],null,[],null,null,5])", "trailing characters"},
        {"meta as an array of three", R"([1,"0144","src"])", "invalid length 3"},
        {"trailing text", R"({"format":1,"app_version":"x","time":"Array","channels":[]} x)", "trailing"},
        {"trailing white space", "{\"format\":1,\"app_version\":\"x\",\"time\":\"Array\",\"channels\":[]} \n\t", ""},
        {"two documents", R"({"format":1,"app_version":"x","time":"Array","channels":[]}{})", "trailing"},
        {"laps null", R"({"format":1,"app_version":"x","time":"Array","channels":[],"laps":null})", ""},
        {"aliases null", R"({"format":1,"app_version":"x","time":"Array","channels":[],"aliases":null})", "invalid type: null"},
        {"key case matters", R"({"Format":1,"app_version":"x","time":"Array","channels":[]})", "missing field `format`"},
    };
    for (const auto& c : cases) {
        auto r = parse_meta_json(c.text);
        // An empty error string marks a text that must parse; a non-empty one is searched for
        // anywhere in the message, so the parser may add a position or other detail around it.
        if (c.error.empty()) {
            EXPECT_TRUE(r.ok()) << c.what << ": " << r.error();
        } else {
            // A text accepted by mistake ends the test here, since there is no message to search.
            ASSERT_FALSE(r.ok()) << c.what;
            EXPECT_NE(r.error().find(c.error), std::string::npos) << c.what << ": " << r.error();
        }
    }
}

// Absent keys must not be errors where the field has a default. The trigger and the alias
// candidate leave out keys one level down, so defaults are checked inside nested objects too.
TEST(CvxMeta, DefaultsOfAbsentKeys) {
    auto r = parse_meta_json(
        R"({"format":1,"app_version":"x","time":"Array","channels":[{"name":"a","filter":"None","n":0,"enc":"F32","time":"Shared"}],)"
        R"("laps":{"trigger":{"channel":"t","threshold":2}},"aliases":[{"target":"s","candidates":[{"channel":"v"}]}],)"
        R"("epoch_utc":null})");
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->source, "");
    const ChanMeta& c = r->channels.at(0);
    EXPECT_FALSE(c.is_virtual);
    EXPECT_FALSE(c.cal);
    EXPECT_FALSE(c.formula);
    ASSERT_TRUE(r->laps);
    EXPECT_TRUE(r->laps->manual.empty());
    // The laps object is present but has no "min_lap_s", so the 5.0 comes from the parser's
    // default and not from the text.
    EXPECT_EQ(r->laps->min_lap_s, 5.0);
    ASSERT_TRUE(r->laps->trigger);
    EXPECT_EQ(r->laps->trigger->edge, Edge::Rising);
    EXPECT_FALSE(r->laps->gate);
    ASSERT_EQ(r->aliases.size(), 1u);
    // A candidate given by its channel alone converts nothing: scale 1 and offset 0 leave a value
    // as it is.
    EXPECT_EQ(r->aliases[0].candidates.at(0), (AliasCandidate{"v", 1.0, 0.0}));
    EXPECT_FALSE(r->epoch_utc);
    EXPECT_FALSE(r->epoch_hint_utc);

    // A calibration may lack its unit, which becomes empty text, but not its scale: the table
    // above has that case as an error.
    auto cal = parse_meta_json(with_channel("{" + kChan + R"(,"cal":{"scale":2,"offset":1}})"));
    ASSERT_TRUE(cal.ok());
    EXPECT_EQ(cal->channels.at(0).cal, (ChannelCal{2.0, 1.0, ""}));
}

}  // namespace
}  // namespace lum
