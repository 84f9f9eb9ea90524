// The scene's tile image decoding (PNG, JPEG or WebP from the bytes, 4096 px a side at most).
#include <cstddef>
#include <cstdint>

#include "environment/texture_image.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    (void)lum::decode_image(lum::Bytes(data, size), 4096);
    return 0;
}
