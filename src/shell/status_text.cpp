/*
 * Formats the title, version label and status texts from the values passed in, keeping no state;
 * title and label take the same build number text, so they agree.
 */
#include "shell/status_text.h"

#include <algorithm>
#include <optional>

#include "base/path_name.h"
#include "base/text.h"
#include "model/cvx.h"
#include "shell/state.h"

namespace lum {

// Pads to four digits: 57 gives "0057", while 12345 stays whole.
std::string build_number_text() { return fmt::format("{:04}", kAppBuild); }

std::string window_title() { return "Lumorant — v" + build_number_text(); }

std::string version_label_text() { return "Lumorant · v" + build_number_text(); }

std::string status_file_name(std::string_view source) {
    const std::string_view last = last_path_component(source);
    // An empty last component falls back to the whole source.
    return std::string(last.empty() ? source : last);
}

std::size_t status_sample_count(const Dataset& ds) {
    if (ds.channels.empty()) return ds.time.size();
    // Channels can differ in length, so the longest counts: 100 and 2500 values give 2500.
    std::size_t n = 0;
    for (const Channel& c : ds.channels) n = std::max(n, c.values.size());
    return n;
}

std::string status_summary(const Dataset& ds) {
    return trf("{}  ·  {} échantillons  ·  {} canaux", "{}  ·  {} samples  ·  {} channels",
               status_file_name(ds.source), status_sample_count(ds), ds.channels.size());
}

std::string cursor_readout(double cursor) { return fmt::format("t = {:.3f} s", cursor); }

std::optional<std::string> join_warnings(const std::vector<std::string>& warnings) {
    // An empty list gives no value, not an empty string.
    if (warnings.empty()) return std::nullopt;
    std::string out = warnings[0];
    for (std::size_t i = 1; i < warnings.size(); ++i) out += " · " + warnings[i];
    return out;
}

std::optional<std::string> join_notices(std::optional<std::string> first, std::optional<std::string> second) {
    if (first && second) return *first + " · " + *second;
    // With both absent, the empty `second` is returned, so the result is empty too.
    return first ? std::move(first) : std::move(second);
}

}  // namespace lum
