/*
 * Checks the help pages and the fusion notes, first as text and then as files on disk. The first
 * write under a parent directory makes a private folder there, and later writes reuse it for
 * either language and either kind of page until remove_user_guide_dirs deletes it. The write
 * functions take the parent as an argument, so each test that writes does so inside its own
 * temporary directory.
 */
#include "shell/user_guide.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "base/files.h"
#include "support/temp_dir.h"

namespace lum {
namespace {

TEST(UserGuide, FileAddressHasThreeSlashesAndNoEscaping) {
    struct Case {
        std::string path, url;
    };
    // A path that starts with a slash brings the third one itself. A drive path has none, so one
    // is added, and its backslashes are turned round. Spaces and accents pass through as they are.
    const Case cases[] = {
        {"/tmp/lumorant-guide-ab12/Lumorant_help_en.html", "file:///tmp/lumorant-guide-ab12/Lumorant_help_en.html"},
        {"C:\\Temp\\x.html", "file:///C:/Temp/x.html"},
        {"/tmp/mes données/aide.html", "file:///tmp/mes données/aide.html"},
    };
    for (const Case& c : cases) EXPECT_EQ(file_url(c.path), c.url);
}

TEST(UserGuide, WrittenIntoAPrivateDirectoryAndOverwrittenOnTheNextRequest) {
    test::TempDir parent;
    Result<std::filesystem::path> en = write_user_guide_in(parent.path(), Lang::En);
    // Stops the test here on failure, because the lines below dereference the result.
    ASSERT_TRUE(en.ok()) << en.error();
    EXPECT_EQ(en->filename(), "Lumorant_help_en.html");
    struct stat st {};
    // lstat does not follow a symbolic link, so the directory check holds only when the entry
    // itself is a directory and not a link to one.
    ASSERT_EQ(::lstat(en->parent_path().c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    // The mask drops the file type bits that st_mode also holds; with them the comparison with
    // 0700 would fail.
    EXPECT_EQ(st.st_mode & 0777, 0700u);  // nobody else can put a link there
    EXPECT_EQ(read_file_text(*en).value(), guide_page(Lang::En));

    // Tampering with the file does not survive the next request, which uses the same file.
    ASSERT_TRUE(write_file_atomic(*en, std::string_view("stale")).ok());
    Result<std::filesystem::path> again = write_user_guide_in(parent.path(), Lang::En);
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(*again, *en);
    EXPECT_EQ(read_file_text(*en).value(), guide_page(Lang::En));

    Result<std::filesystem::path> fr = write_user_guide_in(parent.path(), Lang::Fr);
    ASSERT_TRUE(fr.ok());
    EXPECT_EQ(fr->filename(), "Lumorant_aide_fr.html");
    // Both languages share the folder but have their own file names, so asking for one page does
    // not overwrite the other.
    EXPECT_EQ(fr->parent_path(), en->parent_path());
}

TEST(UserGuide, OneDirectoryPerRunRemovedAtExit) {
    test::TempDir parent;
    Result<std::filesystem::path> first = write_user_guide_in(parent.path(), Lang::En);
    ASSERT_TRUE(first.ok()) << first.error();
    for (int click = 0; click < 3; ++click) {
        Result<std::filesystem::path> again = write_user_guide_in(parent.path(), Lang::En);
        ASSERT_TRUE(again.ok());
        EXPECT_EQ(*again, *first);
    }
    // The iterator does not descend into subdirectories, so the guide folder counts as one entry
    // however many pages it holds.
    auto entries = [&] {
        std::size_t n = 0;
        for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(parent.path())) ++n;
        return n;
    };
    EXPECT_EQ(entries(), 1u) << "one folder for every click of the run";

    remove_user_guide_dirs();
    EXPECT_EQ(entries(), 0u) << "nothing left at exit";
    // A request after the removal has to make a folder again instead of returning a path inside
    // the deleted one.
    Result<std::filesystem::path> later = write_user_guide_in(parent.path(), Lang::Fr);
    ASSERT_TRUE(later.ok()) << later.error();
    EXPECT_TRUE(std::filesystem::exists(*later));
    // Removal works more than once in a run: this call is for the folder made by the request just
    // above.
    remove_user_guide_dirs();
}

TEST(UserGuide, PagesAreCompleteDocumentsInTheirLanguage) {
    struct Case {
        Lang lang;
        std::string attribute, subtitle;
        std::vector<std::string> anchors;
    };
    // Section ids are translated along with the text, so a link into one page may not work in the
    // other. Only intro, formats, instruments, calibration and fusion are the same in both lists.
    const Case cases[] = {
        {Lang::En, "<html lang=\"en\">", "User guide",
         {"intro", "open", "formats", "ui", "channels", "curves", "cursor", "map", "instruments", "laps", "compare",
          "calibration", "fusion", "layout", "touch", "shortcuts"}},
        {Lang::Fr, "<html lang=\"fr\">", "Guide d'utilisation",
         {"intro", "ouvrir", "formats", "interface", "canaux", "courbes", "curseur", "carte", "instruments", "tours",
          "comparaison", "calibration", "fusion", "disposition", "tactile", "raccourcis"}},
    };
    for (const Case& c : cases) {
        std::string page(guide_page(c.lang));
        EXPECT_NE(page.find(c.attribute), std::string::npos);
        EXPECT_NE(page.find("<title>Lumorant — " + c.subtitle + "</title>"), std::string::npos);
        for (const std::string& a : c.anchors) {
            // Each section needs its target and a link to it, so a dead link fails as much as a
            // section that nothing leads to.
            EXPECT_NE(page.find("id=\"" + a + "\""), std::string::npos) << a;
            EXPECT_NE(page.find("href=\"#" + a + "\""), std::string::npos) << a;
        }
        // Self-contained: nothing is fetched.
        EXPECT_EQ(page.find("<script"), std::string::npos);
        EXPECT_EQ(page.find("<img"), std::string::npos);
        // The bare letters cover both http and https addresses, and they also keep the word out of
        // the visible text.
        EXPECT_EQ(page.find("http"), std::string::npos);
    }
}

// The notes the fusion panel points to: every mode under its panel label, the inputs' units and
// axes, and every output channel, in each language.
TEST(FusionNotes, EachLanguageDescribesEveryModeInputAndOutput) {
    // These texts must appear unchanged in both languages. The backquotes are part of the match:
    // without the closing one, fused_yaw would already be found inside fused_yaw_rate. The minus
    // before 9.81 is the typographic sign, so a hyphen in the page would not match.
    const std::vector<std::string> shared = {
        "m/s²", "µT", "rad/s", "km/h", "`gps_valid`", "`acc_x`", "`gyr_x`", "`mag_x`", "`gps_lat`", "`gps_lng`",
        "`gps_alt`", "`gps_speed_kmh`", "`gps_course`", "FRD", "NED", "−9.81", "0.017453292519943295",
        "0.2777777777777778", "`fused_lat`", "`fused_lon`", "`fused_alt`", "`fused_vn`", "`fused_ve`", "`fused_vd`",
        "`fused_roll`", "`fused_pitch`", "`fused_yaw`", "`fused_beta`", "`fused_yaw_rate`", "`fused_a_long`",
        "`fused_a_lat`", "`fused_speed`"};
    struct Case {
        Lang lang;
        std::vector<std::string> texts;
    };
    const Case cases[] = {
        {Lang::En,
         {"# Lumorant — fusion modes", "Orientation (IMU + GPS heading)", "Orientation + magnetometer",
          "GNSS/INS navigation", "Mono-antenna (RTS, sideslip β)", "specific force", "forward / right / down",
          "degrees per second", "degrees", "metres"}},
        {Lang::Fr,
         {"# Lumorant — modes de fusion", "Orientation (IMU + cap GPS)", "Orientation + magnétomètre",
          "Navigation GNSS/INS", "Mono-antenne (RTS, dérapage β)", "force spécifique", "avant / droite / bas",
          "degrés par seconde", "degrés", "mètres"}},
    };
    EXPECT_EQ(fusion_notes_file_name(), "fusions.md");
    for (const Case& c : cases) {
        const std::string page(fusion_notes_page(c.lang));
        // Pointers let one loop walk both lists; a braced list of the vectors themselves would
        // copy them.
        for (const std::vector<std::string>* list : {&shared, &c.texts})
            for (const std::string& t : *list) EXPECT_NE(page.find(t), std::string::npos) << t;
        EXPECT_EQ(page.find("http"), std::string::npos);  // nothing to fetch
    }
    // A single page holding the texts of both languages would pass the loop above, so the two must
    // also differ.
    EXPECT_NE(fusion_notes_page(Lang::En), fusion_notes_page(Lang::Fr));

    // Written beside the guide, under the one name the panel gives, in the language asked for.
    test::TempDir parent;
    Result<std::filesystem::path> guide = write_user_guide_in(parent.path(), Lang::Fr);
    Result<std::filesystem::path> notes = write_fusion_notes_in(parent.path(), Lang::Fr);
    ASSERT_TRUE(guide.ok() && notes.ok());
    EXPECT_EQ(notes->parent_path(), guide->parent_path());
    EXPECT_EQ(notes->filename(), "fusions.md");
    EXPECT_EQ(read_file_text(*notes).value(), fusion_notes_page(Lang::Fr));
    // The notes have one file name for both languages, so this write replaces the French text,
    // whereas the guide keeps a file for each language.
    notes = write_fusion_notes_in(parent.path(), Lang::En);
    ASSERT_TRUE(notes.ok());
    EXPECT_EQ(read_file_text(*notes).value(), fusion_notes_page(Lang::En));
    remove_user_guide_dirs();
}

TEST(UserGuide, FailureMessage) {
    set_current_lang(Lang::En);
    // Only the words around the reason are translated. The reason itself is passed through as
    // given, which is why the French message below ends in English.
    EXPECT_EQ(guide_error_message("Permission denied"), "Cannot open the help: Permission denied");
    set_current_lang(Lang::Fr);
    EXPECT_EQ(guide_error_message("Permission denied"), "Impossible d'ouvrir l'aide : Permission denied");
}

}  // namespace
}  // namespace lum
