// Reading rules of the settings documents, exercised through the layout document and the reader.
#include <gtest/gtest.h>

#include <string>

#include "persistence/json_reader.h"
#include "persistence/settings_files.h"

namespace lum {
namespace {

// A depth of 2 gives "[[]]", so the text is twice `depth` bytes long. The rejection case that
// takes substr(0, 9999) of depth 5000 therefore loses exactly the last ']', and the outermost
// array meets '}' where it needs ',' or ']'.
std::string nested_arrays(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// A window in object form with only its required keys, plus `extra` members.
std::string window(const std::string& extra = "") {
    // The closing brace comes after `extra`, so a non-empty `extra` has to start with its own
    // comma: passing ,"kind":"time" puts that member right behind "curves":[].
    return R"({"title":"W","y_layout":"Overlay","curves":[])" + extra + "}";
}

TEST(SettingsReader, RejectsFaultyDocuments) {
    struct Case {
        std::string text;
        std::string message_start;
    };
    // Objects may also be given as arrays of values in field order, and length faults differ by
    // direction: too few values report "invalid length", while a surplus one reports "trailing
    // characters". The long row holds 19 values for the 18 layout fields, so its final 0 is the
    // surplus.
    const Case cases[] = {
        // Repeated keys, even with equal values, anywhere in the document.
        {R"({"tabs":[],"tabs":[]})", "duplicate field `tabs`"},
        {R"({"tabs":[{"windows":[)" + window(R"(,"title":"W")") + "]}]}", "duplicate field `title`"},
        {R"({"laps":{"manual":[],"manual":[]}})", "duplicate field `manual`"},
        // Only white space may follow the document.
        {"{} {}", "trailing characters"},
        {"{}x", "trailing characters"},
        {"{}\n\t \r;", "trailing characters"},
        {"", "EOF while parsing a value"},
        {"\xEF\xBB\xBF{}", "expected value"},
        {"\"tabs\"", "invalid type: string \"tabs\", expected struct LayoutConfig"},
        {"null", "invalid type: null, expected struct LayoutConfig"},
        {"{\"tabs\":[],}", "trailing comma"},
        {"{\"tabs\" []}", "expected `:`"},
        {"{tabs:[]}", "key must be a string"},
        // A skipped value must still be well-formed.
        {R"({"unknown":[1,2,]})", "trailing comma"},
        {R"({"unknown":[1,2,}})", "expected value"},
        {R"({"unknown":{"a":1 "b":2}})", "expected `,` or `}`"},
        {R"({"unknown":[01]})", "expected `,` or `]`"},
        {R"({"unknown":"\x"})", "invalid escape"},
        {R"({"unknown":"\ud800"})", "unexpected end of hex escape"},
        {R"({"unknown":tru})", "expected value"},
        {"{\"unknown\":" + nested_arrays(5000).substr(0, 9999) + "}", "expected `,` or `]`"},
        // Wrong variant names, letter case included.
        {R"({"mode":"Tile"})", "unknown variant `Tile`, expected `Floating` or `Tiles`"},
        {R"({"lang":"EN"})", "unknown variant `EN`, expected `Fr` or `En`"},
        {R"({"theme":"dark"})", "unknown variant `dark`"},
        {R"({"tabs":[{"windows":[)" + window(R"(,"kind":"time")") + "]}]}", "unknown variant `time`"},
        {R"({"tabs":[{"windows":[{"title":"W","y_layout":"SharedFixed","curves":[]}]}]})",
         "invalid type: unit variant, expected struct variant"},
        {R"({"tabs":[{"windows":[{"title":"W","y_layout":{"SharedFixed":{"max":1}},"curves":[]}]}]})",
         "missing field `min`"},
        {R"({"tabs":[{"windows":[{"title":"W","y_layout":{"SharedFixed":[1]},"curves":[]}]}]})",
         "invalid length 1, expected struct variant YLayout::SharedFixed with 2 elements"},
        {R"({"tabs":[{"windows":[{"title":"W","y_layout":{"Overlay":null,"Lanes":null},"curves":[]}]}]})",
         "expected `}`"},
        {R"({"mode":1})", "invalid type: integer `1`, expected enum LayoutMode"},
        {R"({"mode":{"Tiles":1}})", "invalid type: integer `1`, expected unit"},
        // Arrays of the wrong length.
        {R"({"tabs":[{"map_rect":[1,2,3]}]})", "invalid length 3, expected an array of length 4"},
        {R"({"tabs":[{"map_rect":[1,2,3,4,5]}]})", "trailing characters"},
        {R"([[],0,"Floating","Fr","Dark",null,[],[],[],"",{},false,false,1.4,[],[],[],false,0])",
         "trailing characters"},
        {R"({"tabs":[{"windows":[["W","Overlay"]]}]})",
         "invalid length 2, expected struct WindowConfig with 43 elements"},
        {R"({"channel_cals":[["rpm",2]]})", "invalid length 2, expected struct ChannelCalConfig with 4 elements"},
        // Null where the field does not allow it.
        {R"({"tabs":null})", "invalid type: null, expected a sequence"},
        {R"({"maptiler_key":null})", "invalid type: null, expected a string"},
        {R"({"touch_zoom":null})", "invalid type: null, expected f32"},
        {R"({"tabs":[{"map_open":null}]})", "invalid type: null, expected a boolean"},
        {R"({"laps":null})", "invalid type: null, expected struct LapConfig"},
        // Missing required fields, the first in field order named.
        {R"({"tabs":[{},{},{"windows":[{"y_layout":"Overlay","curves":[]}]}]})", "missing field `title`"},
        {R"({"channel_cals":[{"channel":"rpm","scale":2}]})", "missing field `offset`"},
        {R"({"glossary":[{"channel":"rpm"}]})", "missing field `description`"},
        {R"({"aliases":[{"Target":"x"}]})", "missing field `target`"},
        // Integer rules.
        {R"({"active_tab":-1})", "invalid value: integer `-1`, expected u64"},
        {R"({"active_tab":1.5})", "invalid type: floating point `1.5`, expected u64"},
        {R"({"active_tab":1e2})", "invalid type: floating point `1e2`, expected u64"},
        {R"({"active_tab":18446744073709551616})", "invalid value: integer `18446744073709551616`, expected u64"},
        {R"({"tabs":[{"windows":[)" + window(R"(,"hist_bins":40.0)") + "]}]}", "invalid type: floating point"},
        {R"({"touch_zoom":1e400})", "number out of range"},
        {R"({"touch_zoom":.5})", "expected value"},
        {R"({"touch_zoom":-})", "invalid number"},
        {R"({"touch_mode":1})", "invalid type: integer `1`, expected a boolean"},
        {R"({"maptiler_key":"a)" "\x01" R"("})", "control character"},
    };
    for (const Case& c : cases) {
        auto got = parse_layout(c.text);
        // ASSERT leaves the test at the first document that is wrongly accepted, so error() below
        // is read only from a failed result.
        ASSERT_FALSE(got.ok()) << c.text;
        // rfind with position 0 can match only at the very start, which makes this a prefix test;
        // a match further into the message yields npos and fails.
        EXPECT_EQ(got.error().rfind(c.message_start, 0), 0u) << c.text << "\n -> " << got.error();
    }
}

TEST(SettingsReader, AcceptsWhatTheRulesAllow) {
    struct Case {
        std::string text;
        LayoutConfig expected;
    };
    LayoutConfig two_tabs;
    // Two default tabs stand for the two empty objects in the text: a tab has no required keys,
    // unlike a window, which needs its title.
    two_tabs.tabs.resize(2);
    two_tabs.active_tab = 7;  // chosen against the panels only when applied
    LayoutConfig tiles;
    // Shared by three rows, since a variant without data may be written as a bare string or as an
    // object whose one member is null.
    tiles.mode = LayoutMode::Tiles;
    LayoutConfig zoom2;
    zoom2.touch_zoom = 2.0f;
    LayoutConfig zoom9;
    // The reader hands over 9 as it stands and does not clamp it to some range.
    zoom9.touch_zoom = 9.0f;
    LayoutConfig array_form;
    // In array form the values follow field order, so [[],2] sets tabs and then active_tab, and
    // the fields left over keep their defaults.
    array_form.active_tab = 2;
    LayoutConfig english;
    // Keys are matched with letter case: "Lang" counts as unknown and is skipped, so it is no
    // duplicate of "lang".
    english.lang = Lang::En;
    LayoutConfig keyed;
    keyed.maptiler_key = "k\xC3\xA9y\n\xF0\x9F\x98\x80";
    // Skipping has no depth limit at the sizes tried here: 100000 nested arrays pass under an
    // unknown key, whereas values that are read stop at 127 levels.
    const Case cases[] = {
        {"{}", LayoutConfig{}},
        {"[]", LayoutConfig{}},
        {" \t\r\n{ } \n\r\t ", LayoutConfig{}},
        {R"({"tabs":[{},{}],"active_tab":7})", two_tabs},
        {R"({"mode":"Tiles"})", tiles},
        {R"({"mode":{"Tiles":null}})", tiles},
        {R"({"mode" : { "Tiles" : null } })", tiles},
        {R"({"touch_zoom":2})", zoom2},
        {R"({"touch_zoom":1.4})", LayoutConfig{}},
        {R"({"touch_zoom":9})", zoom9},
        {R"([[],2])", array_form},
        {R"({"fusion":null})", LayoutConfig{}},
        {R"({"Lang":"En","lang":"En"})", english},
        {R"({"maptiler_key":"k\u00e9y\n\ud83d\ude00"})", keyed},
        // Unknown keys are skipped with any well-formed value, to any depth.
        {"{\"unknown\":" + nested_arrays(100000) + "}", LayoutConfig{}},
        {R"({"unknown":{"tabs":null,"a":[1,-2.5e-3,"x\"",true,false,null,{}]}})", LayoutConfig{}},
        {R"({"tabs":[{"windows":[],"extra":{"x":[[]]}}],"tabs_":1})", [] {
             LayoutConfig d;
             d.tabs.resize(1);
             return d;
         }()},
    };
    for (const Case& c : cases) {
        auto got = parse_layout(c.text);
        // The text is cut to 80 bytes in the failure output because one document is over 200000
        // bytes long. ASSERT also keeps *got below from being reached without a value.
        ASSERT_TRUE(got.ok()) << c.text.substr(0, 80) << ": " << got.error();
        EXPECT_EQ(*got, c.expected) << c.text.substr(0, 80);
    }
}

