// Reads the input as a CORS feature-service page.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "gnss/base_catalogues.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    (void)lum::gnss::read_arcgis_page(text);
    return 0;
}
