#pragma once
// The formula language's reference for users: a fixed table of sections and entries, and the
// search that filters it.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace lum {

struct FunctionEntry {
    const char* syntax;
    const char* fr;
    const char* en;
    const char* example;  // may be empty
};

struct FunctionSection {
    const char* fr;
    const char* en;
    std::vector<FunctionEntry> entries;
};

// The whole table, in order.
const std::vector<FunctionSection>& function_reference_table();

// The query of a search text: trimmed, lower-cased.
std::string function_reference_query(std::string_view search);

// Whether an entry matches a query (empty matches all): a substring of the lower-cased syntax or
// of either description, whatever the interface language; examples are not searched.
bool function_entry_matches(const FunctionEntry& entry, std::string_view query);

// The sections with at least one matching entry, each with its matching entries in order.
struct MatchingSection {
    const FunctionSection* section;
    std::vector<const FunctionEntry*> entries;
};
std::vector<MatchingSection> function_reference_matches(std::string_view search);

}  // namespace lum
