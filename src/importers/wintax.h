#pragma once
// WinTAX runs, as a ZIP archive or a folder: the header's segments laid end to end on one
// timeline, every present segment read, every missing one reported as a warning.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "importers/wintax_header.h"
#include "importers/wintax_segment.h"
#include "model/data.h"

namespace lum {

Result<Dataset> read_wintax_zip_run(ByteBuffer archive, const std::filesystem::path& path);
Result<Dataset> read_wintax_run(RunSource source, const std::filesystem::path& path);
// The same reading with `workers` threads decoding segments (1: one after the other).
Result<Dataset> read_wintax_run(RunSource source, const std::filesystem::path& path, unsigned workers);
unsigned wintax_default_workers();
Result<Dataset> dataset_from_wintax(const std::filesystem::path& path, WintaxAssembly assembly, double duration,
                                    std::optional<double> epoch_hint, std::vector<std::string> warnings);
std::vector<Channel> channels_from_assembly(WintaxAssembly& assembly);

}  // namespace lum
