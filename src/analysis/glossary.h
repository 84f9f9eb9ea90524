#pragma once
// The channel glossary: descriptions keyed by channel name, the list the glossary window shows,
// the edit rule of one row, and the glossary JSON file.

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "model/data.h"

namespace lum {

using Glossary = std::map<std::string, std::string>;

// The recording's channel names and the glossary's, without duplicates, in byte order, kept when
// their lower case contains the trimmed, lower-cased search text.
std::vector<std::string> glossary_names(const Dataset* recording, const Glossary& glossary, std::string_view search);

// An edited description: kept as typed up to what a layout keeps (settings_bounds.h), or the entry
// removed when only white space is left; a new name is not taken once the glossary is full.
void set_glossary_description(Glossary& glossary, const std::string& name, const std::string& text);

// The pretty JSON array of every entry, sorted by channel, replacing the file atomically.
Status export_glossary(const Glossary& glossary, const std::filesystem::path& path);

// What an import did. A file that was not read (missing, not a regular file, too large) has a
// message saying why; a rejected document has none and changed nothing.
struct GlossaryImport {
    bool imported = false;
    std::optional<std::string> message;  // also what a read file had beyond the bounds
};

// All or nothing: every entry of a readable, valid file is inserted (later ones win), held to the
// bounds of settings_bounds.h: names and descriptions shortened, new names beyond
// kMaxGlossaryEntries in the glossary left out.
GlossaryImport import_glossary(Glossary& glossary, const std::filesystem::path& path);

}  // namespace lum
