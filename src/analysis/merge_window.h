#pragma once
// The merge window.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "shell/state.h"

namespace lum {

// The merge window and its actions, while `merge_open`.
void merge_window_step(AppState& app);
// The merge window's body: edits prefixes and offsets in place and reports what was clicked.
struct MergeWindowRequests {
    std::optional<std::size_t> remove;
    bool add = false;
    bool merge = false;
    bool close = false;
};
MergeWindowRequests show_merge_window(const std::string& base_label, std::optional<double> base_epoch,
                                      std::vector<MergeSource>& sources);

}  // namespace lum
