#pragma once
// WinTAX run header "RunLapHeader.xml": the run's declared segments, one "<Lap>" block each,
// and reading a named file of a run held as an archive or as a folder.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "base/result.h"
#include "base/uninit_vector.h"

namespace lum {

struct RunArchive {
    ByteBuffer bytes;
    std::string prefix;  // text before "RunLapHeader.xml" in the header entry's name, "/" included
};

struct RunFolder {
    std::filesystem::path path;
};

using RunSource = std::variant<RunArchive, RunFolder>;

struct WintaxSegment {
    std::string folder;
    std::string lap_marker;
    double crono_time = 0.0;     // s
    double start_time = 0.0;     // Unix s
    double start_time_ns = 0.0;  // ns
    std::uint64_t lap_size = 0;  // bytes
    std::uint32_t abs = 0;
    std::uint32_t lap = 0;
    std::uint32_t abs_free_count_start = 0;
    std::uint32_t abs_free_count_end = 0;
    bool present = false;
};

using LapProperties = std::unordered_map<std::string, std::string>;

// Not found (nullopt), the file's bytes, or a message.
using RunFileResult = Result<std::optional<std::vector<std::uint8_t>>>;

inline constexpr std::string_view kRunLapHeaderName = "RunLapHeader.xml";

bool is_run_lap_header(std::string_view entry_name);
// `limit`: most bytes an archive's entry may inflate to (a folder's file is read whole).
RunFileResult read_run_file(const RunSource& source, std::string_view name, std::uint64_t limit = UINT64_MAX);
// Whether the run holds `name` as a file: a regular file of the folder, or an archive entry
// whose name is the prefix and `name` byte for byte (the directory read anew).
bool run_file_exists(const RunSource& source, std::string_view name);
// The folders of the run that hold a segment archive named `archive_name`: in an archive, the
// entries under the prefix named FOLDER/`archive_name`; in a folder, its direct subfolders holding
// such a file, in any letter case. Sorted.
std::vector<std::string> run_segment_folders(const RunSource& source, std::string_view archive_name);
// Whether `folder` of a header block names the run's folder `found` (letter case aside in a folder).
bool same_run_folder(const RunSource& source, std::string_view folder, std::string_view found);
// What the header could not give (it is cut short) goes to `warnings`.
Result<std::vector<WintaxSegment>> read_run_header(const RunSource& source,
                                                   std::vector<std::string>* warnings = nullptr);
LapProperties parse_lap_properties(std::string_view block);
std::optional<double> lap_property_f64(const LapProperties& props, std::string_view key);

}  // namespace lum
