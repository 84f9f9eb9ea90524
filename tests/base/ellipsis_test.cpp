#include "base/ellipsis.h"

#include <gtest/gtest.h>

#include <vector>

namespace lum {
namespace {

// One unit a character, whatever its bytes.
float chars(std::string_view t) {
    float n = 0;
    for (unsigned char c : t) n += (c & 0xC0) != 0x80;
    return n;
}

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
                EXPECT_LE(chars(l), c.width) << c.text << ": " << l;
            }
    }
}

}  // namespace
}  // namespace lum
