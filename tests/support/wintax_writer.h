#pragma once
// Builds WinTAX fixtures for tests: channel tables "dltable.t04", ".sar" sample files, segment
// archives "cableData.ztx", run headers "RunLapHeader.xml", and whole runs as a ZIP archive
// (segment archives nested inside) or as a folder on disk.

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace lum::test {

struct WintaxChannel {
    std::string name;  // written into the table as given (up to 16 bytes)
    std::vector<double> values;
};

// 24-byte channel records, names cut or NUL-padded to 16 bytes.
std::vector<std::uint8_t> wintax_channel_records(const std::vector<std::string>& names);
// A well-formed table: a section of id 1 first, then the channel section (id 4).
std::vector<std::uint8_t> wintax_dltable(const std::vector<std::string>& names);
std::vector<std::uint8_t> wintax_sar(const std::vector<double>& values);
// A segment archive with the table and one deflated ".sar" entry per distinct channel name.
std::vector<std::uint8_t> wintax_segment_archive(const std::vector<WintaxChannel>& channels);

struct WintaxLap {
    std::string path;                                       // "<Path>" text; empty: no element
    std::vector<std::pair<std::string, std::string>> props;  // Name/Data pairs in order
};
// A lap with Path "FOLDER\cableData.ztx", CronoTime, frame counters and, when abs >= 0, Abs.
WintaxLap wintax_lap(const std::string& folder, double crono_time, std::uint32_t fc_start, std::uint32_t fc_end,
                     long long abs = -1);
std::string wintax_header_xml(const std::vector<WintaxLap>& laps);

struct WintaxRunSegment {
    std::string folder;
    std::vector<std::uint8_t> archive;  // empty: the segment is left out of the run
};
// A run archive: `prefix` + "RunLapHeader.xml" and `prefix` + folder + "/cableData.ztx".
std::vector<std::uint8_t> wintax_run_archive(const std::string& header_xml, const std::vector<WintaxRunSegment>& segs,
                                             const std::string& prefix = "");
// The same run written as a folder under `root`; returns `root`.
std::filesystem::path wintax_run_folder(const std::filesystem::path& root, const std::string& header_xml,
                                        const std::vector<WintaxRunSegment>& segs,
                                        const std::string& header_name = "RunLapHeader.xml");

}  // namespace lum::test
