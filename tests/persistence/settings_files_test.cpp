// Settings files of the profile: where they live, start-up fallbacks, atomic replacement.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include <sys/stat.h>

#include "base/files.h"
#include "persistence/settings_files.h"
#include "support/temp_dir.h"

namespace lum {
namespace {

// Sets or removes USERPROFILE and HOME for one case and puts both back afterwards.
class ProfileEnv {
public:
    // The old values are read in the initialiser list, before the body changes either variable;
    // reading them later would save the case's own values. An absent optional means the variable
    // is removed for the case, not left as it was.
    ProfileEnv(std::optional<std::string> userprofile, std::optional<std::string> home)
        : saved_profile_(get("USERPROFILE")), saved_home_(get("HOME")) {
        put("USERPROFILE", userprofile);
        put("HOME", home);
    }
    // Guards that overlap must end in reverse order, as locals of one scope do: the inner one puts
    // back what the outer one had set, and the outer one then puts back the original environment.
    ~ProfileEnv() {
        put("USERPROFILE", saved_profile_);
        put("HOME", saved_home_);
    }
    // A copy would hold the same saved values and write them back at its own end, perhaps while
    // the case still runs.
    ProfileEnv(const ProfileEnv&) = delete;
    ProfileEnv& operator=(const ProfileEnv&) = delete;

private:
    // The text is copied because the pointer getenv returns may stop being valid once the variable
    // is changed. Unset gives nullopt and set-but-empty gives "", two states the path rule tells
    // apart.
    static std::optional<std::string> get(const char* name) {
        const char* v = std::getenv(name);
        return v ? std::optional<std::string>(v) : std::nullopt;
    }
    // An empty string is set as an empty variable and only nullopt removes it. The 1 makes setenv
    // overwrite a value that is already there.
    static void put(const char* name, const std::optional<std::string>& v) {
        if (v) {
            ::setenv(name, v->c_str(), 1);
        } else {
            ::unsetenv(name);
        }
    }
    std::optional<std::string> saved_profile_;
    std::optional<std::string> saved_home_;
};

TEST(SettingsPaths, ProfileVariableRule) {
    struct Case {
        std::optional<std::string> userprofile;
        std::optional<std::string> home;
        std::string prefs;
        std::string layout;
    };
    // USERPROFILE decides when it is set, then HOME, and with neither the names lose their leading
    // dot and suffix: corvex_prefs.json. A trailing slash is not doubled, so /u/prof and /u/prof/
    // give the same path, and spaces are kept, so " /odd " gives " /odd
    // /.corvex_viewer_prefs.json".
    const Case cases[] = {
        {"/u/prof", "/home/me", "/u/prof/.corvex_viewer_prefs.json", "/u/prof/.corvex_viewer_layout.json"},
        {"/u/prof/", "/home/me", "/u/prof/.corvex_viewer_prefs.json", "/u/prof/.corvex_viewer_layout.json"},
        {" /odd ", std::nullopt, " /odd /.corvex_viewer_prefs.json", " /odd /.corvex_viewer_layout.json"},
        {std::nullopt, "/home/me", "/home/me/.corvex_viewer_prefs.json", "/home/me/.corvex_viewer_layout.json"},
        // An empty variable still counts: the hidden name in the working directory, HOME unread.
        {"", "/home/me", ".corvex_viewer_prefs.json", ".corvex_viewer_layout.json"},
        {std::nullopt, "", ".corvex_viewer_prefs.json", ".corvex_viewer_layout.json"},
        {std::nullopt, std::nullopt, "corvex_prefs.json", "corvex_layout.json"},
    };
    const auto before_profile = std::getenv("USERPROFILE") ? std::string(std::getenv("USERPROFILE")) : "";
    for (const Case& c : cases) {
        // Built inside the loop, so each case's variables are put back before the next case sets
        // its own.
        ProfileEnv env(c.userprofile, c.home);
        EXPECT_EQ(prefs_path().string(), c.prefs);
        EXPECT_EQ(layout_path().string(), c.layout);
    }
    ASSERT_NE(std::getenv("USERPROFILE"), nullptr);
    EXPECT_EQ(std::string(std::getenv("USERPROFILE")), before_profile);
}

// Contents that stand for a FIFO and for a link to /dev/zero.
const std::string kFifo = "<fifo>", kZero = "<zero>";

// The two marker strings are compared before anything is written, so they never end up as file
// contents. A failed mkfifo leaves only this helper: the failure is recorded, but the calling test
// goes on.
void place(const test::TempDir& dir, const char* name, const std::string& content) {
    if (content == kFifo) ASSERT_EQ(::mkfifo(dir.file(name).c_str(), 0600), 0);
    else if (content == kZero) std::filesystem::create_symlink("/dev/zero", dir.file(name));
    else dir.write(name, content);
}

// The choice is made between whole files, not field by field. Accepted prefs decide alone, and
// what they leave out takes the defaults Fr and Dark: {"lang":"En"} gives En with Dark although
// the layout says Light. Only absent or rejected prefs let the layout speak.
TEST(SettingsFiles, StartupSettingsFallBackFromPrefsToLayout) {
    struct Case {
        const char* name;
        std::optional<std::string> prefs;
        std::optional<std::string> layout;
        Lang lang;
        Theme theme;
    };
    // Both values differ from the defaults, so a result of En and Light can be told from one where
    // nothing was read.
    const std::string english_light = R"({"lang":"En","theme":"Light"})";
    const Case cases[] = {
        {"empty prefs win over the layout", "{}", english_light, Lang::Fr, Theme::Dark},
        {"prefs with only lang", R"({"lang":"En"})", english_light, Lang::En, Theme::Dark},
        {"rejected prefs", R"({"lang":"EN"})", english_light, Lang::En, Theme::Light},
        {"prefs not UTF-8", "{\"lang\":\"\xFF\"}", english_light, Lang::En, Theme::Light},
        {"no prefs", std::nullopt, english_light, Lang::En, Theme::Light},
        {"layout without lang and theme", std::nullopt, "{}", Lang::Fr, Theme::Dark},
        {"both rejected", "[", "{\"lang\":1}", Lang::Fr, Theme::Dark},
        {"neither file", std::nullopt, std::nullopt, Lang::Fr, Theme::Dark},
        {"prefs in pretty form", "{\n  \"theme\": \"Lab\",\n  \"lang\": \"En\"\n}", std::nullopt, Lang::En,
         Theme::Lab},
        // Files that are not regular files count as absent and are never read: no blocking, no
        // endless read.
        {"prefs a FIFO", kFifo, english_light, Lang::En, Theme::Light},
        {"prefs a link to a device", kZero, english_light, Lang::En, Theme::Light},
        {"both FIFOs", kFifo, kFifo, Lang::Fr, Theme::Dark},
        {"layout a link to a device", std::nullopt, kZero, Lang::Fr, Theme::Dark},
    };
    for (const Case& c : cases) {
        test::TempDir dir;
        // The profile is the fresh folder and HOME is unset, so the settings of whoever runs the
        // tests are neither read nor touched.
        ProfileEnv env(dir.path().string(), std::nullopt);
        // A nullopt creates no file at all, which is a different case from "{}", a file that is
        // accepted and empty.
        if (c.prefs) place(dir, ".corvex_viewer_prefs.json", *c.prefs);
        if (c.layout) place(dir, ".corvex_viewer_layout.json", *c.layout);
        // The pair holds the language first, while a Prefs is filled with the theme first.
        const auto [lang, theme] = load_startup_settings();
        EXPECT_EQ(lang, c.lang) << c.name;
        EXPECT_EQ(theme, c.theme) << c.name;
    }
}

// The channel panel's width: kept when it is a number within the bounds; any other value, or
// none, leaves the first width and the rest of the file still holds.
TEST(SettingsFiles, ChannelPanelWidthIsReadWhenInBoundsAndOtherwiseDefaults) {
    struct Case {
        const char* name;
        std::string text;
        std::optional<float> width;
    };
    // Theme Lab and language En are not the defaults, so a file thrown out whole because of its
    // width would show in the other two checks. The array form goes by position: theme, language,
    // width. The accepted widths, such as 312.5, are exact in a float and can be compared with
    // equality.
    const Case cases[] = {
        {"written by an older version", R"({"theme":"Lab","lang":"En"})", std::nullopt},
        {"in bounds", R"({"theme":"Lab","lang":"En","channel_panel_width":312.5})", 312.5f},
        {"the narrowest", R"({"theme":"Lab","lang":"En","channel_panel_width":96})", 96.0f},
        {"too narrow", R"({"theme":"Lab","lang":"En","channel_panel_width":20})", std::nullopt},
        {"negative", R"({"theme":"Lab","lang":"En","channel_panel_width":-300})", std::nullopt},
        {"too wide", R"({"theme":"Lab","lang":"En","channel_panel_width":1e30})", std::nullopt},
        {"a string", R"({"theme":"Lab","lang":"En","channel_panel_width":"wide"})", std::nullopt},
        {"null", R"({"theme":"Lab","lang":"En","channel_panel_width":null})", std::nullopt},
        {"an object", R"({"theme":"Lab","lang":"En","channel_panel_width":{"w":300}})", std::nullopt},
        {"array form", R"(["Lab","En",250])", 250.0f},
    };
    for (const Case& c : cases) {
        test::TempDir dir;
        ProfileEnv env(dir.path().string(), std::nullopt);
        dir.write(".corvex_viewer_prefs.json", c.text);
        const Prefs p = load_startup_prefs();
        EXPECT_EQ(p.channel_panel_width, c.width) << c.name;
        EXPECT_EQ(p.theme, Theme::Lab) << c.name;
        EXPECT_EQ(p.lang, Lang::En) << c.name;
    }
    // Written only when set, and read back.
    const Prefs with{Theme::Light, Lang::Fr, 275.0f};
    // The optional is dereferenced straight away: the program's own output has to be accepted by
    // its own parser.
    EXPECT_EQ(*parse_prefs(prefs_to_pretty_json(with)), with);
    EXPECT_EQ(prefs_to_pretty_json(Prefs{Theme::Light, Lang::Fr}).find("channel_panel_width"), std::string::npos);
}

TEST(SettingsFiles, SavePrefsReplacesTheFileWithThePrettyDocument) {
    test::TempDir dir;
    // Here the folder is reached through HOME, with USERPROFILE unset.
    ProfileEnv env(std::nullopt, dir.path().string());
    dir.write(".corvex_viewer_prefs.json", "old content that is much longer than the new document ...........");
    save_prefs(Prefs{Theme::Oscilloscope, Lang::En});
    auto text = read_file_text(dir.file(".corvex_viewer_prefs.json"));
    ASSERT_TRUE(text.ok());
    // The old content is longer than the new document, so writing over it without cutting the file
    // would leave a tail that this exact comparison catches.
    EXPECT_EQ(*text, "{\n  \"theme\": \"Oscilloscope\",\n  \"lang\": \"En\"\n}");
    EXPECT_EQ(load_startup_settings(), (std::pair<Lang, Theme>{Lang::En, Theme::Oscilloscope}));
    // Nothing but the document is left in the folder.
    std::size_t files = 0;
    // A temporary file left behind by the replacement would make the count 2.
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.path())) ++files;
    EXPECT_EQ(files, 1u);

