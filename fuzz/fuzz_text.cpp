// Placeholder target so the fuzz tree always configures; readers add their own fuzz_*.cpp.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    (void)lum::quote_name(std::string_view(reinterpret_cast<const char*>(data), size));
    return 0;
}
