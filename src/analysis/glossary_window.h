#pragma once
// The channel glossary window.

#include <map>
#include <optional>
#include <string>

#include "model/data.h"

namespace lum {

// A failed export leaves its message in `status_message`.
void show_glossary_window(const Dataset* recording, std::map<std::string, std::string>& glossary,
                          std::string& search, std::optional<std::string>& status_message);

}  // namespace lum