TEST(SettingsReader, InvalidUtf8IsUnreadable) {
    // C3 announces a two-byte sequence, but the closing quote follows it instead of a continuation
    // byte.
    EXPECT_FALSE(parse_layout("{\"maptiler_key\":\"\xC3\"}").ok());
    EXPECT_FALSE(parse_layout("{\"maptiler_key\":\"\xED\xA0\x80\"}").ok());  // an encoded surrogate
    EXPECT_FALSE(parse_layout("{\"x\":\"\xC0\xAF\"}").ok());                 // overlong, even when skipped
}

TEST(SettingsReader, ErrorTextGivesLineAndColumn) {
    // Counting from one, the repeated key sits on the third line in columns 3 to 8, so column 9 is
    // the colon just after it: the error is placed where the key has been read, before its value.
    auto got = parse_layout("{\n  \"tabs\": [],\n  \"tabs\": []\n}");
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error(), "duplicate field `tabs` at line 3 column 9");
}

// Reads `depth` nested arrays through the reader's own containers, as record readers do.
bool read_nested(JsonReader& r, std::size_t depth) {
    if (!r.begin_array()) return false;
    bool more = false;
    // Two results come back here: the return value tells whether reading worked, and `more` tells
    // whether an element follows. Mixing them up would turn the end of an array into an error.
    if (!r.next_element(more)) return false;
    if (more) {
        if (!read_nested(r, depth + 1)) return false;
        // After the inner array the reader must be asked again, which consumes the closing
        // bracket. For "[[]]" the outer call sees more = true, recurses, then sees more = false
        // and succeeds.
        if (!r.next_element(more)) return false;
    }
    // If `more` is still true here, the array holds a second element, which this shape does not
    // allow.
    return !more || r.fail("unexpected element");
}

