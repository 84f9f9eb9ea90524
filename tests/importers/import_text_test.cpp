// Trimming of the PDS and WinTAX fields: the Unicode White_Space set at one or both ends.
#include "importers/import_text.h"

#include <gtest/gtest.h>

namespace lum {
namespace {

TEST(ImportText, TrimsWhiteSpaceAtTheStartOrAtBothEnds) {
    struct Case {
        std::string_view text, both, leading;
    };
    const Case cases[] = {
        {"", "", ""},
        {" \t\r\n", "", ""},
        {"  a b  ", "a b", "a b  "},
        {"\u00A0x\u3000", "x", "x\u3000"},
        {"\u2003é\u2029\u202F", "é", "é\u2029\u202F"},
        // A zero-width space is not white space.
        {"\u200Bx\u200B", "\u200Bx\u200B", "\u200Bx\u200B"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(trim_white_space(c.text), c.both) << c.text;
        EXPECT_EQ(trim_leading_white_space(c.text), c.leading) << c.text;
    }
}

}  // namespace
}  // namespace lum
