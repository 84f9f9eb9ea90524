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
    ::testing::InitGoogleTest(&argc, argv);
    int rc = RUN_ALL_TESTS();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    return rc;
}
