// Reads the directory of the input and every entry it lists, then looks one up by name.
#include <cstddef>
#include <cstdint>

#include "model/zip.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const lum::Bytes archive(data, size);
    auto entries = lum::zip_read_directory(archive);
    if (!entries) return 0;
    for (const lum::ZipEntry& e : *entries) {
        auto bytes = lum::zip_read_entry(archive, e);
        if (bytes && e.method == 0 && bytes->size() != e.compressed_size) __builtin_trap();
    }
    if (!entries->empty()) (void)lum::zip_extract_by_name(archive, entries->front().name);
    return 0;
}
