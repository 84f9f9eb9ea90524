#pragma once
// What the compare panel and the merge window do to the application state, apart from drawing.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

#include "shell/state.h"

namespace lum {

// Reads the file for comparison, prepares it from the recording and appends it; a failed read
// leaves "Comparison: {message}" in the status line.
void add_compared_file(AppState& app, const std::filesystem::path& path);

// The alignment of selection i onto the reference, with its status messages.
void align_compare_selection(AppState& app, std::size_t i);

// "Untick all": no selection and no drag target.
void untick_all_compare(AppState& app);

// The merge window's Add: the file read and appended to the merge list, or the reader's message.
void add_merge_file(AppState& app, const std::filesystem::path& path);

// The merge window's Merge: the loaded recording and the merge list merged and installed like an
// opened file, or the recording left in place with the message. The list is emptied either way.
void merge_loaded_recording(AppState& app);

// The base row of the merge window: the recording's label and finite clock.
struct MergeBase {
    std::string label;
    std::optional<double> epoch;
};
MergeBase merge_base(const AppState& app);

}  // namespace lum
