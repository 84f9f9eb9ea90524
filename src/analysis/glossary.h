#pragma once
// The channel glossary: descriptions keyed by channel name, the list the glossary window shows,
// the edit rule of one row, and the glossary JSON file.

#include <filesystem>
#include <map>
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

// An edited description: kept exactly as typed, or the entry removed when only white space is left.
void set_glossary_description(Glossary& glossary, const std::string& name, const std::string& text);

// The pretty JSON array of every entry, sorted by channel, replacing the file atomically.
Status export_glossary(const Glossary& glossary, const std::filesystem::path& path);

// All or nothing: every entry of a readable, valid file is inserted (later ones win); true when done.
bool import_glossary(Glossary& glossary, const std::filesystem::path& path);

}  // namespace lum
