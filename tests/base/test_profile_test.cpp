// The test programs' own housekeeping: every test runs in a fresh profile folder, removed after it.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace lum {
namespace {

// A death test's child runs in the profile its parent made for the test and dies without
// cleaning up: it makes no folder of its own, which would be left behind.
TEST(TestProfile, ADeathTestChildLeavesNoFolderBehind) {
    const char* home = std::getenv("HOME");
    ASSERT_NE(home, nullptr);
    // Inside the profile, which the child inherits with the environment.
    const std::filesystem::path tmp = std::filesystem::path(home) / "tmp";
    std::filesystem::create_directories(tmp);
    ::setenv("TMPDIR", tmp.c_str(), 1);  // put back after the test
    const std::string style = GTEST_FLAG_GET(death_test_style);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::_Exit(3), ::testing::ExitedWithCode(3), "");
    GTEST_FLAG_SET(death_test_style, style);
    EXPECT_TRUE(std::filesystem::is_empty(tmp));
}

}  // namespace
}  // namespace lum
