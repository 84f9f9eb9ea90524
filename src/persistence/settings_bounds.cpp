#include "persistence/settings_bounds.h"

#include "base/utf8.h"

namespace lum {

SettingsCuts bound_glossary(std::vector<GlossaryEntry>& entries) {
    SettingsCuts c;
    if (entries.size() > kMaxGlossaryEntries) {
        c.dropped = entries.size() - kMaxGlossaryEntries;
        entries.resize(kMaxGlossaryEntries);
    }
    for (GlossaryEntry& e : entries)
        c.cut += cut_utf8(e.channel, kMaxSettingsNameBytes) + cut_utf8(e.description, kMaxSettingsTextBytes);
    return c;
}

}  // namespace lum
