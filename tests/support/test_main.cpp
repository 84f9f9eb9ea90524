// Every test process gets a fresh profile directory, so no test ever writes into a real one.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

int main(int argc, char** argv) {
    std::string tmpl = (std::filesystem::temp_directory_path() / "lumorant-test-home-XXXXXX").string();
    char* dir = ::mkdtemp(tmpl.data());
    if (dir == nullptr) return 2;
    ::setenv("HOME", dir, 1);
    ::setenv("USERPROFILE", dir, 1);
    // Maps drawn by tests ask a closed loopback port for their tiles, never a public server.
    ::setenv("LUMORANT_STREET_TILES", "http://127.0.0.1:9", 1);
    ::setenv("LUMORANT_SATELLITE_TILES", "http://127.0.0.1:9", 1);
    // So do the GNSS catalogues and archives and the 3D scene's jobs (ground, terrain, buildings).
    for (const char* name : {"LUMORANT_GNSS_EPN", "LUMORANT_GNSS_ARCGIS", "LUMORANT_GNSS_NTRIP", "LUMORANT_GNSS_NGS",
                             "LUMORANT_GNSS_EUREF", "LUMORANT_GNSS_CORS", "LUMORANT_MAPTILER_URL",
                             "LUMORANT_WORLD_IMAGERY_URL", "LUMORANT_OSM_TILES_URL", "LUMORANT_OVERPASS_URL",
                             "LUMORANT_OPEN_METEO_URL", "LUMORANT_OPENTOPODATA_URL"})
        ::setenv(name, "http://127.0.0.1:9", 1);
    ::testing::InitGoogleTest(&argc, argv);
    int rc = RUN_ALL_TESTS();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    return rc;
}
