#pragma once
// Merge of sources: several recordings put onto one timeline without resampling. Each channel
// keeps its samples and gets its own shifted time axis; names are prefixed by their source.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "model/data.h"

namespace lum {

struct MergeInput {
    const Dataset* dataset = nullptr;
    std::string prefix;
    double offset = 0.0;  // s, used when the source has no UTC clock
};

struct MergeOutput {
    Dataset merged;
    std::vector<std::string> notes;  // become the merged recording's warnings
    // Per source, in order: the prefix its channels got ("prefix:name") and the shift of its times.
    std::vector<std::string> prefixes;
    std::vector<double> shifts;
};

// Trimmed of Unicode white space, ":" replaced by "_", "source" when empty.
std::string merge_prefix(std::string_view text);

// The file name without its last extension; `fallback` when there is none or it is not valid UTF-8.
std::string merge_stem(std::string_view path, std::string_view fallback);
// The last component of a path; "source" when it has none that is valid UTF-8.
std::string merge_file_name(std::string_view path);

// A recording's UTC clock, when it has a finite one: a NaN or infinite epoch counts as none.
std::optional<double> usable_epoch(const Dataset& ds);

// The merged recording and its notes, or "No source to merge." / "The sources contain no channel.".
Result<MergeOutput> merge_sources(std::span<const MergeInput> sources);

// "%Y-%m-%d %H:%M:%S UTC" of the time truncated to whole seconds; empty outside the calendar.
std::string utc_date_text(double unix_seconds);

}  // namespace lum
