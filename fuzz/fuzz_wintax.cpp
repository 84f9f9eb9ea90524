// WinTAX run archives from outside, and the same bytes taken as one segment archive.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "importers/wintax.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<std::uint8_t> bytes(data, data + size);
    auto run = lum::read_wintax_zip_run(bytes, "fuzz.zip");
    (void)run;
    lum::WintaxSegment seg;
    seg.folder = "cableData.ztx";
    seg.crono_time = 10.0;
    seg.abs_free_count_start = 0;
    seg.abs_free_count_end = 200;
    seg.present = true;
    lum::WintaxAssembly assembly;
    auto table = lum::read_wintax_channel_table(lum::Bytes(data, size), seg, 0.0, assembly);
    (void)table;
    return 0;
}
