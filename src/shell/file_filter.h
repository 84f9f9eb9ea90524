#pragma once
// A file-dialog filter as the shell describes it (the platform layer shows it).

#include <string>
#include <vector>

namespace lum {

struct FileFilterSpec {
    std::string name;
    std::vector<std::string> extensions;
};

}  // namespace lum
