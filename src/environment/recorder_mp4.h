#pragma once
// The MP4 file of the video recorder: one H.264 track, samples appended to one media-data box
// with a 64-bit size, the movie box written at the end. The file is written as a temporary
// beside its path and renamed onto it only once complete, so an error or a killed process never
// leaves a half-written video under the user's name.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/result.h"

namespace lum {

// What the movie box describes: one video track, one sample per chunk.
struct Mp4Track {
    std::uint32_t timescale = 30;  // ticks per second; every sample lasts one tick
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> sps, pps;
    std::vector<std::uint32_t> sample_sizes;
    std::vector<std::uint64_t> chunk_offsets;  // one per sample, from the start of the file
    std::vector<std::uint32_t> sync_samples;   // 1-based sample numbers
};

constexpr std::uint32_t kMp4MovieTimescale = 1000;

// ftyp: isom, minor version 512, isom iso2 avc1 mp41.
std::vector<std::uint8_t> mp4_file_type_box();
// moov with mvhd and the track; offsets past 4 GiB switch the chunk table to co64.
std::vector<std::uint8_t> mp4_movie_box(const Mp4Track& track);

// A file written through an 8192-byte buffer. The first error sticks: every later call fails
// with it. Until commit() the bytes live in a temporary file beside the final path, which the
// destructor removes.
class Mp4File {
public:
    static constexpr std::size_t kBufferSize = 8192;

    // Error: the system's text.
    static Result<std::unique_ptr<Mp4File>> create(const std::filesystem::path& final_path);
    ~Mp4File();
    Mp4File(const Mp4File&) = delete;
    Mp4File& operator=(const Mp4File&) = delete;

    Status write(std::span<const std::uint8_t> bytes);
    // Overwrites bytes already written (after flushing the buffer); the position stays.
    Status write_at(std::uint64_t offset, std::span<const std::uint8_t> bytes);
    std::uint64_t position() const { return position_; }
    // Flushes, syncs and closes the temporary, then renames it onto the final path.
    Status commit();

    const std::filesystem::path& temporary_path() const { return temp_; }
    // Test seam: writes that would put bytes past this size fail as a full disk would.
    void fail_writes_past(std::uint64_t size) { fail_past_ = size; }

private:
    Mp4File(int fd, std::filesystem::path temp, std::filesystem::path final_path);
    Status flush();
    Status raw_write(const std::uint8_t* p, std::size_t n);
    Status raw_write_at(std::uint64_t offset, const std::uint8_t* p, std::size_t n);
    Status failed(int err);
    bool in_range(std::uint64_t offset, std::size_t n) const;

    int fd_ = -1;
    std::filesystem::path temp_, final_;
    std::vector<std::uint8_t> buffer_;
    std::uint64_t position_ = 0;   // logical end of the file, buffer included
    std::uint64_t flushed_ = 0;    // bytes already handed to the system
    std::optional<std::string> error_;
    std::optional<std::uint64_t> fail_past_;
    bool committed_ = false;
};

// ftyp, mdat, samples, moov. Each step's error is the file's (system) text; the caller words it.
class Mp4Writer {
public:
    explicit Mp4Writer(std::unique_ptr<Mp4File> file) : file_(std::move(file)) {}

    Status start();
    Status add_video_track(std::uint32_t timescale, std::uint32_t width, std::uint32_t height,
                           std::span<const std::uint8_t> sps, std::span<const std::uint8_t> pps);
    Status write_sample(std::span<const std::uint8_t> sample, bool sync);
    // Completes the media data, writes the movie box and commits the file.
    Status finish();

    std::uint64_t sample_count() const { return track_.sample_sizes.size(); }
    Mp4File& file() { return *file_; }

private:
    std::unique_ptr<Mp4File> file_;
    Mp4Track track_;
    std::uint64_t mdat_start_ = 0;
};

}  // namespace lum
