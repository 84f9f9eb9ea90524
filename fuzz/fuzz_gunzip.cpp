// Decompresses the input as gzip, every member; the output must stay inside the bound.
#include <cstddef>
#include <cstdint>
#include <span>

#include "gnss/gunzip.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto out = lum::gunzip_bytes(std::span<const std::uint8_t>(data, size));
    if (out && out->size() > lum::gunzip_output_limit(size)) __builtin_trap();
    return 0;
}
