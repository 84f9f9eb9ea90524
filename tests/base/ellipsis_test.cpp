/*
 * Checks the fitting of text into a limited width: cutting with an ellipsis, wrapping into lines
 * and sharing a row between pieces. The text functions take the measuring function as an argument;
 * here it is chars, so expected widths can be counted by hand without a font. The row test works
 * on plain numbers.
 */
#include "base/ellipsis.h"

#include <gtest/gtest.h>

#include <vector>

namespace lum {
namespace {

// One unit a character, whatever its bytes.
float chars(std::string_view t) {
    float n = 0;
    // In UTF-8 the bytes after a character's first have 10 as their top bits and are skipped: é is
    // C3 A9 and counts as 1.
    for (unsigned char c : t) n += (c & 0xC0) != 0x80;
    return n;
}

// The ellipsis takes one unit itself, so 6 leaves room for the five letters of "Engin". It is
// returned even at width 0, so a result may exceed the width; empty text stays empty.
TEST(Ellipsis, LongestStartThatFitsWithTheEllipsisCutBetweenCharacters) {
    struct Case {
        const char* text;
        float width;
        const char* fitted;
    } cases[] = {
        {"rpm", 3, "rpm"},                          // fits exactly: unchanged
        {"Engine speed", 6, "Engin…"},
        {"température", 6, "tempé…"},               // é kept whole
        {"température", 5, "temp…"},
        {"📈  Wheel speed front left", 9, "📈  Wheel…"},
        {"abc", 1, "…"},
        {"abc", 0, "…"},
        {"", 0, ""},
    };
    for (const Case& c : cases) EXPECT_EQ(fit_with_ellipsis(c.text, c.width, chars), c.fitted) << c.text << " in " << c.width;
}

// A symbol stays with its number even where a break after it would fit: at width 12 "θ    5°   φ"
// takes 11, but φ moves down to join its 20°.
TEST(Ellipsis, WrappedLinesFitAndKeepNumbersAndSeparatorsWithTheirText) {
    using Lines = std::vector<std::string>;
    struct Case {
        const char* text;
        float width;
        Lines lines;
    } cases[] = {
        {"drag: rotate · wheel: zoom", 40, {"drag: rotate · wheel: zoom"}},  // fits: one line
        {"drag: rotate · wheel: zoom", 16, {"drag: rotate ·", "wheel: zoom"}},
        {"right-click: options — box: right-drag", 22, {"right-click: options —", "box: right-drag"}},
        {"θ    5°   φ  20°   ×1.00   drag: rotate", 12, {"θ    5°", "φ  20°", "×1.00", "drag: rotate"}},
        {"Pick the X axis", 3, {"Pic", "k", "the", "X", "axi", "s"}},  // words wider than the line
        {"é", 0, {"é"}},                                                // one character at least
        {"   ", 10, {}},
    };
    for (const Case& c : cases) {
        const Lines lines = wrap_to_width(c.text, c.width, chars);
        EXPECT_EQ(lines, c.lines) << c.text << " in " << c.width;
        for (const std::string& l : lines)
            if (chars(l) > 1) {
                // A lone character is exempt, since at width 0 a line still carries one.
                EXPECT_LE(chars(l), c.width) << c.text << ": " << l;
            }
    }
}

}  // namespace
}  // namespace lum

namespace lum {
namespace {

// Pieces of a row (widths after gaps of 1) sharing a room too short for them.
TEST(Ellipsis, ARowSharedByItsPiecesKeepsEachStartInOrder) {
    // In the second case the gaps take 2 of the 40. The first piece gets its full 10, the last is
    // held to its least of 5, and the middle one receives the rest, 38 - 10 - 5 = 23.
    struct Case {
        const char* what;
        std::vector<float> widths, leasts;
        float room;
        std::vector<float> given;
    } cases[] = {
        {"all fit", {10, 20, 30}, {5, 5, 5}, 62, {10, 20, 30}},
        {"the first gives way to the least of the others", {10, 40, 30}, {5, 5, 5}, 40, {10, 23, 5}},
        {"a piece narrower than its least keeps all of it", {10, 40, 3}, {5, 5, 5}, 40, {10, 25, 3}},
        {"a piece kept whole is shown whole", {10, 40, 8}, {10, 5, 8}, 40, {10, 20, 8}},
        {"the last ones go when the leasts do not fit", {10, 40, 30}, {10, 10, 10}, 22, {10, 11, 0}},
        {"nothing fits", {10, 40}, {10, 10}, 5, {0, 0}},
    };
    for (const Case& c : cases) {
        std::vector<float> gaps(c.widths.size(), 1.0f);
        gaps[0] = 0.0f;
        EXPECT_EQ(share_row(c.widths, gaps, c.leasts, c.room), c.given) << c.what;
    }
}

}  // namespace
}  // namespace lum
