#pragma once
// One WinTAX segment archive "cableData.ztx": the channel table "dltable.t04" and one ".sar"
// file of little-endian doubles per channel, appended to the run being assembled.

#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/byte_cursor.h"
#include "base/result.h"
#include "importers/wintax_header.h"
#include "model/zip.h"

namespace lum {


struct WintaxAssembly {
    std::vector<std::string> names;
    std::vector<std::vector<double>> times;
    std::vector<std::vector<double>> values;
    std::unordered_map<std::string, std::size_t> index_by_name;
    std::vector<std::uint32_t> rates;  // Hz, per channel, from the first segment that holds it
    // Partial-import events met while reading (a renamed duplicate), in order; the run reader
    // moves them into the recording's warnings.
    std::vector<std::string> warnings;
};

// One channel of a segment, checked and inflated but not yet placed on the run's timeline.
struct WintaxDecodedChannel {
    std::string name;
    std::uint32_t rate = 0;   // Hz
    std::uint64_t count = 0;  // samples kept (the file may hold more)
    std::size_t offset = 0;   // of its little-endian doubles in the segment's bytes
};

struct WintaxDecodedSegment {
    std::vector<WintaxDecodedChannel> channels;  // table order
    // Every channel's inflated bytes end to end; kept from one segment to the next so that a
    // run's segments reuse the same pages.
    std::unique_ptr<std::uint8_t[]> bytes;
    std::size_t capacity = 0;
    std::size_t used = 0;
    std::string folder;                 // the segment's, for messages
    std::vector<std::string> warnings;  // what this segment's reading left out or doubts
    // Bytes left to the reading, shared with the segments decoded alongside: a channel takes what
    // its samples will need in the run and what its bytes add to this buffer, and one that finds
    // too little left is skipped with a warning. Null: no bound.
    std::atomic<std::uint64_t>* budget = nullptr;
};

// Takes `bytes` from a shared budget (null: no bound); false, taking nothing, when fewer are left.
bool take_budget(std::atomic<std::uint64_t>* budget, std::uint64_t bytes);
void give_budget(std::atomic<std::uint64_t>* budget, std::uint64_t bytes);
std::uint64_t budget_left(const std::atomic<std::uint64_t>* budget);

// Reading a segment in two steps: the decoding needs nothing of the run, so segments can be
// decoded side by side; appending them in segment order gives the same run as
// read_wintax_channel_table on each in turn. `out` is emptied first, its buffer reused.
Status decode_wintax_segment(Bytes archive, const WintaxSegment& segment, WintaxDecodedSegment& out);
// A segment as its table and directory describe it, every member taken to inflate to its declared
// size: what decode_wintax_segment gives when they do, so that the run's channels can be sized and
// laid out before a member is inflated.
struct WintaxPlannedChannel {
    WintaxDecodedChannel channel;  // its offset unused
    std::size_t entry = 0;         // its member, in `entries`
    std::size_t warnings_end = 0;  // the segment's warnings up to this channel's, its value check aside
};
struct WintaxSegmentPlan {
    std::vector<ZipEntry> entries;  // the segment archive's directory
    std::vector<WintaxPlannedChannel> channels;
    std::vector<std::string> warnings;
    std::uint64_t inflated_bytes = 0;  // declared bytes of the members the decoding inflates
};
// False when the segment has more to it than a plan can tell (an error, a member that is not a plain
// one of its declared size): only decode_wintax_segment reads it as it is.
bool plan_wintax_segment(Bytes archive, const WintaxSegment& segment, WintaxSegmentPlan& plan);
// No channel of a logger reaches this; bytes that are not samples often do.
inline bool wintax_value_implausible(double v) { return std::fabs(v) >= 1e300; }
// The warning of a channel whose first `count` little-endian doubles at `p` hold one no sensor gives.
void warn_of_implausible_values(const std::string& name, const std::string& folder, const std::uint8_t* p,
                                std::uint64_t count, std::vector<std::string>& warnings);
// Where each channel of a segment goes in the run (opening the channels it names first), with the
// warnings of renamed duplicates and changed rates in assembly.warnings.
std::vector<std::size_t> place_wintax_channels(std::span<const WintaxDecodedChannel> channels,
                                               const std::string& folder, WintaxAssembly& assembly);
// `time_to_come`: seconds of run from this segment on, a hint that only sizes the channels.
void append_wintax_segment(const WintaxDecodedSegment& decoded, double time_offset, WintaxAssembly& assembly,
                           double time_to_come = 0.0);
Status read_wintax_channel_table(Bytes archive, const WintaxSegment& segment, double time_offset,
                                 WintaxAssembly& assembly);
// Later entries of the same name win.
std::unordered_map<std::string, const ZipEntry*> entries_by_name(const std::vector<ZipEntry>& entries);
std::vector<std::string> channel_table_names(Bytes section);
// The channel names of a segment archive's "dltable.t04", or the message that refuses it.
Result<std::vector<std::string>> wintax_segment_channel_names(Bytes archive, std::string_view folder);
std::string channel_section_outside_message();

}  // namespace lum
