#include "base/ellipsis.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace lum
