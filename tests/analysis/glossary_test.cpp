/*
 * Checks the channel descriptions a user keeps: listing names, editing one, and passing the whole
 * set through a JSON file. A Glossary is a map from channel name to description that
 * set_glossary_description and import_glossary change in place. An import either merges into it or
 * leaves it as it was, and both paths hold to the same limits on size and text length. Files are
 * written to a temporary directory, and English is set wherever a message is compared.
 */
#include "analysis/glossary.h"

#include <gtest/gtest.h>

#include "base/files.h"
#include "persistence/settings_bounds.h"
#include "persistence/settings_files.h"
#include "support/lang_guard.h"
#include "support/temp_dir.h"

#include <sys/stat.h>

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
    // Byte order puts capitals before small letters and "É", which is not ASCII, last. "speed"
    // occurs twice in the recording but is listed once, while "Speed" is another name. The search
    // is trimmed and ignores case, for accented letters too.
    const std::vector<Case> cases = {
        {"", {"Latitude_raw", "Speed", "brake", "gps_lat", "gps_lng", "speed", "ÉTAT"}},
        {"  LAT ", {"Latitude_raw", "gps_lat"}},
        {"état", {"ÉTAT"}},
        {"zzz", {}},
    };
    for (const Case& c : cases) EXPECT_EQ(glossary_names(&ds, g, c.search), c.want) << c.search;
    // Without a recording the names come from the glossary alone.
    EXPECT_EQ(glossary_names(nullptr, g, ""), (std::vector<std::string>{"brake", "gps_lat", "ÉTAT"}));
}

TEST(GlossaryEdit, BlankRemovesAndTextIsKeptAsTyped) {
    Glossary g = {{"speed", "old"}};
    set_glossary_description(g, "speed", "  wheel speed  ");
    EXPECT_EQ(g.at("speed"), "  wheel speed  ");
    set_glossary_description(g, "speed", "   ");
    EXPECT_FALSE(g.count("speed"));
    // A blank text for a name that has no entry must not create one.
    set_glossary_description(g, "rpm", "");
    EXPECT_TRUE(g.empty());
}

TEST(GlossaryFile, ExportBytesAndImportRules) {
    test::LangGuard en(Lang::En);
    test::TempDir dir;
    const auto path = dir.file("glossaire.json");
    ASSERT_TRUE(export_glossary({}, path).ok());
    EXPECT_EQ(*read_file_text(path), "[]");

    const Glossary g = {{"speed", "Wheel \"speed\""}, {"Rpm", "Engine"}};
    ASSERT_TRUE(export_glossary(g, path).ok());
    // The bytes are fixed: names in byte order, so "Rpm" comes before "speed", and no line break
    // after the closing bracket.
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
    const GlossaryImport done = import_glossary(mine, in);
    ASSERT_TRUE(done.imported);
    EXPECT_FALSE(done.message.has_value());
    // The import merges: "speed" is replaced and "brake", absent from the file, stays. "new" comes
    // first with a blank description and then with a text, and the text stands.
    EXPECT_EQ(mine, (Glossary{{"speed", "theirs"}, {"brake", "kept"}, {"new", "later"}}));

    const Glossary before = mine;
    // The first text has a valid entry before the one without a description, so it shows that
    // nothing is applied until the whole file is accepted. The others are an object instead of an
    // array, text after the array, a byte that is not UTF-8, an array cut off, and a key given
    // twice.
    for (const char* bad : {R"([{"channel":"speed","description":"x"},{"channel":"b"}])", R"({"channel":"a"})",
                            "[] x", "\xff", "[", R"([{"channel":"a","description":"b","channel":"c"}])"}) {
        const GlossaryImport rejected = import_glossary(mine, dir.write("bad.json", bad));
        EXPECT_FALSE(rejected.imported) << bad;
        EXPECT_TRUE(rejected.message.value_or("").starts_with("Glossary not imported: ")) << bad;
        // Longer than the prefix, so a reason must follow it.
        EXPECT_GT(rejected.message.value_or("").size(), std::string("Glossary not imported: ").size()) << bad;
        EXPECT_EQ(mine, before) << bad;
    }
    EXPECT_FALSE(import_glossary(mine, dir.file("missing.json")).imported);
    EXPECT_EQ(mine, before);
}

// A picked file that is not a regular file (a FIFO would block the import for ever, a device
// feed it without end) is not read and stays where it is, with a message; a file beyond the
// bounds is imported held to them, and the message says what went.
TEST(GlossaryFile, ImportOfWhatIsNotARegularFileOrOverTheBounds) {
    test::LangGuard en(Lang::En);
    test::TempDir dir;
    ASSERT_EQ(::mkfifo(dir.file("pipe.json").c_str(), 0600), 0);
    std::filesystem::create_symlink("/dev/zero", dir.file("zero.json"));
    const Glossary before = {{"speed", "mine"}};
    for (const char* name : {"pipe.json", "zero.json"}) {
        Glossary g = before;
        const GlossaryImport done = import_glossary(g, dir.file(name));
        EXPECT_FALSE(done.imported) << name;
        EXPECT_EQ(done.message.value_or(""), "Glossary not imported: not a regular file") << name;
        EXPECT_EQ(g, before);
        // symlink_status looks at the link itself; following it would test /dev/zero, which exists
        // whether or not the link was removed.
        EXPECT_TRUE(std::filesystem::exists(std::filesystem::symlink_status(dir.file(name)))) << name;
    }

    std::vector<GlossaryEntry> entries;
    // The file has 10005 entries, of which 10004 are new names once c1 is renamed to "speed". The
    // glossary already holds "speed" and "z", leaving 9998 places, so 6 are left out.
    for (std::size_t i = 0; i < kMaxGlossaryEntries + 5; ++i) entries.push_back({"c" + std::to_string(i), "d"});
    entries[0].description = std::string(kMaxSettingsTextBytes + 1, 'x');
    entries[1].channel = "speed";  // replaces: an old name always takes its new description
    const auto big = dir.write("big.json", glossary_to_pretty_json(entries));
    Glossary g = before;
    g["z"] = "kept";
    const GlossaryImport done = import_glossary(g, big);
    EXPECT_TRUE(done.imported);
    EXPECT_EQ(done.message.value_or(""),
              "Glossary reduced: 6 entry(ies) beyond 10000 left out, 1 name(s) or description(s) too long cut short.");
    EXPECT_EQ(g.size(), kMaxGlossaryEntries);
    EXPECT_EQ(g.at("speed"), "d");
    EXPECT_EQ(g.at("z"), "kept");
    EXPECT_EQ(g.at("c0").size(), kMaxSettingsTextBytes);

    // Typing goes no further: a new name is not taken once the glossary is full.
    set_glossary_description(g, "c1", "fresh");
    // "c1" is free as a name, since its entry was renamed above; only the full glossary keeps it
    // out. "speed" is already there, so it can still be edited, with its text cut to the limit.
    EXPECT_EQ(g.count("c1"), 0u);
    set_glossary_description(g, "speed", std::string(kMaxSettingsTextBytes + 9, 'y'));
    EXPECT_EQ(g.at("speed").size(), kMaxSettingsTextBytes);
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
    // Missing parent directories are not created; the export fails instead.
    EXPECT_FALSE(export_glossary({{"a", "b"}}, dir.file("no/such/dir/g.json")).ok());
}

}  // namespace
}  // namespace lum
