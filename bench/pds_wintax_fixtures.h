/*
 * Assembles whole measurement files in memory, writes each in one call and returns its path with
 * the sample counts that a loader's result can be compared with. In both builders the running
 * count per channel is also the index into the test signal, so the curves go on without a jump
 * from one block or segment to the next. The PDS builder reserves its fixed tables first, then
 * appends the samples and fills in their offsets as it goes. The WinTAX builder packs each segment
 * into an archive of its own and puts the finished bytes into the outer archive, whose header text
 * has to be complete before it is added.
 */
#pragma once
// Generated inputs for the PDS and WinTAX load benchmarks: a PDS file of a given size with
// twenty channels logged in one-second blocks, and a WinTAX run archive of 50 one-minute
// segments, each a nested segment archive with deflated ".sar" files. Deterministic.

#include <zlib.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "base/files.h"

namespace lum::bench {

// The counts stand in channel order and samples is their sum. The file stays on disk; neither
// builder removes it.
struct LoadFixture {
    std::filesystem::path path;
    std::uint64_t file_bytes = 0;
    std::uint64_t samples = 0;            // over all channels
    std::vector<std::uint64_t> counts;    // samples per channel
};

namespace pw_detail {

// Overwrites bytes that are already there, lowest first, so b must reach at least at + n. The
// value 0x1234 with n = 2 becomes 34 12. The append variants below grow the buffer instead.
inline void put_le(std::vector<std::uint8_t>& b, std::size_t at, std::uint64_t v, int n) {
    for (int i = 0; i < n; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}
inline void append_le(std::vector<std::uint8_t>& b, std::uint64_t v, int n) {
    for (int i = 0; i < n; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
// Highest byte first: 500 in four bytes becomes 00 00 01 F4.
inline void append_be(std::vector<std::uint8_t>& b, std::uint64_t v, int n) {
    for (int i = n - 1; i >= 0; --i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// A failed write ends the process, so the builders return only when the file has been written.
inline void write_or_die(const std::filesystem::path& p, const std::vector<std::uint8_t>& b) {
    if (!lum::write_file_atomic(p, b).ok()) {
        std::fprintf(stderr, "cannot write %s\n", p.c_str());
        std::exit(1);
    }
}

// A sine plus a small sawtooth, which stays between -1000 and 1006; the integer encoding in
// make_pds relies on that range. The + 1 keeps channel 0 from having a sine that is zero
// throughout.
inline double wave(std::uint64_t k, int channel) {
    return 1000.0 * std::sin(static_cast<double>(k) * 0.001 * (channel + 1)) + static_cast<double>(k % 7);
}

// A ZIP archive built in memory, entries stored or raw-deflated at level 1.
class MiniZip {
public:
    // Appends the local header, the name and the payload, and remembers what the directory must
    // repeat. Sizes and checksum are known beforehand, so they go straight into the header. ZIP
    // wants the checksum of the uncompressed bytes, hence data and not payload.
    void add(const std::string& name, const std::vector<std::uint8_t>& data, bool deflate) {
        std::vector<std::uint8_t> payload = deflate ? deflate_raw(data) : data;
        const auto crc = static_cast<std::uint32_t>(crc32(0, data.data(), static_cast<uInt>(data.size())));
        // The offset is the buffer size before the header is appended, that is, where this entry
        // starts. Offsets and sizes have 32 bits, so the archive must stay below 4 GiB.
        Dir d{name, static_cast<std::uint32_t>(out_.size()), crc, static_cast<std::uint32_t>(payload.size()),
              static_cast<std::uint32_t>(data.size()), static_cast<std::uint16_t>(deflate ? 8 : 0)};
        append_le(out_, 0x04034b50, 4);
        append_le(out_, 20, 2);
        append_le(out_, 0, 2);
        append_le(out_, d.method, 2);
        append_le(out_, 0, 4);
        append_le(out_, d.crc, 4);
        append_le(out_, d.csize, 4);
        append_le(out_, d.usize, 4);
        append_le(out_, name.size(), 2);
        append_le(out_, 0, 2);
        out_.insert(out_.end(), name.begin(), name.end());
        out_.insert(out_.end(), payload.begin(), payload.end());
        dir_.push_back(d);
    }
    // Writes the central directory and the end record, then gives the buffer away. Call it once,
    // after the last add.
    std::vector<std::uint8_t> finish() {
        const auto dir_at = static_cast<std::uint32_t>(out_.size());
        for (const Dir& d : dir_) {
            append_le(out_, 0x02014b50, 4);
            append_le(out_, 20, 2);
            append_le(out_, 20, 2);
            append_le(out_, 0, 2);
            append_le(out_, d.method, 2);
            append_le(out_, 0, 4);
            append_le(out_, d.crc, 4);
            append_le(out_, d.csize, 4);
            append_le(out_, d.usize, 4);
            append_le(out_, d.name.size(), 2);
            append_le(out_, 0, 2);
            append_le(out_, 0, 2);
            append_le(out_, 0, 2);
            append_le(out_, 0, 2);
            append_le(out_, 0, 4);
            append_le(out_, d.offset, 4);
            out_.insert(out_.end(), d.name.begin(), d.name.end());
        }
        const auto dir_size = static_cast<std::uint32_t>(out_.size() - dir_at);
        append_le(out_, 0x06054b50, 4);
        append_le(out_, 0, 4);
        // The same count twice: entries on this disk and entries in total. Two bytes limit the
        // archive to 65 535 entries.
        append_le(out_, dir_.size(), 2);
        append_le(out_, dir_.size(), 2);
        append_le(out_, dir_size, 4);
        append_le(out_, dir_at, 4);
        append_le(out_, 0, 2);
        // A member is not moved implicitly on return; without the move the whole archive would be
        // copied.
        return std::move(out_);
    }

private:
    struct Dir {
        std::string name;
        std::uint32_t offset, crc, csize, usize;
        std::uint16_t method;
    };
    static std::vector<std::uint8_t> deflate_raw(const std::vector<std::uint8_t>& data) {
        z_stream s{};
        // The negative window size makes zlib leave out its own header and trailer, as ZIP's
        // method 8 requires.
        deflateInit2(&s, 1, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
        // Room for the worst case, asked for after the level is set, lets a single call with
        // Z_FINISH complete the stream.
        std::vector<std::uint8_t> out(deflateBound(&s, static_cast<uLong>(data.size())));
        s.next_in = const_cast<Bytef*>(data.data());
        s.avail_in = static_cast<uInt>(data.size());
        s.next_out = out.data();
        s.avail_out = static_cast<uInt>(out.size());
        deflate(&s, Z_FINISH);
        out.resize(s.total_out);
        deflateEnd(&s);
        return out;
    }
    std::vector<std::uint8_t> out_;
    std::vector<Dir> dir_;
};

}  // namespace pw_detail

// Twenty channels (Int16, UInt16, Int32, Single; 1000, 500, 200 and 50 Hz), one block per
// channel per second, blocks back to back; each channel has a calibration record.
inline LoadFixture make_pds(const std::filesystem::path& dir, std::uint64_t target_bytes) {
    using namespace pw_detail;
    struct Spec {
        std::uint8_t type;  // name-table code
        std::uint32_t size;
        std::uint32_t rate;
    };
    std::vector<Spec> specs;
    const std::uint32_t rates[] = {1000, 500, 200, 50};
    const std::uint8_t types[] = {2, 3, 4, 6};
    for (int i = 0; i < 20; ++i) {
        std::uint8_t t = types[i % 4];
        // The type changes with every channel, the rate with every fourth: channel 6 gets code 4,
        // four bytes and 500 Hz. Channels 16 to 19 start over at 1000 Hz.
        specs.push_back({t, t == 2 || t == 3 ? 2u : 4u, rates[(i / 4) % 4]});
    }
    std::uint64_t per_second = 0;
    for (const auto& s : specs) per_second += std::uint64_t{s.size} * s.rate;
    // The specs above give 33 000 bytes per second, so a target of 100 000 000 yields 3030
    // seconds. Only samples count towards the target; tables and calibration records come on top.
    // A tiny target still gives one second.
    const std::uint64_t seconds = std::max<std::uint64_t>(1, target_bytes / per_second);

    const std::uint64_t names_at = 144 + 32 * 256;
    const std::uint64_t index_at = names_at + 304 * specs.size();
    const std::uint64_t blocks = seconds * specs.size();
    // Tables and block index get their final size here, zeroed, because later steps append behind
    // them and only fill them in place.
    std::vector<std::uint8_t> b(index_at + 16 + 64 * blocks, 0);
    put_le(b, 0, 1, 4);
    const std::uint16_t date[8] = {2024, 6, 0, 2, 13, 45, 10, 500};
    for (int i = 0; i < 8; ++i) put_le(b, 24 + 2 * i, date[i], 2);
    put_le(b, 144, 1, 4);
    put_le(b, 148, 3, 4);
    put_le(b, 152, specs.size(), 8);
    put_le(b, 160, names_at, 8);
    put_le(b, 176, 1, 4);
    put_le(b, 180, 1, 4);
    put_le(b, 184, blocks, 8);
    put_le(b, 192, index_at, 8);
    for (std::size_t c = 0; c < specs.size(); ++c) {
        const std::string name = "Channel " + std::to_string(c);
        const std::uint64_t at = names_at + 304 * c;
        // Two bytes per character from offset 8 on; the next field at 176 leaves room for 84
        // characters.
        for (std::size_t k = 0; k < name.size(); ++k) put_le(b, at + 8 + 2 * k, static_cast<unsigned char>(name[k]), 2);
        put_le(b, at + 176, 'V', 2);
        b[at + 208] = specs[c].type;
        const std::string rec = "<PcodeRecord name=\"" + name +
                                "\"><mathNode xsi:type=\"BinaryNode\" mathOperator=\"mult\">"
                                "<a xsi:type=\"ChannelNode\"/><b xsi:type=\"ConstNode\" value=\"0.01\"/>"
                                "</mathNode></PcodeRecord>";
        // The calibration records land behind the index, so the first samples start after them.
        // The insert may move the buffer, which is why everything is addressed by offset.
        b.insert(b.end(), rec.begin(), rec.end());
    }
    LoadFixture fx;
    fx.counts.assign(specs.size(), 0);
    b.reserve(b.size() + seconds * per_second);
    // Counts blocks over all channels: second 2, channel 3 is block 2 x 20 + 3 = 43.
    std::uint64_t j = 0;
    for (std::uint64_t sec = 0; sec < seconds; ++sec) {
        for (std::size_t c = 0; c < specs.size(); ++c, ++j) {
            const Spec& s = specs[c];
            const std::uint64_t rec = index_at + 16 + 64 * j;
            put_le(b, rec, sec * 10'000'000ull, 8);
            // A second counts as 10 000 000 units, so 500 Hz gives a step of 20 000.
            put_le(b, rec + 8, 10'000'000ull / s.rate, 4);
            put_le(b, rec + 12, s.rate, 4);
            // Must come before the samples are appended: the current size is where this block's
            // data will begin. The field has four bytes, so block starts must stay below 4 GiB.
            put_le(b, rec + 40, b.size(), 4);
            put_le(b, rec + 52, c, 4);
            for (std::uint32_t k = 0; k < s.rate; ++k) {
                const double v = wave(fx.counts[c] + k, static_cast<int>(c));
                std::uint32_t raw;
                if (s.type == 6) {
                    const float f = static_cast<float>(v);
                    std::memcpy(&raw, &f, 4);
                } else {
                    // Scaled and shifted, the signal lies between 10000 and 30060, which fits
                    // signed and unsigned 16 bits alike. The cast goes through a signed integer
                    // because converting a negative double to an unsigned type is undefined.
                    raw = static_cast<std::uint32_t>(static_cast<std::int32_t>(v * 10) + 20000);
                }
                append_le(b, raw, static_cast<int>(s.size));
            }
            // Raised only after the block, since the loop adds k to the old count itself.
            fx.counts[c] += s.rate;
        }
    }
    for (auto n : fx.counts) fx.samples += n;
    fx.path = dir / "bench.pds";
    write_or_die(fx.path, b);
    fx.file_bytes = b.size();
    return fx;
}

// A run archive of `segments` one-minute segments with twenty channels (500, 200, 100, 50 Hz).
inline LoadFixture make_wintax(const std::filesystem::path& dir, int segments) {
    using namespace pw_detail;
    const int channels = 20;
    const std::uint32_t rates[] = {500, 200, 100, 50};
    LoadFixture fx;
    fx.counts.assign(channels, 0);
    MiniZip run;
    std::string header = "<?xml version=\"1.0\"?>\n<RunLapHeader><Laps>\n";
    for (int s = 0; s < segments; ++s) {
        const std::string folder = "Lap_" + std::to_string(s + 1);
        header += "<Lap><Path>" + folder + "\\cableData.ztx</Path>";
        header += "<Name>CronoTime</Name><Data>60</Data>";
        // Each segment spans 1200 counts and the next follows without a gap: the second runs from
        // 1200 to 2399.
        header += "<Name>AbsFreeCountStart</Name><Data>" + std::to_string(s * 1200) + "</Data>";
        header += "<Name>AbsFreeCountEnd</Name><Data>" + std::to_string(s * 1200 + 1199) + "</Data>";
        if (s == 0) header += "<Name>StartTime</Name><Data>1717335910</Data>";
        header += "</Lap>\n";

        std::vector<std::uint8_t> table;
        MiniZip seg;
        std::vector<std::uint8_t> records;
        for (int c = 0; c < channels; ++c) {
            std::string name = "Chan" + std::to_string(c);
            // Pads the name with zeros to exactly 16 bytes; with the eight bytes below, a record
            // has 24.
            name.resize(16, '\0');
            records.insert(records.end(), name.begin(), name.end());
            records.insert(records.end(), 8, 0);
        }
        append_be(table, 0, 2);
        append_be(table, 1, 2);
        // The records are built first because their size enters the header: 20 bytes of header and
        // 20 x 24 of records make 500. The numbers here are big-endian, unlike the samples.
        append_be(table, 8 + 12 + records.size(), 4);
        append_be(table, records.size(), 4);
        append_be(table, 20, 4);
        append_be(table, 4, 2);
        append_be(table, 0, 2);
        table.insert(table.end(), records.begin(), records.end());
        seg.add("dltable.t04", table, true);
        for (int c = 0; c < channels; ++c) {
            // One minute of samples: 500 Hz gives 30 000 values, or 240 000 bytes before
            // deflating.
            const std::uint32_t n = rates[c % 4] * 60;
            std::vector<std::uint8_t> sar;
            sar.reserve(8 * n);
            for (std::uint32_t k = 0; k < n; ++k) {
                double v = wave(fx.counts[c] + k, c);
                std::uint64_t u;
                std::memcpy(&u, &v, 8);
                append_le(sar, u, 8);
            }
            fx.counts[c] += n;
            // The file name repeats the channel name from the table, so the two must change
            // together.
            seg.add("Chan" + std::to_string(c) + ".sar", sar, true);
        }
        // Stored as it is, since the entries inside are already deflated.
        run.add(folder + "/cableData.ztx", seg.finish(), false);
    }
    header += "</Laps></RunLapHeader>\n";
    // Added after the loop, because each segment adds its own lap to the text.
    run.add("RunLapHeader.xml", std::vector<std::uint8_t>(header.begin(), header.end()), true);
    std::vector<std::uint8_t> bytes = run.finish();
    for (auto n : fx.counts) fx.samples += n;
    fx.path = dir / "bench_run.zip";
    write_or_die(fx.path, bytes);
    fx.file_bytes = bytes.size();
    return fx;
}

}  // namespace lum::bench
