/*
 * Builds the searchable list of channel names, applies one edited description, and moves the
 * glossary to and from a JSON file. The glossary map belongs to the caller; an edit or an import
 * changes it in place. An import reads, parses, cuts to the bounds and only then inserts, so a
 * failure in the first two steps returns before the map is touched.
 */
#include "analysis/glossary.h"

#include <algorithm>

#include "analysis/channel_search.h"
#include "base/files.h"
#include "base/guarded.h"
#include "base/text.h"
#include "base/utf8.h"
#include "importers/import_text.h"
#include "persistence/settings_bounds.h"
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
    // Both lists are in byte order, so `g` only moves forward. With recording names b, a, b and
    // glossary names a, c: a matches and steps `g` past its twin, the first b is added, the second
    // is stopped by the check against all.back(), and c comes from the loop after this one.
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
    // Blank text for a name without an entry changes nothing, as erasing a missing key has no
    // effect.
    if (trim_white_space(text).empty()) glossary.erase(name);
    else if (glossary.count(name) || glossary.size() < kMaxGlossaryEntries) {
        // Testing for the name first keeps existing entries editable when the glossary is full;
        // operator[] then creates the entry of a new name.
        std::string& kept = glossary[name];
        kept = text;
        (void)cut_utf8(kept, kMaxSettingsTextBytes);  // as a layout keeps it
    }
}

Status export_glossary(const Glossary& glossary, const std::filesystem::path& path) {
    return guarded([&] {
        std::vector<GlossaryEntry> entries;
        entries.reserve(glossary.size());
        for (const auto& [channel, description] : glossary) entries.push_back({channel, description});
        return write_file_atomic(path, glossary_to_pretty_json(entries));
    });
}

GlossaryImport import_glossary(Glossary& glossary, const std::filesystem::path& path) {
    GlossaryImport out;
    Result<std::string> text = read_settings_file(path);
    if (!text.ok()) {
        out.message = trf("Glossaire non importé : {}", "Glossary not imported: {}", text.error());
        return out;
    }
    Result<std::vector<GlossaryEntry>> entries = parse_glossary(*text);
    if (!entries.ok()) {
        // Nothing is taken from a faulty file; the user is told why rather than left guessing.
        out.message = trf("Glossaire non importé : {}", "Glossary not imported: {}", entries.error());
        return out;
    }
    SettingsCuts cuts = bound_glossary(*entries);
    // Replacing a description needs no room, so known names are updated even at the limit; a new
    // name there is counted on top of what bound_glossary dropped.
    for (GlossaryEntry& e : *entries) {
        auto at = glossary.find(e.channel);
        if (at != glossary.end()) at->second = std::move(e.description);
        else if (glossary.size() < kMaxGlossaryEntries) glossary.emplace(std::move(e.channel), std::move(e.description));
        else ++cuts.dropped;
    }
    out.imported = true;
    if (cuts.dropped + cuts.cut > 0)
        out.message = trf("Glossaire réduit : {} entrée(s) au-delà de {} laissée(s) de côté, {} nom(s) ou "
                          "description(s) trop long(s) raccourci(s).",
                          "Glossary reduced: {} entry(ies) beyond {} left out, {} name(s) or description(s) too long "
                          "cut short.",
                          cuts.dropped, kMaxGlossaryEntries, cuts.cut);
    return out;
}

}  // namespace lum