    // No folder is created, and the failure is silent.
    ProfileEnv missing(std::nullopt, (dir.path() / "gone").string());
    // The folder named by HOME does not exist at this point, so the save has nowhere to write and
    // must simply return.
    save_prefs(Prefs{});
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "gone"));
}

TEST(SettingsFiles, LayoutFilesLoadSaveAndFailures) {
    test::TempDir dir;
    // Two tabs, the first one left without a name, make index 1 a valid active tab that is not the
    // first. The other fields are filled so that the round trip has more than defaults to carry.
    LayoutConfig doc;
    doc.tabs.resize(2);
    doc.tabs[1].name = "Chassis";
    doc.active_tab = 1;
    doc.mode = LayoutMode::Tiles;
    doc.glossary.push_back({"rpm", "Engine speed"});

    const auto path = dir.file("saved.json");
    ASSERT_TRUE(save_layout_file(doc, path).ok());
    auto text = read_file_text(path);
    ASSERT_TRUE(text.ok());
    // With a start position of 0, rfind can only match at the beginning, so it returns 0 for a
    // text with this prefix and npos otherwise.
    EXPECT_EQ(text->rfind("{\n  \"tabs\": [\n    {\n      \"name\": \"\",", 0), 0u) << *text;
    EXPECT_NE(text->back(), '\n');
    auto back = load_layout_file(path);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, doc);

    // Missing, not UTF-8, or rejected: no document, nothing reported.
    EXPECT_FALSE(load_layout_file(dir.file("missing.json")).has_value());
    // The byte C3 opens a two-byte UTF-8 sequence, and 28, an opening parenthesis, cannot continue
    // it.
    EXPECT_FALSE(load_layout_file(dir.write("bad_utf8.json", "{\"maptiler_key\":\"\xC3\x28\"}")).has_value());
    EXPECT_FALSE(load_layout_file(dir.write("rejected.json", R"({"tabs":[{"windows":[{}]}]})")).has_value());
    // A folder given as the file is one more case of no document.
    EXPECT_FALSE(load_layout_file(dir.path()).has_value());

    // A write that cannot happen returns the error and leaves what was there.
    std::filesystem::create_directory(dir.file("a_folder"));
    // With a file inside, the folder cannot be removed as an empty one to make room for the
    // document.
    dir.write("a_folder/keep.txt", "x");
    EXPECT_FALSE(save_layout_file(doc, dir.file("a_folder")).ok());
    EXPECT_TRUE(std::filesystem::is_directory(dir.file("a_folder")));
    EXPECT_FALSE(save_layout_file(doc, dir.file("no_such_dir/saved.json")).ok());
    // The failed saves went to other paths, and the document saved first must still hold the same
    // bytes.
    auto still = read_file_text(path);
    ASSERT_TRUE(still.ok());
    EXPECT_EQ(*still, *text);
}

// A document with nothing but the key is accepted. The file with bad bytes above uses the same
// key, so it is refused for its bytes and not for the field.
TEST(SettingsFiles, KeyInALayoutFileIsStillRead) {
    test::TempDir dir;
    auto doc = load_layout_file(dir.write("keyed.json", R"({"maptiler_key":"abc123"})"));
    ASSERT_TRUE(doc.has_value());
    EXPECT_EQ(doc->maptiler_key, "abc123");
}

}  // namespace
}  // namespace lum
