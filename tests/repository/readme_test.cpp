// What the README and the pages it links promise a newcomer, checked against the source tree: every
// environment variable the program, its tools or its scripts read is listed there, and nothing
// listed is stale.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/files.h"
#include "support/temp_dir.h"

namespace lum {
namespace {

const std::filesystem::path kRoot = test::source_dir();

std::string text_of(const std::filesystem::path& p) {
    Result<std::string> t = read_file_text(p);
    EXPECT_TRUE(t.ok()) << p;
    return t.ok() ? t.value() : std::string();
}

template <class Fn>
void for_each_source(Fn fn) {
    for (const char* dir : {"src", "tools"})
        for (const auto& e : std::filesystem::recursive_directory_iterator(kRoot / dir)) {
            const std::string ext = e.path().extension().string();
            if (e.is_regular_file() && (ext == ".cpp" || ext == ".h")) fn(e.path(), text_of(e.path()));
        }
}

bool name_char(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_'; }

// Every `"NAME"` string literal of `s` whose text starts with `prefix` (empty: any name).
std::vector<std::string> quoted_names(std::string_view s, std::string_view prefix) {
    std::vector<std::string> out;
    for (std::size_t q = s.find('"'); q != std::string_view::npos; q = s.find('"', q + 1)) {
        std::size_t e = q + 1;
        while (e < s.size() && name_char(s[e])) ++e;
        if (e < s.size() && s[e] == '"' && e > q + 1 && s.substr(q + 1, prefix.size()) == prefix)
            out.emplace_back(s.substr(q + 1, e - q - 1));
    }
    return out;
}

// The names read: a literal inside getenv(…), and in a file whose getenv takes a name from its
// caller, every literal that names one of the program's variables.
std::set<std::string> variables_read() {
    std::set<std::string> names;
    for_each_source([&](const std::filesystem::path& p, const std::string& s) {
        bool indirect = false;
        for (std::size_t at = s.find("getenv("); at != std::string::npos; at = s.find("getenv(", at + 1)) {
            const std::string_view arg = std::string_view(s).substr(at + 7, 60);
            if (!arg.empty() && arg.front() == '"') {
                const std::vector<std::string> direct = quoted_names(arg.substr(0, arg.find(')')), "");
                if (!direct.empty()) names.insert(direct.front());
            } else {
                indirect = true;
            }
        }
        if (!indirect) return;
        const std::size_t before = names.size();
        for (const std::string& n : quoted_names(s, "LUMORANT_")) names.insert(n);
        EXPECT_GT(names.size(), before) << p << " reads a variable whose name this test cannot find";
    });
    return names;
}

// The variables the build and test scripts take with a default, as `${NAME:-…}`.
std::set<std::string> script_variables() {
    std::set<std::string> names;
    std::vector<std::filesystem::path> files = {kRoot / ".ci" / "run"};
    for (const auto& e : std::filesystem::directory_iterator(kRoot / "scripts"))
        if (e.path().extension() == ".sh") files.push_back(e.path());
    for (const auto& p : files) {
        const std::string s = text_of(p);
        for (std::size_t at = s.find("${"); at != std::string::npos; at = s.find("${", at + 1)) {
            std::size_t e = at + 2;
            while (e < s.size() && name_char(s[e])) ++e;
            // A positional parameter (`${2:-60}`) is no variable.
            if (e > at + 2 && !(s[at + 2] >= '0' && s[at + 2] <= '9') && s.compare(e, 2, ":-") == 0)
                names.insert(s.substr(at + 2, e - at - 2));
        }
    }
    return names;
}

// The README and every page of docs/ that it links.
std::string readme_and_its_pages() {
    const std::string readme = text_of(kRoot / "README.md");
    std::string all = readme;
    for (const auto& e : std::filesystem::directory_iterator(kRoot / "docs")) {
        const std::string name = e.path().filename().string();
        if (e.path().extension() != ".md") continue;
        EXPECT_NE(readme.find("(docs/" + name + ")"), std::string::npos) << name << " is linked from nowhere";
        all += text_of(e.path());
    }
    return all;
}

TEST(Readme, ListsEveryEnvironmentVariableTheProgramReads) {
    const std::string readme = readme_and_its_pages();
    std::set<std::string> read = variables_read();
    const std::set<std::string> scripts = script_variables();
    EXPECT_TRUE(scripts.count("JOBS") && scripts.count("LUMORANT_CI_CCACHE_DIR"));
    read.insert(scripts.begin(), scripts.end());
    // The scan itself must see the readers it is meant to guard.
    for (const char* known : {"HOME", "USERPROFILE", "LUMORANT_NO_GPU", "LUMORANT_STREET_TILES", "LUMORANT_GNSS_CORS"})
        EXPECT_TRUE(read.count(known)) << known;
    for (const std::string& name : read) EXPECT_NE(readme.find("`" + name + "`"), std::string::npos) << name;

    // Every program variable the README names is one the program reads.
    for (std::size_t at = readme.find("LUMORANT_"); at != std::string::npos; at = readme.find("LUMORANT_", at + 1)) {
        std::size_t e = at;
        while (e < readme.size() && name_char(readme[e])) ++e;
        const std::string name = readme.substr(at, e - at);
        if (at >= 2 && readme.compare(at - 2, 2, "-D") == 0) continue;  // a CMake option, not a variable
        EXPECT_TRUE(read.count(name)) << name << " is in the README but read nowhere";
    }
}

TEST(Readme, LayoutNamesEveryFolderOfTheSources) {
    const std::string readme = text_of(kRoot / "README.md");
    for (const auto& e : std::filesystem::directory_iterator(kRoot / "src")) {
        if (!e.is_directory()) continue;
        EXPECT_NE(readme.find("`" + e.path().filename().string() + "/`"), std::string::npos) << e.path().filename();
    }
}

// WGS84 has one home; the 3D scene's sphere of the same radius is another model and keeps its own.
TEST(SourceTree, Wgs84ValuesAreWrittenOnce) {
    for_each_source([](const std::filesystem::path& p, const std::string& s) {
        const std::string rel = std::filesystem::relative(p, kRoot).generic_string();
        if (rel == "src/gnss/wgs84.h") return;
        for (const char* v : {"0.0066943799901413165", "6335439.3272928195", "0.9933056200098587"})
            EXPECT_EQ(s.find(v), std::string::npos) << rel << " writes " << v;
        if (rel.rfind("src/scene3d/", 0) == 0) return;
        EXPECT_EQ(s.find("6378137"), std::string::npos) << rel;
    });
}

}  // namespace
}  // namespace lum
