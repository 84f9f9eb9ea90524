#include "analysis/glossary.h"

#include <algorithm>

#include "analysis/channel_search.h"
#include "base/files.h"
#include "importers/import_text.h"
#include "persistence/settings_files.h"

namespace lum {

std::vector<std::string> glossary_names(const Dataset* recording, const Glossary& glossary, std::string_view search) {
    std::vector<std::string> names;
    names.reserve(glossary.size() + (recording ? recording->channels.size() : 0));
    if (recording)
        for (const Channel& c : recording->channels) names.push_back(c.name);
    std::sort(names.begin(), names.end());
    // The glossary is already in byte order: one merge instead of a second sort.
    std::vector<std::string> all;
    all.reserve(names.size() + glossary.size());
    auto g = glossary.begin();
    for (const std::string& n : names) {
        while (g != glossary.end() && g->first < n) all.push_back((g++)->first);
        if (g != glossary.end() && g->first == n) ++g;
        if (all.empty() || all.back() != n) all.push_back(n);
    }
    for (; g != glossary.end(); ++g) all.push_back(g->first);

    const std::string q = lower_utf8(trim_white_space(search));
    if (q.empty()) return all;
    std::vector<std::string> shown;
    for (std::string& n : all)
        if (lower_utf8(n).find(q) != std::string::npos) shown.push_back(std::move(n));
    return shown;
}

void set_glossary_description(Glossary& glossary, const std::string& name, const std::string& text) {
    if (trim_white_space(text).empty()) glossary.erase(name);
    else glossary[name] = text;
}

Status export_glossary(const Glossary& glossary, const std::filesystem::path& path) {
    std::vector<GlossaryEntry> entries;
    entries.reserve(glossary.size());
    for (const auto& [channel, description] : glossary) entries.push_back({channel, description});
    return write_file_atomic(path, glossary_to_pretty_json(entries));
}

bool import_glossary(Glossary& glossary, const std::filesystem::path& path) {
    Result<std::string> text = read_file_text(path);
    if (!text.ok()) return false;
    Result<std::vector<GlossaryEntry>> entries = parse_glossary(*text);
    if (!entries.ok()) return false;
    for (GlossaryEntry& e : *entries) glossary[e.channel] = std::move(e.description);
    return true;
}

}  // namespace lum
