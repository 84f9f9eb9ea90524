// Every thread of the program starts through base/threads.h, which turns a throw of the body and a
// start the system refuses into the owner's message: a thread started any other way ends the
// program on either.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/files.h"
#include "support/temp_dir.h"

namespace lum {
namespace {

bool name_char(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_'; }

// The starts in `line` outside its comment: a std::thread, std::jthread or std::async made, or a
// pthread_create call (std::thread::hardware_concurrency and the like start nothing).
std::vector<std::string> starts_in(std::string line) {
    if (const std::size_t c = line.find("//"); c != std::string::npos) line.resize(c);
    std::vector<std::string> out;
    for (const char* word : {"std::thread", "std::jthread", "std::async", "pthread_create"}) {
        const std::string w = word;
        for (std::size_t at = line.find(w); at != std::string::npos; at = line.find(w, at + 1)) {
            const std::size_t end = at + w.size();
            if (at > 0 && name_char(line[at - 1])) continue;
            if (end < line.size() && name_char(line[end])) continue;
            if (line.compare(end, 2, "::") == 0) continue;
            out.push_back(w);
        }
    }
    return out;
}

TEST(ThreadStarts, EveryThreadOfTheProgramStartsThroughTheHelper) {
    // The helper itself; the allocator's hand-back timer, started from inside operator new where
    // the helper's own allocations would come back to it.
    const std::vector<std::string> allowed = {"base/threads.cpp", "base/huge_pages.cpp"};
    const std::filesystem::path src = test::source_dir() / "src";
    std::vector<std::string> found;
    for (const auto& e : std::filesystem::recursive_directory_iterator(src)) {
        const std::string ext = e.path().extension().string();
        if (!e.is_regular_file() || (ext != ".cpp" && ext != ".h")) continue;
        const std::string rel = e.path().lexically_relative(src).generic_string();
        bool exempt = false;
        for (const std::string& a : allowed) exempt = exempt || rel == a;
        if (exempt) continue;
        Result<std::string> text = read_file_text(e.path());
        ASSERT_TRUE(text.ok()) << rel;
        std::size_t line_no = 0, from = 0;
        const std::string& s = text.value();
        while (from <= s.size()) {
            const std::size_t nl = std::min(s.find('\n', from), s.size());
            ++line_no;
            for (const std::string& w : starts_in(s.substr(from, nl - from)))
                found.push_back(rel + ":" + std::to_string(line_no) + ": " + w);
            from = nl + 1;
        }
    }
    EXPECT_TRUE(found.empty()) << [&] {
        std::string all;
        for (const std::string& f : found) all += f + "\n";
        return all;
    }();
}

TEST(ThreadStarts, TheCheckSeesAStartAndPassesWhatStartsNothing) {
    struct Case {
        const char* line;
        std::size_t starts;
    };
    const Case cases[] = {
        {"    std::thread(work).detach();", 1},
        {"    std::vector<std::thread> workers;", 1},
        {"    auto f = std::async(std::launch::async, job);", 1},
        {"    if (pthread_create(&t, nullptr, run, nullptr) != 0) return;", 1},
        {"    unsigned n = std::thread::hardware_concurrency();", 0},
        {"    // a future of std::async would block the UI thread", 0},
        {"    my_std::thread_like x;", 0},
    };
    for (const Case& c : cases) EXPECT_EQ(starts_in(c.line).size(), c.starts) << c.line;
}

}  // namespace
}  // namespace lum
