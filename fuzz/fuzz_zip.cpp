// Reads the directory of the input and every entry it lists, the three ways the readers take
// (a copy, in place into a buffer of the declared size, a view of a stored entry), then looks
// one up by name.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "model/zip.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const lum::Bytes archive(data, size);
    auto entries = lum::zip_read_directory(archive);
    if (!entries) return 0;
    for (const lum::ZipEntry& e : *entries) {
        auto bytes = lum::zip_read_entry(archive, e);
        if (bytes && e.method == 0 && bytes->size() != e.compressed_size) __builtin_trap();
        if (auto view = lum::zip_stored_entry_view(archive, e); view && view->size() != e.compressed_size)
            __builtin_trap();
        // A buffer of the declared size, kept small: a declared size is only a claim.
        std::vector<std::uint8_t> dst(std::min<std::size_t>(e.uncompressed_size, std::size_t{1} << 16));
        if (auto n = lum::zip_read_entry_to(archive, e, dst); n && *n > dst.size()) __builtin_trap();
    }
    if (!entries->empty()) (void)lum::zip_extract_by_name(archive, entries->front().name);
    return 0;
}
