// Mouse buttons handed to the toolkit one transition per frame.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/frame_loop.h"

namespace lum::platform {
namespace {

struct Press {
    int button;
    bool down;
    double time;
    float x = 100.0f, y = 100.0f;
};

// What the toolkit sees of button 0 over the frames: 'D' down, 'u' up, '2' a down that completes a
// double click.
std::string frames_of(MouseButtonQueue& q, int frames, int button = 0) {
    std::string out;
    for (int i = 0; i < frames; ++i) {
        const MouseButtonQueue::Frame f = q.next_frame();
        const std::size_t b = std::size_t(button);
        out += f.double_click[b] ? '2' : f.down[b] ? 'D' : 'u';
    }
    return out;
}

TEST(MouseButtonQueue, ClicksBetweenTwoFramesAreEachSeenAndPairedByTheirOwnTimes) {
    struct Case {
        const char* what;
        std::vector<Press> events;  // all arrive before the first frame
        std::string seen;
        bool pending_after_first;
    };
    const Case cases[] = {
        {"one click", {{0, true, 0.0}, {0, false, 0.01}}, "Duuu", true},
        {"a quick double click", {{0, true, 0.0}, {0, false, 0.01}, {0, true, 0.06}, {0, false, 0.07}}, "Du2u", true},
        {"two clicks too far apart in time", {{0, true, 0.0}, {0, false, 0.01}, {0, true, 0.5}, {0, false, 0.51}},
         "DuDu", true},
        {"two clicks too far apart on screen",
         {{0, true, 0.0}, {0, false, 0.01}, {0, true, 0.06, 130.0f, 100.0f}, {0, false, 0.07, 130.0f, 100.0f}},
         "DuDu", true},
        {"a triple click is one double click then a press",
         {{0, true, 0.0}, {0, false, 0.01}, {0, true, 0.06}, {0, false, 0.07}, {0, true, 0.12}, {0, false, 0.13}},
         "Du2uDu", true},
        {"a held press stays down", {{0, true, 0.0}}, "DDDD", false},
        {"a repeated report changes nothing", {{0, true, 0.0}, {0, true, 0.01}, {0, false, 0.02}}, "Duuu", true},
    };
    for (const Case& c : cases) {
        MouseButtonQueue q;
        for (const Press& p : c.events) q.push(p.button, p.down, p.time, p.x, p.y);
        const std::string first = frames_of(q, 1);
        EXPECT_EQ(q.pending(), c.pending_after_first) << c.what;
        EXPECT_EQ(first + frames_of(q, int(c.seen.size()) - 1), c.seen) << c.what;
        EXPECT_FALSE(q.pending()) << c.what;
    }
}

TEST(MouseButtonQueue, ButtonsMoveIndependentlyAndUnknownOnesAreIgnored) {
    MouseButtonQueue q;
    q.push(1, true, 0.0, 40, 50);
    q.push(0, true, 0.0, 0, 0);
    q.push(1, false, 0.01, 0, 0);
    q.push(0, false, 0.01, 0, 0);
    q.push(7, true, 0.0, 0, 0);
    q.push(-1, true, 0.0, 0, 0);
    MouseButtonQueue::Frame f = q.next_frame();
    EXPECT_TRUE(f.down[0]);
    EXPECT_TRUE(f.down[1]);
    // The frame is placed where its first transition happened.
    EXPECT_TRUE(f.at_event);
    EXPECT_EQ(f.x, 40.0f);
    EXPECT_EQ(f.y, 50.0f);
    f = q.next_frame();
    EXPECT_FALSE(f.down[0]);
    EXPECT_FALSE(f.down[1]);
    EXPECT_FALSE(q.pending());
    f = q.next_frame();
    EXPECT_FALSE(f.at_event) << "no transition: the pointer is where the window system says";
}

// Events that come one per frame, as when frames are quick, give the same picture.
TEST(MouseButtonQueue, EventsBetweenEveryFrameAreShownAsTheyCome) {
    MouseButtonQueue q;
    std::string seen;
    const Press events[] = {{0, true, 0.0}, {0, false, 0.02}, {0, true, 0.1}, {0, false, 0.12}};
    for (const Press& p : events) {
        q.push(p.button, p.down, p.time, p.x, p.y);
        seen += frames_of(q, 1);
    }
    EXPECT_EQ(seen, "Du2u");
}

// A slow frame hands the presses made during it over at its end. Each press is judged by the span
// it can have come in, so two quick presses are paired wherever the frames' edges fall, and two
// presses that cannot have been close are not.
TEST(MouseButtonQueue, PressesHandedOverLateArePairedByWhenTheyCanHaveBeenMade) {
    struct Case {
        const char* what;
        EventClock::Span first, second;
        bool paired;
    };
    const Case cases[] = {
        {"both during one slow frame", {0.0, 0.6}, {0.0, 0.6}, true},
        {"on each side of a slow frame's end", {0.0, 0.6}, {0.6, 1.2}, true},
        {"a frame between them", {0.0, 0.6}, {1.2, 1.8}, false},
        {"made while the loop waited, far apart", {0.1, 0.1}, {0.5, 0.5}, false},
    };
    for (const Case& c : cases) {
        MouseButtonQueue q;
        q.push(0, true, c.first, 100, 100);
        q.push(0, false, c.first, 100, 100);
        q.push(0, true, c.second, 100, 100);
        q.push(0, false, c.second, 100, 100);
        EXPECT_EQ(frames_of(q, 4), c.paired ? "Du2u" : "DuDu") << c.what;
    }
}

// The clock the window stamps events with: what a poll hands over came during the frame before it;
// what a wait hands over at once was queued during that frame too; what comes after the wait has
// blocked came when it was handed over.
TEST(EventClock, AnEventSpansTheFrameItCameDuringOrIsExactWhenTheLoopWaited) {
    EventClock clock;
    clock.taken(1.0);  // a frame is drawn from 1.0 …
    clock.polling(1.8);  // … to 1.8
    EXPECT_EQ(clock.stamp(1.8).earliest, 1.0);
    EXPECT_EQ(clock.stamp(1.8).latest, 1.8);
    clock.taken(1.8);
    clock.waiting(2.5);
    EXPECT_EQ(clock.stamp(2.5).earliest, 1.8) << "queued before the wait";
    EXPECT_EQ(clock.stamp(2.5 + 2 * EventClock::kQueuedHandOver).earliest, 2.5 + 2 * EventClock::kQueuedHandOver);
    EXPECT_EQ(clock.stamp(7.0).earliest, 7.0);
    EXPECT_EQ(clock.stamp(7.0).latest, 7.0);
    clock.taken(7.0);
    clock.polling(7.4);
    EXPECT_EQ(clock.stamp(7.4).earliest, 7.0) << "a poll after a wait";
}

// Keys: 'D' down, 'u' up, per frame, for the keys named.
std::string key_frames(KeyQueue& q, int frames, std::vector<int> keys) {
    std::string out;
    std::vector<bool> down(keys.size(), false);
    for (int i = 0; i < frames; ++i) {
        for (const auto& [key, d] : q.next_frame())
            for (std::size_t j = 0; j < keys.size(); ++j)
                if (keys[j] == key) down[j] = d;
        if (i) out += ' ';
        for (bool d : down) out += d ? 'D' : 'u';
    }
    return out;
}

TEST(KeyQueue, TapsBetweenFramesAreSeenDownOnceAndChordsKeepTheirOrder) {
    constexpr int kCtrl = 341, kZ = 90, kEsc = 256;
    struct Case {
        const char* what;
        std::vector<std::pair<int, bool>> events;  // all before the first frame
        std::vector<int> keys;
        std::string seen;  // per frame, one letter per key of `keys`
    };
    const Case cases[] = {
        {"a tap", {{kEsc, true}, {kEsc, false}}, {kEsc}, "D u u"},
        {"two taps", {{kEsc, true}, {kEsc, false}, {kEsc, true}, {kEsc, false}}, {kEsc}, "D u D u"},
        {"a chord", {{kCtrl, true}, {kZ, true}, {kZ, false}, {kCtrl, false}}, {kCtrl, kZ}, "DD uu uu"},
        {"a tap then a modifier is no chord", {{kZ, true}, {kZ, false}, {kCtrl, true}}, {kCtrl, kZ}, "uD Du Du"},
        {"a held key and its repeats", {{kZ, true}, {kZ, true}, {kZ, true}}, {kZ}, "D D"},
        {"keys past the table are ignored", {{-1, true}, {512, true}, {kZ, true}}, {kZ}, "D"},
    };
    for (const Case& c : cases) {
        KeyQueue q;
        for (const auto& [key, down] : c.events) q.push(key, down);
        const int frames = int(std::count(c.seen.begin(), c.seen.end(), ' ')) + 1;
        EXPECT_EQ(key_frames(q, frames, c.keys), c.seen) << c.what;
        EXPECT_FALSE(q.pending()) << c.what;
    }
}

}  // namespace
}  // namespace lum::platform
