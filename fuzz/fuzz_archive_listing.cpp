// Looks a station's archive up in the input as a directory listing; the first byte picks the id
// length, so short, long and empty identifiers are all tried.
#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <string_view>

#include "gnss/rtk_session.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::string_view all(reinterpret_cast<const char*>(data + 1), size - 1);
    const std::size_t n = std::min<std::size_t>(data[0] % 12, all.size());
    const std::string_view id = all.substr(0, n);
    const std::string_view listing = all.substr(n);
    for (std::string_view suffix : {"_20240010000_01D_30S_MO.crx.gz", "_20240011200_01H_30S_MO.crx.gz", "x"}) {
        auto name = lum::gnss::find_station_file(listing, id, suffix);
        if (name && (name->size() != 11 + suffix.size() || listing.find(*name) == std::string_view::npos)) __builtin_trap();
    }
    return 0;
}
