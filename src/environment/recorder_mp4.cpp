/*
 * Serialises an MP4 file front to back: mp4_file_type_box and mp4_movie_box build boxes in memory
 * with BoxWriter, Mp4File puts bytes on disk through its buffer, and Mp4Writer ties the two
 * together. Calls run start, add_video_track, write_sample per picture, finish; the track must be
 * set before finish, which turns the collected Mp4Track tables into the movie box. Offsets in
 * those tables come from Mp4File::position, so the media bytes must go through the same file
 * object. The first system error is kept in error_ and stops later writes, and the temporary is
 * removed unless commit got through its rename.
 */
#include "environment/recorder_mp4.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/files.h"

namespace lum {

namespace {

// Builds nested boxes in one byte vector, numbers in big-endian order. A box's size is known only
// once its content is written, so begin leaves a zero size and remembers its offset, and end fills
// it in. Each begin or begin_full needs its own end, innermost first.
class BoxWriter {
public:
    void u8(std::uint32_t v) { b_.push_back(static_cast<std::uint8_t>(v)); }
    void u16(std::uint32_t v) { u8(v >> 8); u8(v); }
    void u32(std::uint32_t v) { u16(v >> 16); u16(v & 0xffff); }
    void u64(std::uint64_t v) { u32(static_cast<std::uint32_t>(v >> 32)); u32(static_cast<std::uint32_t>(v)); }
    void zeros(std::size_t n) { b_.insert(b_.end(), n, 0); }
    void fourcc(const char* t) { b_.insert(b_.end(), t, t + 4); }
    void bytes(std::span<const std::uint8_t> s) { b_.insert(b_.end(), s.begin(), s.end()); }
    void begin(const char* type) {
        open_.push_back(b_.size());
        u32(0);
        fourcc(type);
    }
    void begin_full(const char* type, std::uint8_t version, std::uint32_t flags) {
        begin(type);
        u32((std::uint32_t(version) << 24) | (flags & 0xffffff));
    }
    // Closes the innermost open box; the size counts the 8 header bytes too. For vmhd below that
    // is 8 + 4 for version and flags + 8 zeros = 20. Some box must be open, since the offset stack
    // is read without a check.
    void end() {
        const std::size_t at = open_.back();
        open_.pop_back();
        const auto size = static_cast<std::uint32_t>(b_.size() - at);
        for (int i = 0; i < 4; ++i) b_[at + i] = static_cast<std::uint8_t>(size >> (24 - 8 * i));
    }
    // A unity transformation matrix (16.16 and 2.30 fixed point).
    void matrix() {
        const std::uint32_t m[9] = {0x00010000, 0, 0, 0, 0x00010000, 0, 0, 0, 0x40000000};
        for (std::uint32_t v : m) u32(v);
    }
    std::vector<std::uint8_t> take() { return std::move(b_); }

private:
    std::vector<std::uint8_t> b_;
    std::vector<std::size_t> open_;
};

constexpr std::uint64_t kU32Max = std::numeric_limits<std::uint32_t>::max();

// Creation and modification times stay 0: the file carries no clock reading.
void time_fields(BoxWriter& w, bool wide, std::uint32_t timescale, std::uint64_t duration) {
    // `wide` has to match the version given to begin_full: version 1 holds 64-bit times and
    // duration, version 0 holds 32-bit ones, and a mismatch would shift every field after them.
    if (wide) {
        w.u64(0);
        w.u64(0);
        w.u32(timescale);
        w.u64(duration);
    } else {
        w.u32(0);
        w.u32(0);
        w.u32(timescale);
        w.u32(static_cast<std::uint32_t>(duration));
    }
}

void avc1_entry(BoxWriter& w, const Mp4Track& t) {
    w.begin("avc1");
    w.zeros(6);
    w.u16(1);  // data reference index
    w.zeros(16);
    w.u16(t.width);
    w.u16(t.height);
    w.u32(0x00480000);  // 72 dpi
    w.u32(0x00480000);
    w.u32(0);
    w.u16(1);  // frames per sample
    w.zeros(32);  // compressor name
    w.u16(0x0018);
    w.u16(0xffff);
    w.begin("avcC");
    w.u8(1);
    // These three bytes repeat bytes 1 to 3 of the SPS, after its NAL header byte; the size tests
    // matter only for a track that did not pass add_video_track, which demands 4 bytes.
    w.u8(t.sps.size() > 1 ? t.sps[1] : 0);  // profile
    w.u8(t.sps.size() > 2 ? t.sps[2] : 0);  // compatibility
    w.u8(t.sps.size() > 3 ? t.sps[3] : 0);  // level
    // The samples handed to write_sample must therefore carry 4-byte lengths before their NAL
    // units, not start codes: the bytes are stored as given.
    w.u8(0xff);  // 4-byte lengths
    w.u8(0xe1);  // one SPS
    w.u16(static_cast<std::uint32_t>(t.sps.size()));
    w.bytes(t.sps);
    w.u8(1);  // one PPS
    w.u16(static_cast<std::uint32_t>(t.pps.size()));
    w.bytes(t.pps);
    w.end();
    w.end();
}

}  // namespace

std::vector<std::uint8_t> mp4_file_type_box() {
    BoxWriter w;
    w.begin("ftyp");
    w.fourcc("isom");
    w.u32(512);
    for (const char* b : {"isom", "iso2", "avc1", "mp41"}) w.fourcc(b);
    w.end();
    return w.take();
}

std::vector<std::uint8_t> mp4_movie_box(const Mp4Track& t) {
    const std::uint64_t count = t.sample_sizes.size();
    const std::uint32_t timescale = std::max<std::uint32_t>(1, t.timescale);
    const std::uint64_t media_duration = count;
    // Media time ticks once per sample, movie time runs in units of 1/1000 s: 100 samples at
    // timescale 30 give 100 * 1000 / 30 = 3333, rounded down.
    const std::uint64_t movie_duration = count * kMp4MovieTimescale / timescale;
    const bool wide_movie = movie_duration > kU32Max;
    const bool wide_media = media_duration > kU32Max;
    BoxWriter w;
    w.begin("moov");

    w.begin_full("mvhd", wide_movie ? 1 : 0, 0);
    time_fields(w, wide_movie, kMp4MovieTimescale, movie_duration);
    w.u32(0x00010000);  // rate 1.0
    w.u16(0x0100);      // volume 1.0
    w.zeros(10);
    w.matrix();
    w.zeros(24);
    w.u32(2);  // next track id
    w.end();

    w.begin("trak");
    w.begin_full("tkhd", wide_movie ? 1 : 0, 0x000003);  // enabled, in the movie
    if (wide_movie) {
        w.u64(0);
        w.u64(0);
        w.u32(1);
        w.u32(0);
        w.u64(movie_duration);
    } else {
        w.u32(0);
        w.u32(0);
        w.u32(1);  // track id
        w.u32(0);
        w.u32(static_cast<std::uint32_t>(movie_duration));
    }
    w.zeros(8);
    w.u16(0);  // layer
    w.u16(0);  // alternate group
    w.u16(0);  // volume: not audio
    w.u16(0);
    w.matrix();
    w.u32(t.width << 16);
    w.u32(t.height << 16);
    w.end();

    w.begin("mdia");
    w.begin_full("mdhd", wide_media ? 1 : 0, 0);
    time_fields(w, wide_media, timescale, media_duration);
    // The language code "und" packed as three 5-bit letters: 21, 14 and 4 give 0x55c4.
    w.u16((('u' - 0x60) << 10) | (('n' - 0x60) << 5) | ('d' - 0x60));
    w.u16(0);
    w.end();
    w.begin_full("hdlr", 0, 0);
    w.u32(0);
    w.fourcc("vide");
    w.zeros(12);
    static const char kName[] = "VideoHandler";
    w.bytes(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(kName), sizeof kName));
    w.end();

