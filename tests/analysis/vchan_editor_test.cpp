// The virtual channels form: what Add, Update, New and deletion do to the form and the recording.
#include "analysis/vchan_editor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "base/text.h"
#include "persistence/settings_bounds.h"

namespace lum {
namespace {

// The tests below address these channels by index: 0 is raw, 1 a formula with a calibration, 2 a
// formula without one. The formula channels start without samples, so values found later come from
// an evaluation.
Dataset recording() {
    Dataset ds;
    ds.time = {0.0, 1.0, 2.0};
    Channel speed;
    speed.name = "speed";
    speed.values = {10, 20, 30};
    ds.channels.push_back(speed);
    Channel twice;
    twice.name = "twice";
    twice.formula = "speed * 2";
    twice.cal = ChannelCal{2.0, 1.0, "km/h"};
    ds.channels.push_back(twice);
    Channel plain;
    plain.name = "plain";
    plain.formula = "speed + 1";
    ds.channels.push_back(plain);
    return ds;
}

// Gives the first channel of that name, or null. The pointer goes into ds.channels and must not be
// kept while channels are added or removed.
const Channel* named(const Dataset& ds, const std::string& name) {
    for (const Channel& c : ds.channels)
        if (c.name == name) return &c;
    return nullptr;
}

// Each row fills the form on a fresh recording, submits once, and is then checked for what
// accepted or refused submissions have in common.
TEST(VirtualChannelForm, AddAndUpdateCases) {
    // The table holds the English messages, so the language must be set before anything is
    // submitted.
    set_current_lang(Lang::En);
    struct Case {
        const char* what;
        std::function<void(VirtualChannelEditor&, Dataset&)> setup;  // fills the form
        bool accepted;
        const char* error;  // when refused
        std::function<void(const Dataset&)> check;
    };
    auto form = [](const char* name, const char* unit, const char* formula) {
        return [=](VirtualChannelEditor& e, Dataset&) {
            e.name = name;
            e.unit = unit;
            e.formula = formula;
        };
    };
    // form() keeps only the character pointers it is given, so these strings must live as long as
    // the table that uses them.
    const std::string long_name(kMaxSettingsNameBytes + 1, 'n'), at_name(kMaxSettingsNameBytes, 'n');
    // Spaces after a name change nothing in the formula, so this text parses and only its length,
    // 5 bytes over the bound, can refuse it.
    const std::string long_formula = "speed" + std::string(kMaxSettingsTextBytes, ' ');
    // Counting starts at 2 because the recording already has two formula channels. Together they
    // make exactly the limit, 512.
    auto full = [](Dataset& ds) {
        for (std::size_t i = 2; i < kMaxLayoutFormulas; ++i) {
            Channel f;
            f.name = "f" + std::to_string(i);
            f.formula = "1";
            ds.channels.push_back(std::move(f));
        }
    };
    // Loads a channel into the form as a user would, then changes some fields. The form thus knows
    // which channel it is editing, unlike one filled by form().
    auto editing = [](std::size_t index, std::function<void(VirtualChannelEditor&)> edit) {
        return [=](VirtualChannelEditor& e, Dataset& ds) {
            edit_virtual_channel(e, ds, index);
            edit(e);
        };
    };
    // A refused row with a null message only requires that some error is set, which suits the
    // parse error, whose wording the parser's own tests cover. The row " twice " shows that the
    // name is trimmed before it is compared with those in use.
    const Case cases[] = {
        {"a name of spaces", form("   ", "", "1"), false, "Give the channel a name.", nullptr},
        {"the name of a raw channel", form("speed", "", "1"), false, "Name already in use : speed", nullptr},
        {"the name of a formula channel", form(" twice ", "", "1"), false, "Name already in use : twice", nullptr},
        {"a formula that does not parse", form("x", "", "nope +"), false, nullptr, nullptr},
        {"trimmed name and unit, formula as typed", form("  grip \t", " g ", " speed\n/ 9.81 "), true, nullptr,
         [](const Dataset& ds) {
             const Channel* c = named(ds, "grip");
             ASSERT_TRUE(c);
             EXPECT_EQ(*c->formula, " speed\n/ 9.81 ");
             ASSERT_TRUE(c->cal);
             // A new channel with a unit gets scale 1 and offset 0, so the unit labels the values
             // without changing them.
             EXPECT_EQ(*c->cal, (ChannelCal{1.0, 0.0, "g"}));
             // A channel made in the form is recognised by its formula. The is_virtual flag stays
             // off.
             EXPECT_FALSE(c->is_virtual);
             EXPECT_FALSE(c->time);
             ASSERT_EQ(c->values.size(), 3u);  // evaluated at once
             EXPECT_NEAR(c->values[2], 30 / 9.81, 1e-12);
         }},
        {"no unit, no calibration", form("bare", "  ", "1"), true, nullptr,
         [](const Dataset& ds) { EXPECT_FALSE(named(ds, "bare")->cal); }},
        {"update keeping the name", editing(1, [](auto& e) { e.formula = "speed * 3"; }), true, nullptr,
         [](const Dataset& ds) {
             EXPECT_EQ(*named(ds, "twice")->formula, "speed * 3");
             // An update replaces the channel in place. Without this check a second channel of the
             // same name could go unnoticed.
             EXPECT_EQ(ds.channels.size(), 3u);
         }},
        {"rename onto another channel", editing(1, [](auto& e) { e.name = "plain"; }), false,
         "Name already in use : plain", nullptr},
        {"emptied unit keeps the calibration", editing(1, [](auto& e) { e.unit = ""; }), true, nullptr,
         [](const Dataset& ds) { EXPECT_EQ(*named(ds, "twice")->cal, (ChannelCal{2.0, 1.0, ""})); }},
        {"a unit on an uncalibrated channel", editing(2, [](auto& e) { e.unit = "bar"; }), true, nullptr,
         [](const Dataset& ds) { EXPECT_EQ(*named(ds, "plain")->cal, (ChannelCal{1.0, 0.0, "bar"})); }},
        {"empty unit stays uncalibrated", editing(2, [](auto&) {}), true, nullptr,
         [](const Dataset& ds) { EXPECT_FALSE(named(ds, "plain")->cal); }},
        {"renamed", editing(2, [](auto& e) { e.name = "plus_one"; }), true, nullptr,
         [](const Dataset& ds) {
             EXPECT_FALSE(named(ds, "plain"));
             EXPECT_TRUE(named(ds, "plus_one"));
         }},
        {"the edited channel is gone", editing(2, [](auto& e) { e.editing = "gone"; e.name = "fresh"; }), false,
         "Channel not found.", nullptr},
        // No more than a layout keeps, so that every formula channel made is read back.
        {"a name over the bound", form(long_name.c_str(), "", "1"), false, "Name too long (over 1024 bytes).", nullptr},
        {"a name at the bound", form(at_name.c_str(), "", "1"), true, nullptr, nullptr},
        {"a formula over the bound", form("long", "", long_formula.c_str()), false,
         "Formula too long (over 16384 bytes).", nullptr},
        {"one formula channel too many",
         [&](VirtualChannelEditor& e, Dataset& ds) {
             // The list has to be filled before the submission, and `before` is copied after the
             // setup, so these extra channels are not mistaken for a change made by the refusal.
             full(ds);
             form("extra", "", "1")(e, ds);
         },
         false, "No more than 512 formula channels.", nullptr},
        {"a full list still takes edits", [&](VirtualChannelEditor& e, Dataset& ds) {
             // The list is at its limit here, but an update adds no channel and so must not be
             // counted against it.
             full(ds);
             edit_virtual_channel(e, ds, 1);
             e.formula = "speed * 5";
         },
         true, nullptr, [](const Dataset& ds) { EXPECT_EQ(*named(ds, "twice")->formula, "speed * 5"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Dataset ds = recording();
        VirtualChannelEditor e;
        c.setup(e, ds);
        // Copied before the submission, which takes the form by reference and may write to it.
        const std::string typed_name = e.name, typed_formula = e.formula;
        const Dataset before = ds;
        EXPECT_EQ(submit_virtual_channel(e, ds), c.accepted);
        if (c.accepted) {
            EXPECT_FALSE(e.error);
            ASSERT_TRUE(e.editing);
            // After an Add the form moves on to editing the new channel under its trimmed name, so
            // pressing the button again updates it and does not collide with it.
            EXPECT_EQ(*e.editing, std::string(trim_white(typed_name)));  // the form edits the result
            if (c.check) c.check(ds);
        } else {
            ASSERT_TRUE(e.error);
            if (c.error) {
                EXPECT_EQ(*e.error, c.error);
            }
            // A refusal must leave the recording as it was: same count, names and formulas, in the
            // same order.
            EXPECT_EQ(ds.channels.size(), before.channels.size());
            for (std::size_t i = 0; i < ds.channels.size(); ++i) {
                EXPECT_EQ(ds.channels[i].name, before.channels[i].name);
                EXPECT_EQ(ds.channels[i].formula, before.channels[i].formula);
            }
        }
        // The typed text stays untrimmed even when the channel's name was trimmed.
        EXPECT_EQ(e.name, typed_name);  // the form keeps what was typed
        EXPECT_EQ(e.formula, typed_formula);
    }
}

// The editor outlives a file change: Update must not turn the new file's raw channel of the
// edited name into a formula channel whose next evaluation overwrites its samples.
TEST(VirtualChannelForm, UpdateAfterAnotherFileLeavesItsRawChannelAlone) {
    set_current_lang(Lang::En);
    Dataset first = recording();
    VirtualChannelEditor e;
    // The form remembers the channel by name and not by index, and that is why a second file with
    // a channel of the same name matters.
    edit_virtual_channel(e, first, 1);
    ASSERT_EQ(e.editing, std::optional<std::string>("twice"));

    Dataset other;
    other.time = {0.0, 1.0};
    Channel raw;
    raw.name = "twice";
    raw.values = {5, 6};
    other.channels.push_back(raw);
    Channel speed;
    speed.name = "speed";
    speed.values = {1, 2};
    other.channels.push_back(speed);

    // The lookup finds a channel called "twice", but it has no formula. It must count as not
    // found, because an update would attach a formula and the next evaluation would replace the
    // samples 5 and 6.
    EXPECT_FALSE(submit_virtual_channel(e, other));
    EXPECT_EQ(e.error, std::optional<std::string>("Channel not found."));
    EXPECT_FALSE(other.channels[0].formula);
    EXPECT_EQ(other.channels[0].values, (std::vector<double>{5, 6}));
}

TEST(VirtualChannelForm, LoadNewAndDelete) {
    Dataset ds = recording();
    VirtualChannelEditor e;
    // A leftover error, to show that loading a channel clears it.
    e.error = "old";
    edit_virtual_channel(e, ds, 0);  // a raw channel: nothing
    EXPECT_FALSE(e.open);
    edit_virtual_channel(e, ds, 7);  // out of range: nothing
    EXPECT_FALSE(e.editing);
    edit_virtual_channel(e, ds, 1);
    EXPECT_TRUE(e.open);
    EXPECT_EQ(e.name, "twice");
    EXPECT_EQ(e.unit, "km/h");
    EXPECT_EQ(e.formula, "speed * 2");
    EXPECT_FALSE(e.error);

    // Deleting another channel leaves the form; deleting the edited one empties it.
    EXPECT_FALSE(delete_virtual_channel(e, ds, 0));
    // The later index goes first, so the edited channel is still at index 1 for the next deletion.
    EXPECT_TRUE(delete_virtual_channel(e, ds, 2));
    EXPECT_EQ(e.editing, std::optional<std::string>("twice"));
    EXPECT_EQ(ds.channels.size(), 2u);
    EXPECT_TRUE(delete_virtual_channel(e, ds, 1));
    EXPECT_FALSE(e.editing);
    EXPECT_TRUE(e.name.empty() && e.unit.empty() && e.formula.empty());
    EXPECT_EQ(ds.channels.size(), 1u);

    // Set by hand to a state with an error and an edited channel at once, so that the reset has
    // each of these to clear.
    e.name = "n";
    e.editing = "n";
    e.error = "x";
    reset_virtual_channel_form(e);
    EXPECT_TRUE(e.name.empty());
    EXPECT_FALSE(e.editing || e.error);
}

}  // namespace
}  // namespace lum