TEST(SettingsReader, DepthLimitAppliesToValuesThatAreRead) {
    // 127 levels is the deepest nesting that still reads; the loop further down starts at 128, so
    // the two together pin the limit from both sides.
    for (std::size_t depth : {1u, 127u}) {
        // The callback consumes the top value through the reader's containers. An unknown layout
        // key would be skipped instead and would not meet the limit.
        Status st = parse_json_document(nested_arrays(depth), [](JsonReader& r) { return read_nested(r, 1); });
        EXPECT_TRUE(st.ok()) << depth << ": " << (st.ok() ? "" : st.error());
    }
    for (std::size_t depth : {128u, 129u, 5000u}) {
        Status st = parse_json_document(nested_arrays(depth), [](JsonReader& r) { return read_nested(r, 1); });
        ASSERT_FALSE(st.ok()) << depth;
        EXPECT_EQ(st.error().rfind("recursion limit exceeded", 0), 0u) << st.error();
    }
}

TEST(SettingsReader, Float32FieldsKeepTheNearestFloat) {
    struct Case {
        const char* number;
        float expected;
    };
    // The last number lies just above the midpoint between 1 and the next float. Rounded to 64
    // bits first it would land on the midpoint, and ties-to-even would then give 1.0f. Also, 1e39
    // is too large for a float and becomes infinity, while 1e400 is refused as out of range in the
    // rejection test.
    const Case cases[] = {
        {"2", 2.0f},
        {"0.55", 0.55f},
        {"1.4", 1.4f},
        {"-0", -0.0f},
        {"1e-60", 0.0f},
        {"1e39", std::numeric_limits<float>::infinity()},
        // Nearest float of the decimal itself, not of its 64-bit rounding.
        {"1.000000059604644775390625000000001", 1.00000011920928955078125f},
    };
    for (const Case& c : cases) {
        auto got = parse_layout(std::string(R"({"touch_zoom":)") + c.number + "}");
        ASSERT_TRUE(got.ok()) << c.number << ": " << got.error();
        EXPECT_EQ(got->touch_zoom, c.expected) << c.number;
    }
}

}  // namespace
}  // namespace lum
