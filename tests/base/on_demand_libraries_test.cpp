// Libraries the start does without are loaded by their first use, and work from there.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "analysis/vchan.h"
#include "environment/recorder_h264.h"
#include "platform/http_client.h"

namespace lum {
namespace {

// Whether a library whose file name holds `name` is mapped into this process.
bool mapped(const std::string& name) {
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line))
        if (line.find(name) != std::string::npos) return true;
    return false;
}

TEST(OnDemandLibraries, AreLoadedByTheirFirstUseNotAtStart) {
    struct Case {
        const char* library;
        std::function<bool()> first_use;  // true when the use worked
    };
    const std::vector<Case> cases = {
        {"libcurl", [] { return platform::url_host("https://tiles.example.org/a?k=1") == "tiles.example.org"; }},
        {"libicuuc",
         [] {
             // A function name outside ASCII is lower-cased by the Unicode library.
             const Result<ParsedFormula> r = parse_formula(Dataset{}, "\u00C9T\u00C9(1)");
             return !r.ok() && r.error().find("\u00E9t\u00E9") != std::string::npos;
         }},
        {"libopenh264", [] { return H264Encoder::create(64, 48, 30).ok(); }},
    };
    const std::string style = GTEST_FLAG_GET(death_test_style);
    // A fresh process of this program for each, in which nothing was used yet.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (const Case& c : cases) {
        EXPECT_EXIT(
            {
                if (mapped(c.library)) std::exit(1);
                if (!c.first_use()) std::exit(2);
                std::exit(mapped(c.library) ? 0 : 3);
            },
            ::testing::ExitedWithCode(0), "")
            << c.library << " (1: at start, 2: the first use failed, 3: not loaded by it)";
    }
    GTEST_FLAG_SET(death_test_style, style);
}

// A program closes the client before it exits; a worker's request after that must not start the
// library under the exit handlers, and fails instead.
TEST(OnDemandLibraries, TheHttpClientClosedForExitStartsNoMore) {
    const std::string style = GTEST_FLAG_GET(death_test_style);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            platform::close_http_client();
            platform::HttpRequest request;
            request.url = "http://127.0.0.1:9/";
            const platform::HttpResponse r = platform::http_get(request);
            if (r.error.empty()) std::exit(1);
            std::exit(mapped("libcurl") ? 2 : 0);
        },
        ::testing::ExitedWithCode(0), "")
        << "1: the request did not fail, 2: the library was loaded";
    GTEST_FLAG_SET(death_test_style, style);
}

}  // namespace
}  // namespace lum
