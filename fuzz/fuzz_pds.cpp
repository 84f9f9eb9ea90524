// PDS files from outside: the reader must never crash, hang or read out of bounds, and the
// calibration scanner must survive any text.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "importers/pds.h"
#include "importers/pds_expr.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto r = lum::read_pds_bytes(lum::Bytes(data, size), "fuzz.pds");
    (void)r;
    (void)lum::linearise_pds_math(std::string_view(reinterpret_cast<const char*>(data), size));
    return 0;
}
