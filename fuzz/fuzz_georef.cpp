// The sidecar reader and the metadata.xml reader over arbitrary text; a sidecar that reads
// is written again and must read back.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "environment/georef.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (auto g = lum::georef_from_json(text)) {
        if (!lum::georef_from_json(lum::georef_to_json(*g))) __builtin_trap();
        const int axes = lum::effective_axes(*g);
        if (axes < 1 || axes > 3) __builtin_trap();
    }
    auto origin = lum::parse_metadata_xml_text(text);
    if (origin && !(origin->lat >= -90 && origin->lat <= 90 && origin->lon >= -180 && origin->lon <= 180)) __builtin_trap();
    lum::xml_tag_text(text, "SRSOrigin");
    return 0;
}