    w.begin("minf");
    w.begin_full("vmhd", 0, 1);
    w.zeros(8);
    w.end();
    w.begin("dinf");
    w.begin_full("dref", 0, 0);
    w.u32(1);
    w.begin_full("url ", 0, 1);  // the media data is in this file
    w.end();
    w.end();
    w.end();

    w.begin("stbl");
    w.begin_full("stsd", 0, 0);
    w.u32(1);
    avc1_entry(w, t);
    w.end();
    w.begin_full("stts", 0, 0);
    if (count > 0) {
        w.u32(1);
        w.u32(static_cast<std::uint32_t>(count));
        w.u32(1);
    } else {
        w.u32(0);
    }
    w.end();
    w.begin_full("stss", 0, 0);
    w.u32(static_cast<std::uint32_t>(t.sync_samples.size()));
    for (std::uint32_t s : t.sync_samples) w.u32(s);
    w.end();
    w.begin_full("stsc", 0, 0);
    // A single entry is enough since write_sample gives each sample a chunk of its own, and an
    // entry holds until another begins.
    if (count > 0) {
        w.u32(1);
        w.u32(1);  // from the first chunk on
        w.u32(1);  // one sample per chunk
        w.u32(1);  // sample description 1
    } else {
        w.u32(0);
    }
    w.end();
    w.begin_full("stsz", 0, 0);
    w.u32(0);
    w.u32(static_cast<std::uint32_t>(count));
    for (std::uint32_t s : t.sample_sizes) w.u32(s);
    w.end();
    // The table has one entry width, so a single offset above 0xffffffff moves all entries to 64
    // bits.
    const bool wide_offsets = std::any_of(t.chunk_offsets.begin(), t.chunk_offsets.end(), [](std::uint64_t o) { return o > kU32Max; });
    w.begin_full(wide_offsets ? "co64" : "stco", 0, 0);
    w.u32(static_cast<std::uint32_t>(t.chunk_offsets.size()));
    for (std::uint64_t o : t.chunk_offsets) {
        if (wide_offsets)
            w.u64(o);
        else
            w.u32(static_cast<std::uint32_t>(o));
    }
    w.end();
    w.end();  // stbl

