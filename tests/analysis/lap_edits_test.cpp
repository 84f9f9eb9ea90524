// Lap edits of the laps window and the split mode: erase, merge, cuts and the split-mode keys.
#include "analysis/lap_edits.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "persistence/settings_bounds.h"

namespace lum {
namespace {

// The laps last 10, 15 and 8 s and each starts where the one before ends, so a merged lap must run
// from the first one's start to the second one's end.
std::vector<Lap> three_laps() { return {{1, 0, 10}, {2, 10, 25}, {3, 25, 33}}; }

// One edit of three_laps() with the state expected after it. The selection holds lap indices and
// the markers go by position, so both have to shift when a lap disappears.
struct ListCase {
    const char* what;
    bool merge;  // else erase
    // Counted from 0, while the first field of a Lap counts from 1.
    std::size_t index;
    std::vector<std::size_t> selection;
    std::vector<std::uint8_t> markers;
    bool done;
    std::vector<Lap> laps_after;
    std::vector<std::size_t> selection_after;
    std::vector<std::uint8_t> markers_after;
};

TEST(LapListEdits, EraseAndMerge) {
    // Merging index 1 turns 10-25 and 25-33 into 10-33: index 2 leaves the selection and its
    // marker 3 goes, while 255 stays. Erasing index 0 drops that index, moves selected index 2 to
    // 1 and renumbers the remaining laps without changing their times. A marker list too short to
    // reach the erased lap is left as it is.
    const ListCase cases[] = {
        {"merge 2 of 3", true, 1, {0, 2}, {0, 255, 3}, true, {{1, 0, 10}, {2, 10, 33}}, {0}, {0, 255}},
        {"merge keeps lap i's state", true, 0, {1, 0}, {1, 2, 3}, true, {{1, 0, 25}, {2, 25, 33}}, {0}, {1, 3}},
        {"merge of the last lap", true, 2, {2}, {0, 1, 2}, false, three_laps(), {2}, {0, 1, 2}},
        {"erase 1 of 3", false, 0, {0, 2}, {0, 1, 2}, true, {{1, 10, 25}, {2, 25, 33}}, {1}, {1, 2}},
        {"erase with a short marker list", false, 2, {1}, {0}, true, {{1, 0, 10}, {2, 10, 25}}, {1}, {0}},
        {"erase out of range", false, 3, {0}, {}, false, three_laps(), {0}, {}},
    };
    for (const ListCase& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<Lap> laps = three_laps();
        std::vector<std::size_t> selection = c.selection;
        std::vector<std::uint8_t> markers = c.markers;
        bool edited = false;
        // The fields refer to these locals, so the expectations below see the edit; each case gets
        // fresh copies.
        LapListFields f{laps, selection, markers, edited};
        EXPECT_EQ(c.merge ? merge_lap_with_next(f, c.index) : erase_lap(f, c.index), c.done);
        EXPECT_EQ(laps, c.laps_after);
        EXPECT_EQ(selection, c.selection_after);
        EXPECT_EQ(markers, c.markers_after);
        // A refused edit must not mark the list as edited, so the flag has to agree with the
        // returned value.
        EXPECT_EQ(edited, c.done);
    }
}

TEST(LapListEdits, BestLapIsTheFirstShortestOfAtLeastTwo) {
    EXPECT_EQ(best_lap_index(std::vector<Lap>{{1, 0, 10}}), std::nullopt);
    EXPECT_EQ(best_lap_index(std::vector<Lap>{}), std::nullopt);
    EXPECT_EQ(best_lap_index(three_laps()), 2u);
    // Laps of 8, 12 and 8 s tie, and the earlier index wins.
    EXPECT_EQ(best_lap_index(std::vector<Lap>{{1, 0, 8}, {2, 8, 20}, {3, 20, 28}}), 0u);
}

TEST(LapCuts, CursorCutsAndWindowCutsAreMappedThroughTheLapView) {
    // Recording spans 100–160 s and 300–350 s shown back to back from 0.
    const std::vector<LapSegment> view = {{100, 160, 0}, {300, 350, 60}};
    std::vector<double> manual;
    // With an empty view the time is taken as a recording time and stored unchanged.
    add_manual_cut(manual, 5.0, {});
    add_manual_cut(manual, 5.0, {});  // no duplicate check here
    EXPECT_EQ(manual, (std::vector<double>{5.0, 5.0}));
    // View time 0 is recording time 100; 999 lies past the 110 s the view holds and is clamped to
    // its end, 350.
    add_manual_cut(manual, 0.0, view);
    add_manual_cut(manual, 999.0, view);
    EXPECT_EQ(manual, (std::vector<double>{5.0, 5.0, 100.0, 350.0}));

    std::vector<double> cuts;
    // 70 is 10 s into the second piece, hence 310; 200 is clamped to 350 and 10 becomes 110. The
    // result is sorted although the input is not.
    add_window_cuts(cuts, {70.0, 200.0, 10.0}, view);
    EXPECT_EQ(cuts, (std::vector<double>{110.0, 310.0, 350.0}));
    add_window_cuts(cuts, {70.0}, {});
    EXPECT_EQ(cuts, (std::vector<double>{70.0, 110.0, 310.0, 350.0}));

    Dataset empty;
    EXPECT_EQ(default_trigger(empty), (TriggerConfig{"", 1.0, Edge::Rising}));
    empty.channels.resize(2);
    empty.channels[0].name = "rpm";
    EXPECT_EQ(default_trigger(empty).channel, "rpm");
}

// A layout keeps kMaxLapCuts manual cuts: no way of adding cuts goes past them.
TEST(LapCuts, NoAdditionGoesPastTheBoundALayoutKeeps) {
    struct Case {
        const char* what;
        std::size_t before;
        std::vector<double> added;
        std::size_t after;
    };
    // The bound stops additions but never trims: a list already 5 over it keeps its size.
    const Case cases[] = {
        {"one short of the bound", kMaxLapCuts - 1, {-1.0, -2.0, -3.0}, kMaxLapCuts},
        {"at the bound", kMaxLapCuts, {-1.0}, kMaxLapCuts},
        {"past it already (an older file)", kMaxLapCuts + 5, {-1.0}, kMaxLapCuts + 5},
    };
    using Add = void (*)(std::vector<double>&, const std::vector<double>&);
    // Lambdas without captures convert to the plain function pointer, so three functions with
    // different parameters go through one loop.
    const std::pair<const char*, Add> ways[] = {
        {"cursor", [](std::vector<double>& m, const std::vector<double>& a) { for (double t : a) add_manual_cut(m, t, {}); }},
        {"window", [](std::vector<double>& m, const std::vector<double>& a) { add_window_cuts(m, a, {}); }},
        {"split mode",
         [](std::vector<double>& m, const std::vector<double>& a) {
             // A copy, because confirming empties the pending list and the input is const.
             std::vector<double> pending = a;
             confirm_pending_cuts(m, pending, {});
         }},
    };
    for (const auto& [way, add] : ways) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(way) + ": " + c.what);
            // Distinct whole seconds in ascending order, so removing near duplicates cannot change
            // the count, and the negative cuts added land in front.
            std::vector<double> manual(c.before);
            for (std::size_t i = 0; i < c.before; ++i) manual[i] = double(i);
            add(manual, c.added);
            EXPECT_EQ(manual.size(), c.after);
            EXPECT_TRUE(std::is_sorted(manual.begin(), manual.end()));
            // With one place free, -1.0 comes first in the input and takes it; -2.0 and -3.0 are
            // refused. Sorting before the bound is applied would leave -3.0 in front instead.
            if (c.before < kMaxLapCuts) {
                EXPECT_EQ(manual.front(), -1.0) << "the first cuts added are kept";
            }
        }
    }
}

