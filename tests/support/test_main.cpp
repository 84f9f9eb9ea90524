// Every test gets a fresh profile directory, so no test ever writes into a real one, and no test
// sees what an earlier one in the same process left: the profile, the working directory, the
// environment and the process-wide language and theme are put back, and the tiles the run keeps
// dropped, before each test. What a test left in the temporary directory through the program's
// own private folders (the user guide's) is removed when it ends, whichever test it was.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <system_error>

#include "base/text.h"
#include "map/tile_cache.h"
#include "platform/http_client.h"
#include "shell/user_guide.h"
#include "shell/theme.h"

extern char** environ;

namespace {

using Environment = std::map<std::string, std::string>;

Environment current_environment() {
    Environment env;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        const std::size_t eq = entry.find('=');
        if (eq != std::string::npos) env[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    return env;
}

std::string make_profile_dir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "lumorant-test-home-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) return {};
    return tmpl;
}

void use_profile(const std::string& dir) {
    ::setenv("HOME", dir.c_str(), 1);
    ::setenv("USERPROFILE", dir.c_str(), 1);
}

class FreshProfilePerTest : public ::testing::EmptyTestEventListener {
public:
    // A death test's child runs its one test in the profile its parent made for it, which the
    // parent removes: it makes none of its own, which nothing would remove after its death.
    explicit FreshProfilePerTest(bool death_test_child) : death_test_child_(death_test_child) {
        env_ = current_environment();
        cwd_ = std::filesystem::current_path();
        lang_ = lum::current_lang();
        theme_ = lum::ui_theme_index();
    }

    void OnTestStart(const ::testing::TestInfo&) override {
        restore();
        if (death_test_child_) return;
        test_profile_ = make_profile_dir();
        if (test_profile_.empty()) {
            ADD_FAILURE() << "no fresh profile directory for this test";
            return;
        }
        use_profile(test_profile_);
    }

    void OnTestEnd(const ::testing::TestInfo&) override {
        restore();
        // The program removes them at exit; a test program runs many starts in one process.
        lum::remove_user_guide_dirs();
        std::error_code ec;
        if (!test_profile_.empty()) std::filesystem::remove_all(test_profile_, ec);
        test_profile_.clear();
    }

private:
    // Back to the state the process started its tests in; suite set-ups see the process profile.
    void restore() {
        std::error_code ec;
        std::filesystem::current_path(cwd_, ec);
        const Environment now = current_environment();
        for (const auto& [name, value] : now)
            if (!env_.contains(name)) ::unsetenv(name.c_str());
        for (const auto& [name, value] : env_) {
            const auto it = now.find(name);
            if (it == now.end() || it->second != value) ::setenv(name.c_str(), value.c_str(), 1);
        }
        lum::set_current_lang(lang_);
        lum::set_ui_theme_index(theme_);
        // A loopback port an earlier test served tiles on may come again with other answers.
        lum::shared_tile_cache()->clear();
    }

    bool death_test_child_;
    std::string test_profile_;
    Environment env_;
    std::filesystem::path cwd_;
    lum::Lang lang_;
    std::uint8_t theme_;
};

// --all_skipped_exit_code=N: the code to end with when no case ran but skipped ones (ctest runs
// a suite to a process and takes that code as the suite's skip).
int all_skipped_exit_code(int argc, char** argv) {
    constexpr std::string_view flag = "--all_skipped_exit_code=";
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg.starts_with(flag)) return std::atoi(arg.substr(flag.size()).data());
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    const int skipped_code = all_skipped_exit_code(argc, argv);
    const bool death_test_child = !GTEST_FLAG_GET(internal_run_death_test).empty();
    const std::string dir = death_test_child ? std::string() : make_profile_dir();
    if (!death_test_child && dir.empty()) return 2;
    if (!death_test_child) use_profile(dir);
    // No test shows a window to whoever runs them: the dialogs' helper and GL contexts find no
    // display, but in the virtual display a test script starts for them (virtual_display.sh).
    if (std::getenv("LUMORANT_TEST_OWN_DISPLAY") == nullptr) {
        ::unsetenv("DISPLAY");
        ::unsetenv("WAYLAND_DISPLAY");
    }
    // Maps drawn by tests ask a closed loopback port for their tiles, never a public server.
    ::setenv("LUMORANT_STREET_TILES", "http://127.0.0.1:9", 1);
    ::setenv("LUMORANT_SATELLITE_TILES", "http://127.0.0.1:9", 1);
    // So do the GNSS catalogues and archives and the 3D scene's jobs (ground, terrain, buildings).
    for (const char* name : {"LUMORANT_GNSS_EPN", "LUMORANT_GNSS_ARCGIS", "LUMORANT_GNSS_NTRIP", "LUMORANT_GNSS_NGS",
                             "LUMORANT_GNSS_EUREF", "LUMORANT_GNSS_CORS", "LUMORANT_MAPTILER_URL",
                             "LUMORANT_WORLD_IMAGERY_URL", "LUMORANT_OSM_TILES_URL", "LUMORANT_OVERPASS_URL",
                             "LUMORANT_OPEN_METEO_URL", "LUMORANT_OPENTOPODATA_URL"})
        ::setenv(name, "http://127.0.0.1:9", 1);
    ::testing::UnitTest::GetInstance()->listeners().Append(new FreshProfilePerTest(death_test_child));
    int rc = RUN_ALL_TESTS();
    const ::testing::UnitTest& unit = *::testing::UnitTest::GetInstance();
    if (rc == 0 && skipped_code != 0 && unit.successful_test_count() == 0 && unit.skipped_test_count() > 0)
        rc = skipped_code;
    // Jobs of the last tests may still be starting a request on their workers.
    lum::platform::close_http_client();
    std::error_code ec;
    if (!dir.empty()) std::filesystem::remove_all(dir, ec);
    return rc;
}