    w.end();  // minf
    w.end();  // mdia
    w.end();  // trak
    w.end();  // moov
    return w.take();
}

// --- the file ---

Mp4File::Mp4File(int fd, std::filesystem::path temp, std::filesystem::path final_path)
    : fd_(fd), temp_(std::move(temp)), final_(std::move(final_path)) {
    buffer_.reserve(kBufferSize);
}

Mp4File::~Mp4File() {
    if (fd_ >= 0) ::close(fd_);
    if (!committed_) ::unlink(temp_.c_str());
}

Result<std::unique_ptr<Mp4File>> Mp4File::create(const std::filesystem::path& final_path) {
    auto created = create_save_temp(final_path, ".part-");
    if (!created) return std::move(created).take_error();
    return std::unique_ptr<Mp4File>(new Mp4File(created->fd, created->temp, created->target));
}

Status Mp4File::failed(int err) {
    if (!error_) error_ = system_error_text(err);
    return fail(*error_);
}

Status Mp4File::raw_write(const std::uint8_t* p, std::size_t n) {
    while (n > 0) {
        std::size_t chunk = n;
        // The limit cuts the write short at exactly fail_past_: with 8192 bytes flushed and a
        // limit of 10000, a 4000-byte write puts out 1808 bytes, then fails with ENOSPC on the
        // next pass.
        if (fail_past_) {
            if (flushed_ >= *fail_past_) return failed(ENOSPC);
            chunk = static_cast<std::size_t>(std::min<std::uint64_t>(chunk, *fail_past_ - flushed_));
        }
        const ssize_t w = ::write(fd_, p, chunk);
        if (w < 0) {
            if (errno == EINTR) continue;
            return failed(errno);
        }
        p += w;
        n -= static_cast<std::size_t>(w);
        flushed_ += static_cast<std::uint64_t>(w);
    }
    return {};
}

Status Mp4File::raw_write_at(std::uint64_t offset, const std::uint8_t* p, std::size_t n) {
    while (n > 0) {
        // pwrite leaves the descriptor's own offset alone, so appends afterwards continue at the
        // end of the file; flushed_ stays as it is because nothing grows.
        const ssize_t w = ::pwrite(fd_, p, n, static_cast<off_t>(offset));
        if (w < 0) {
            if (errno == EINTR) continue;
            return failed(errno);
        }
        p += w;
        n -= static_cast<std::size_t>(w);
        offset += static_cast<std::uint64_t>(w);
    }
    return {};
}

Status Mp4File::flush() {
    if (error_) return fail(*error_);
    if (buffer_.empty()) return {};
    Status s = raw_write(buffer_.data(), buffer_.size());
    buffer_.clear();
    return s;
}

