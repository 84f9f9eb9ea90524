/*
 * Pins the exact text built from a data set, a cursor time and a list of warnings. The summary
 * takes its words from the current language, which is set outside the call, so its test switches
 * to French and then puts English back for whatever runs next.
 */
#include "shell/status_text.h"

#include <gtest/gtest.h>

#include "base/text.h"

namespace lum {
namespace {

TEST(StatusText, FileNameIsTheLastComponentOrTheWholeSource) {
    struct Case {
        std::string source, shown;
    };
    const Case cases[] = {
        {"/data/logs/run12.csv", "run12.csv"},
        {"C:\\logs\\run12.csv", "run12.csv"},
        {"/data/logs/", "logs"},     // trailing separators are ignored
        {"run.csv", "run.csv"},
        {"", ""},
        {"/", "/"},                  // a bare root
        {"C:\\", "C:\\"},            // a bare drive
        {"/data/..", "/data/.."},    // a last parent step
        {"merged", "merged"},
    };
    for (const Case& c : cases) EXPECT_EQ(status_file_name(c.source), c.shown) << c.source;
}

TEST(StatusText, SummaryCountsTheLongestChannelAndReadsInBothLanguages) {
    Dataset ds;
    ds.source = "/x/run.csv";
    ds.time = {0.0, 1.0};
    Channel a, b;
    a.name = "a";
    a.values = {1, 2, 3};
    b.name = "b";
    b.values = {1, 2, 3, 4, 5};
    ds.channels = {a, b};
    set_current_lang(Lang::En);
    EXPECT_EQ(status_summary(ds), "run.csv  ·  5 samples  ·  2 channels");
    set_current_lang(Lang::Fr);
    EXPECT_EQ(status_summary(ds), "run.csv  ·  5 échantillons  ·  2 canaux");
    set_current_lang(Lang::En);
    // With no channel left the count falls back to the time axis, which has 2 entries. The 5
    // expected earlier came from b alone, since a has 3 values.
    ds.channels.clear();
    EXPECT_EQ(status_summary(ds), "run.csv  ·  2 samples  ·  0 channels");  // the shared axis length
}

TEST(StatusText, FixedTexts) {
    EXPECT_EQ(cursor_readout(12.5), "t = 12.500 s");
    EXPECT_EQ(cursor_readout(-0.25), "t = -0.250 s");
    EXPECT_EQ(window_title(), "Lumorant — v0144");
    EXPECT_EQ(version_label_text(), "Lumorant · v0144");
    EXPECT_EQ(join_warnings({"a", "b"}), std::optional<std::string>("a · b"));
    // An empty list gives no value at all, so a caller can tell it from an empty text.
    EXPECT_EQ(join_warnings({}), std::nullopt);
}

}  // namespace
}  // namespace lum
