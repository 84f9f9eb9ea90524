// The sanitized build keeps the sanitizers' own operator new and delete: a fault in a large
// block, made by a program linked as the others are, is reported and stops it.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/synthetic_video.h"
#include "support/temp_dir.h"

#if defined(__SANITIZE_ADDRESS__)
#define LUM_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define LUM_TEST_ASAN 1
#endif
#endif

namespace lum {
namespace {

const std::filesystem::path kTool = test::binary_dir() / "tools" / "allocation-faults";

struct ChildRun {
    int exit_code = -1;
    std::string out;
};

// The child's sanitizer options are its own: leaks checked, no suppressions, no abort, no
// symbols (the reports are read for their first line only).
ChildRun run_tool(const std::string& mode) {
    ChildRun r;
    const std::string cmd = "ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:halt_on_error=1:symbolize=0 LSAN_OPTIONS= " +
                            test::shell_quote(kTool) + " " + mode + " 2>&1; echo \"rc=$?\"";
    auto text = test::run_capture(cmd);
    if (!text) return r;
    const auto at = text->rfind("rc=");
    if (at == std::string::npos) return r;
    r.exit_code = std::stoi(text->substr(at + 3));
    r.out = text->substr(0, at);
    return r;
}

TEST(SanitizerReports, FaultsInLargeBlocksAreReportedAndStopTheProgram) {
#ifndef LUM_TEST_ASAN
    GTEST_SKIP() << "not a sanitized build";
#endif
    ASSERT_TRUE(std::filesystem::exists(kTool)) << kTool;
    struct Case {
        const char* mode;
        const char* report;  // nullptr: runs to its end with nothing reported
        bool stops;          // stopped at the fault, not at exit
    };
    const Case cases[] = {
        {"clean", nullptr, false},
        {"leak", "Direct leak of 4194304 byte(s) in 1 object(s)", false},
        {"double-delete", "ERROR: AddressSanitizer: attempting double-free", true},
        {"array-as-single", "ERROR: AddressSanitizer: alloc-dealloc-mismatch (operator new [] vs operator delete)", true},
        {"malloc-as-new", "ERROR: AddressSanitizer: alloc-dealloc-mismatch (malloc vs operator delete)", true},
        {"wrong-size", "ERROR: AddressSanitizer: new-delete-type-mismatch", true},
    };
    for (const Case& c : cases) {
        const ChildRun r = run_tool(c.mode);
        if (!c.report) {
            EXPECT_EQ(r.exit_code, 0) << c.mode << "\n" << r.out;
            EXPECT_EQ(r.out, "done\n") << c.mode;
            continue;
        }
        EXPECT_NE(r.exit_code, 0) << c.mode << "\n" << r.out;
        EXPECT_NE(r.out.find(c.report), std::string::npos) << c.mode << "\n" << r.out;
        EXPECT_EQ(r.out.find("done") == std::string::npos, c.stops) << c.mode;
    }
}

}  // namespace
}  // namespace lum
