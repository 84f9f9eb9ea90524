#pragma once
// One WinTAX segment archive "cableData.ztx": the channel table "dltable.t04" and one ".sar"
// file of little-endian doubles per channel, appended to the run being assembled.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/byte_cursor.h"
#include "base/result.h"
#include "importers/wintax_header.h"

namespace lum {

struct ZipEntry;

struct WintaxAssembly {
    std::vector<std::string> names;
    std::vector<std::vector<double>> times;
    std::vector<std::vector<double>> values;
    std::unordered_map<std::string, std::size_t> index_by_name;
    // Partial-import events met while reading (a renamed duplicate), in order; the run reader
    // moves them into the recording's warnings.
    std::vector<std::string> warnings;
};

Status read_wintax_channel_table(Bytes archive, const WintaxSegment& segment, double time_offset,
                                 WintaxAssembly& assembly);
// Later entries of the same name win.
std::unordered_map<std::string, const ZipEntry*> entries_by_name(const std::vector<ZipEntry>& entries);
std::vector<std::string> channel_table_names(Bytes section);
std::string channel_section_outside_message();

}  // namespace lum