// The split-mode keys frame by frame: (keys, cursor) -> (mode, confirmation, pending cuts).
TEST(SplitMode, KeyStateMachine) {
    // The keys and cursor of one frame, then the state expected after it.
    struct Step {
        SplitKeys keys;
        double cursor;
        bool mode;
        bool confirm;
        std::vector<double> pending;
    };
    struct Case {
        const char* what;
        bool has_recording;
        std::vector<Step> steps;
    };
    const SplitKeys L{true, false, false}, Enter{false, true, false}, Esc{false, false, true},
        LEnter{true, true, false}, All{true, true, true};
    // L is handled before Enter, so both in one frame open the confirmation with the new cut in
    // it. Escape comes before either and drops the pending cuts along with the mode. Unlike
    // add_manual_cut, a second L at the same place adds nothing.
    const Case cases[] = {
        {"L twice at one place", true, {{L, 5.0, true, false, {5.0}}, {L, 5.0, true, false, {5.0}}}},
        {"2e-6 apart are two cuts", true, {{L, 5.0, true, false, {5.0}}, {L, 5.000002, true, false, {5.0, 5.000002}}}},
        {"kept sorted", true,
         {{L, 30, true, false, {30}}, {L, 10, true, false, {10, 30}}, {L, 20, true, false, {10, 20, 30}}}},
        {"Enter without cuts", true, {{Enter, 1, true, false, {}}}},
        {"L and Enter together", true, {{LEnter, 3, true, true, {3}}}},
        {"L and Enter ignored while confirming", true,
         {{LEnter, 3, true, true, {3}}, {L, 4, true, true, {3}}, {Enter, 4, true, true, {3}}}},
        {"Escape while confirming", true, {{LEnter, 3, true, true, {3}}, {Esc, 3, false, false, {}}}},
        {"Escape wins over L", true, {{L, 1, true, false, {1}}, {All, 2, false, false, {}}}},
        {"no recording: L adds nothing", false, {{L, 1, true, false, {}}, {LEnter, 1, true, false, {}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The state carries over from step to step within a case, which begins in split mode with
        // nothing pending.
        bool mode = true, confirm = false;
        std::vector<double> pending;
        for (const Step& s : c.steps) {
            split_key_step(SplitFields{mode, confirm, pending}, s.keys, c.has_recording, s.cursor);
            EXPECT_EQ(mode, s.mode);
            EXPECT_EQ(confirm, s.confirm);
            EXPECT_EQ(pending, s.pending);
        }
    }
}

TEST(SplitMode, ConfirmedCutsAreMappedAndRidOfNearDuplicates) {
    struct Case {
        const char* what;
        std::vector<double> manual;
        std::vector<double> pending;
        std::vector<LapSegment> view;
        std::vector<double> expected;
    };
    const std::vector<LapSegment> laps_2_and_4 = {{100, 160, 0}, {300, 350, 60}};
    // 10.0000001 and 10.0000004 are 3e-7 apart, under the 1e-6 tolerance, so the smaller stays.
    // The clean-up covers the whole merged list: the two manual cuts at 4.0 also become one.
    const Case cases[] = {
        {"near duplicates among the pending", {}, {10.0000001, 10.0000004}, {}, {10.0000001}},
        {"within 1e-6 of a manual cut", {10.0}, {10.0000005}, {}, {10.0}},
        {"equal manual cuts entered earlier", {4.0, 4.0, 9.0}, {6.0}, {}, {4.0, 6.0, 9.0}},
        {"through the lap view", {}, {70.0, 0.0, 200.0}, laps_2_and_4, {100.0, 310.0, 350.0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<double> manual = c.manual, pending = c.pending;
        confirm_pending_cuts(manual, pending, c.view);
        EXPECT_TRUE(pending.empty());
        // Stops here on a size mismatch, since the loop below indexes both lists.
        ASSERT_EQ(manual.size(), c.expected.size());
        for (std::size_t i = 0; i < manual.size(); ++i) EXPECT_DOUBLE_EQ(manual[i], c.expected[i]);
    }
}

}  // namespace
}  // namespace lum