Status Mp4File::write(std::span<const std::uint8_t> bytes) {
    if (error_) return fail(*error_);
    if (fd_ < 0) return failed(EBADF);
    position_ += bytes.size();
    // What is already buffered goes out first to keep the byte order: with 8000 bytes waiting, a
    // 200-byte write flushes them and then waits in the buffer itself, while one of 8192 or more
    // goes straight to the system.
    if (buffer_.size() + bytes.size() <= kBufferSize) {
        buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
        return {};
    }
    if (Status s = flush(); !s) return s;
    if (bytes.size() >= kBufferSize) return raw_write(bytes.data(), bytes.size());
    buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
    return {};
}

Status Mp4File::write_at(std::uint64_t offset, std::span<const std::uint8_t> bytes) {
    if (Status s = flush(); !s) return s;
    if (!in_range(offset, bytes.size())) return failed(EINVAL);
    return raw_write_at(offset, bytes.data(), bytes.size());
}

// Testing the offset first keeps the subtraction from wrapping, and avoids offset + n, which could
// overflow.
bool Mp4File::in_range(std::uint64_t offset, std::size_t n) const { return offset <= flushed_ && n <= flushed_ - offset; }

Status Mp4File::commit() {
    if (Status s = flush(); !s) return s;
    // The data must reach the disk before the rename, or a crash could leave the final name on
    // incomplete content.
    if (::fsync(fd_) != 0) return failed(errno);
    const int fd = fd_;
    // Dropped before close: after a failed close the destructor must not close the number again,
    // as it may belong to another file by then.
    fd_ = -1;
    if (::close(fd) != 0) return failed(errno);
    if (::rename(temp_.c_str(), final_.c_str()) != 0) return failed(errno);
    committed_ = true;
    return {};
}

// --- the writer ---

Status Mp4Writer::start() {
    if (Status s = file_->write(mp4_file_type_box()); !s) return s;
    // This is 32, the length of ftyp; finish needs it to find the size field.
    mdat_start_ = file_->position();
    // A 64-bit size, filled in at the end: the media data may pass 4 GiB.
    BoxWriter w;
    w.u32(1);
    w.fourcc("mdat");
    w.u64(0);
    return file_->write(w.take());
}

Status Mp4Writer::add_video_track(std::uint32_t timescale, std::uint32_t width, std::uint32_t height,
                                  std::span<const std::uint8_t> sps, std::span<const std::uint8_t> pps) {
    // The sample description holds 16-bit sizes and 16-bit parameter-set lengths.
    if (width == 0 || height == 0 || width > 0xffff || height > 0xffff || sps.size() < 4 || sps.size() > 0xffff ||
        pps.empty() || pps.size() > 0xffff)
        return fail(system_error_text(EINVAL));
    track_.timescale = std::max<std::uint32_t>(1, timescale);
    track_.width = width;
    track_.height = height;
    track_.sps.assign(sps.begin(), sps.end());
    track_.pps.assign(pps.begin(), pps.end());
    return {};
}

Status Mp4Writer::write_sample(std::span<const std::uint8_t> sample, bool sync) {
    if (sample.size() > kU32Max) return fail(system_error_text(EFBIG));
    // Taken before the write, which moves the position; the first sample after start lands at 32 +
    // 16 = 48. The tables grow only after a successful write, so sizes and offsets stay equally
    // long.
    const std::uint64_t offset = file_->position();
    if (Status s = file_->write(sample); !s) return s;
    track_.chunk_offsets.push_back(offset);
    track_.sample_sizes.push_back(static_cast<std::uint32_t>(sample.size()));
    if (sync) track_.sync_samples.push_back(static_cast<std::uint32_t>(track_.sample_sizes.size()));
    return {};
}

Status Mp4Writer::finish() {
    // Measured before the movie box is appended, header included: 1000 sample bytes give 1048 - 32
    // = 1016, stored at offset 32 + 8 = 40.
    const std::uint64_t mdat_size = file_->position() - mdat_start_;
    std::uint8_t be[8];
    for (int i = 0; i < 8; ++i) be[i] = static_cast<std::uint8_t>(mdat_size >> (56 - 8 * i));
    if (Status s = file_->write_at(mdat_start_ + 8, be); !s) return s;
    if (Status s = file_->write(mp4_movie_box(track_)); !s) return s;
    return file_->commit();
}

}  // namespace lum
