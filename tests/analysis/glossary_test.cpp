#include "analysis/glossary.h"

#include <gtest/gtest.h>

#include "base/files.h"
#include "support/temp_dir.h"

namespace lum {
namespace {

Dataset recording(std::vector<std::string> names) {
    Dataset ds;
    for (std::string& n : names) {
        Channel c;
        c.name = std::move(n);
        ds.channels.push_back(std::move(c));
    }
    return ds;
}

TEST(GlossaryNames, UnionInByteOrderFilteredBySearch) {
    const Dataset ds = recording({"speed", "gps_lat", "Speed", "gps_lng", "Latitude_raw", "speed"});
    const Glossary g = {{"gps_lat", "x"}, {"brake", "y"}, {"ÉTAT", "z"}};
    struct Case {
        const char* search;
        std::vector<std::string> want;
    };
    const std::vector<Case> cases = {
        {"", {"Latitude_raw", "Speed", "brake", "gps_lat", "gps_lng", "speed", "ÉTAT"}},
        {"  LAT ", {"Latitude_raw", "gps_lat"}},
        {"état", {"ÉTAT"}},
        {"zzz", {}},
    };
    for (const Case& c : cases) EXPECT_EQ(glossary_names(&ds, g, c.search), c.want) << c.search;
    EXPECT_EQ(glossary_names(nullptr, g, ""), (std::vector<std::string>{"brake", "gps_lat", "ÉTAT"}));
}

TEST(GlossaryEdit, BlankRemovesAndTextIsKeptAsTyped) {
    Glossary g = {{"speed", "old"}};
    set_glossary_description(g, "speed", "  wheel speed  ");
    EXPECT_EQ(g.at("speed"), "  wheel speed  ");
    set_glossary_description(g, "speed", "   ");
    EXPECT_FALSE(g.count("speed"));
    set_glossary_description(g, "rpm", "");
    EXPECT_TRUE(g.empty());
}

TEST(GlossaryFile, ExportBytesAndImportRules) {
    test::TempDir dir;
    const auto path = dir.file("glossaire.json");
    ASSERT_TRUE(export_glossary({}, path).ok());
    EXPECT_EQ(*read_file_text(path), "[]");

    const Glossary g = {{"speed", "Wheel \"speed\""}, {"Rpm", "Engine"}};
    ASSERT_TRUE(export_glossary(g, path).ok());
    EXPECT_EQ(*read_file_text(path),
              "[\n"
              "  {\n"
              "    \"channel\": \"Rpm\",\n"
              "    \"description\": \"Engine\"\n"
              "  },\n"
              "  {\n"
              "    \"channel\": \"speed\",\n"
              "    \"description\": \"Wheel \\\"speed\\\"\"\n"
              "  }\n"
              "]");

    Glossary mine = {{"speed", "mine"}, {"brake", "kept"}};
    const auto in = dir.write("in.json",
                              R"([{"channel":"speed","description":"theirs"},{"channel":"new","description":"  "},)"
                              R"({"channel":"new","description":"later"}])");
    ASSERT_TRUE(import_glossary(mine, in));
    EXPECT_EQ(mine, (Glossary{{"speed", "theirs"}, {"brake", "kept"}, {"new", "later"}}));

    const Glossary before = mine;
    for (const char* bad : {R"([{"channel":"speed","description":"x"},{"channel":"b"}])", R"({"channel":"a"})",
                            "[] x", "\xff", "[", R"([{"channel":"a","description":"b","channel":"c"}])"}) {
        EXPECT_FALSE(import_glossary(mine, dir.write("bad.json", bad))) << bad;
        EXPECT_EQ(mine, before) << bad;
    }
    EXPECT_FALSE(import_glossary(mine, dir.file("missing.json")));
    EXPECT_EQ(mine, before);
}

TEST(GlossaryFile, FailedExportGivesTheSystemsError) {
    test::TempDir dir;
    // A directory that holds a file stands where the export goes: the rename cannot replace it.
    const auto target = dir.file("x.json");
    std::filesystem::create_directory(target);
    dir.write("x.json/inside", "kept");
    const Status st = export_glossary({{"a", "b"}}, target);
    ASSERT_FALSE(st.ok());
    EXPECT_FALSE(st.error().empty());
    EXPECT_EQ(*read_file_text(target / "inside"), "kept");
    EXPECT_FALSE(export_glossary({{"a", "b"}}, dir.file("no/such/dir/g.json")).ok());
}

}  // namespace
}  // namespace lum
