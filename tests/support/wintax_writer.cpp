/*
 * Builds WinTAX test data from the inside out. Channel names become fixed-size records, the
 * records go into a table, and the table and the sample files are zipped into a segment archive.
 * Run headers are made separately as XML from laps. A header and its segments then become either
 * one outer ZIP or a folder on disk, with the same segment paths in both.
 */
#include "support/wintax_writer.h"

#include <bit>
#include <fstream>
#include <set>

#include <fmt/format.h>

#include "support/zip_writer.h"

namespace lum::test {

namespace {

// Overwrites bytes in place, high byte first; the caller must have sized the buffer to reach past
// them.
void put_be16(std::vector<std::uint8_t>& out, std::size_t at, std::uint16_t v) {
    out[at] = static_cast<std::uint8_t>(v >> 8);
    out[at + 1] = static_cast<std::uint8_t>(v);
}
void put_be32(std::vector<std::uint8_t>& out, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out[at + i] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
}

void write_file(const std::filesystem::path& p, const std::vector<std::uint8_t>& bytes) {
    std::filesystem::create_directories(p.parent_path());
    std::ofstream f(p, std::ios::binary);
    f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace

std::vector<std::uint8_t> wintax_channel_records(const std::vector<std::string>& names) {
    // The zero fill pads short names and leaves the last 8 bytes of each record zero. A name of 16
    // bytes or more fills its field with no NUL after it.
    std::vector<std::uint8_t> out(24 * names.size(), 0);
    for (std::size_t i = 0; i < names.size(); ++i)
        for (std::size_t k = 0; k < names[i].size() && k < 16; ++k) out[24 * i + k] = static_cast<std::uint8_t>(names[i][k]);
    return out;
}

std::vector<std::uint8_t> wintax_dltable(const std::vector<std::string>& names) {
    const std::vector<std::uint8_t> records = wintax_channel_records(names);
    const std::size_t other_size = 6;
    // An 8-byte header and two 12-byte section entries, each holding size, offset and id, so the
    // first section starts at byte 32. With two channels the records take 48 bytes from byte 38,
    // and the table is 32 + 6 + 48 = 86 bytes long.
    const std::size_t head = 8 + 12 * 2;
    std::vector<std::uint8_t> out(head + other_size + records.size(), 0);
    put_be16(out, 2, 2);
    put_be32(out, 4, static_cast<std::uint32_t>(out.size()));
    // First entry: the section of id 1, whose 6 bytes stay zero. It pushes the channel section
    // away from the end of the directory.
    put_be32(out, 8, other_size);
    put_be32(out, 12, head);
    put_be16(out, 16, 1);
    // Second entry: the channel records, right after the other section.
    put_be32(out, 20, static_cast<std::uint32_t>(records.size()));
    put_be32(out, 24, static_cast<std::uint32_t>(head + other_size));
    put_be16(out, 28, 4);
    std::copy(records.begin(), records.end(), out.begin() + head + other_size);
    return out;
}

std::vector<std::uint8_t> wintax_sar(const std::vector<double>& values) {
    std::vector<std::uint8_t> out(8 * values.size());
    for (std::size_t i = 0; i < values.size(); ++i) {
        auto u = std::bit_cast<std::uint64_t>(values[i]);
        // Samples are stored low byte first, unlike the big-endian numbers of the table.
        for (int k = 0; k < 8; ++k) out[8 * i + k] = static_cast<std::uint8_t>(u >> (8 * k));
    }
    return out;
}

std::vector<std::uint8_t> wintax_segment_archive(const std::vector<WintaxChannel>& channels) {
    std::vector<std::string> names;
    for (const auto& c : channels) names.push_back(c.name);
    ZipWriter zip;
    zip.add("dltable.t04", wintax_dltable(names), ZipWriter::kDeflate);
    std::set<std::string> written;
    for (const auto& c : channels) {
        // The entry name ends at the first NUL, so a name with bytes after a NUL still gives a
        // usable file name. Without a NUL, find returns npos and the whole name is kept.
        std::string trimmed = c.name.substr(0, c.name.find('\0'));
        // Of channels whose trimmed names are equal, the first one's values are written. The table
        // still lists them all, since it was built from the untrimmed names.
        if (!written.insert(trimmed).second) continue;
        zip.add(trimmed + ".sar", wintax_sar(c.values), ZipWriter::kDeflate);
    }
    return zip.bytes();
}

WintaxLap wintax_lap(const std::string& folder, double crono_time, std::uint32_t fc_start, std::uint32_t fc_end,
                     long long abs) {
    WintaxLap lap;
    lap.path = folder + "\\cableData.ztx";
    lap.props = {{"CronoTime", fmt::format("{}", crono_time)},
                 {"AbsFreeCountStart", fmt::format("{}", fc_start)},
                 {"AbsFreeCountEnd", fmt::format("{}", fc_end)}};
    // A negative abs leaves the property out altogether, rather than writing a value for it.
    if (abs >= 0) lap.props.push_back({"Abs", fmt::format("{}", abs)});
    return lap;
}

std::string wintax_header_xml(const std::vector<WintaxLap>& laps) {
    std::string out = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<RunLapHeader>\n  <Laps>\n";
    for (const auto& lap : laps) {
        out += "    <Lap>\n";
        if (!lap.path.empty()) out += "      <Path>" + lap.path + "</Path>\n";
        out += "      <Properties>\n";
        // Names and values go in as given, so the caller passes text that is already valid inside
        // an XML element.
        for (const auto& [k, v] : lap.props)
            out += "        <Property><Name>" + k + "</Name>\n          <Data>" + v + "</Data></Property>\n";
        out += "      </Properties>\n    </Lap>\n";
    }
    out += "  </Laps>\n</RunLapHeader>\n";
    return out;
}

std::vector<std::uint8_t> wintax_run_archive(const std::string& header_xml, const std::vector<WintaxRunSegment>& segs,
                                             const std::string& prefix) {
    ZipWriter zip;
    zip.add(prefix + "RunLapHeader.xml", header_xml, ZipWriter::kDeflate);
    // The segment archive has its own compressed entries, so it is stored as it is. A segment
    // without an archive is skipped here, while the header may still name its lap.
    for (const auto& s : segs)
        if (!s.archive.empty()) zip.add(prefix + s.folder + "/cableData.ztx", s.archive, ZipWriter::kStored);
    return zip.bytes();
}

std::filesystem::path wintax_run_folder(const std::filesystem::path& root, const std::string& header_xml,
                                        const std::vector<WintaxRunSegment>& segs, const std::string& header_name) {
    std::filesystem::create_directories(root);
    // The header can be written under another name, whereas the archive form has a fixed one.
    write_file(root / header_name, std::vector<std::uint8_t>(header_xml.begin(), header_xml.end()));
    for (const auto& s : segs)
        if (!s.archive.empty()) write_file(root / s.folder / "cableData.ztx", s.archive);
    return root;
}

}  // namespace lum::test
