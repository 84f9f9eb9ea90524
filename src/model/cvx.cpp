#include "model/cvx.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <span>
#include <system_error>

#include <unistd.h>

#include <fmt/format.h>

#include "base/atomic_file_writer.h"
#include "base/files.h"
#include "base/read_at.h"
#include "base/huge_pages.h"
#include "base/inflate.h"
#include "base/run_pieces.h"
#include "base/memory_ceiling.h"
#include "base/text.h"
#include "base/uninit_vector.h"
#include "model/channel_settings.h"
#include "model/cvx_encoding.h"
#include "model/cvx_meta.h"

namespace lum {

namespace {

// Blobs are inflated on several threads only when there is enough to share out.
constexpr std::uint64_t kParallelReadBytes = 1u << 20;

std::string too_much_data() { return tr("Trop de données pour un fichier CVX.", "Too much data for a CVX file."); }

std::string channel_too_much_data(const std::string& name) {
    return trf("Canal {} : trop de données pour un fichier CVX.", "Channel {}: too much data for a CVX file.",
               quote_name(name));
}

std::string misaligned(const std::string& name) {
    return trf("Canal {} : temps/valeurs désalignés.", "Channel {}: time and values are misaligned.", quote_name(name));
}

void put_u32(std::vector<std::uint8_t>& out, std::uint64_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

}  // namespace

std::string cvx_meta_error(std::string_view description) {
    return trf("Méta CVX : {}", "CVX metadata: {}", description);
}

std::string cvx_truncated_error() { return tr("Fichier CVX tronqué.", "Truncated CVX file."); }

// ---- writing ----

std::string cvx_not_saved_no_memory() {
    return tr("CVX non enregistré : mémoire insuffisante", "CVX not saved: not enough memory");
}

namespace {

// One blob as the writer takes it: the recording's arrays it is made of, read where they are.
struct BlobPlan {
    std::span<const double> values;  // stored in `enc`
    ValEnc enc{ValEncKind::F64, 1.0, 0.0};
    std::span<const double> stamps;  // an own axis kept whole, stored after the values
    std::uint64_t raw = 0;
};

// What a save writes before the blobs (header, metadata stream, blob count), and the blobs.
struct CvxPlan {
    std::vector<std::uint8_t> head;
    std::vector<BlobPlan> blobs;
};

// Everything the file declares, checked before a byte of it is written.
Result<CvxPlan> plan_cvx(const Dataset& ds, const LapConfig& laps, const std::vector<AliasConfig>& aliases) {
    if (ds.time.size() > kCvxMaxSharedStamps) return fail(too_much_data());
    Meta meta;
    meta.format = 1;
    meta.app_version = fmt::format("{:04}", kAppBuild);
    meta.source = ds.source;
    meta.epoch_utc = ds.epoch_utc;
    meta.epoch_hint_utc = ds.epoch_hint_utc;
    meta.laps = laps;
    meta.aliases = aliases;
    // A shared axis far longer than every channel would not be read back.
    std::uint64_t longest = 0;
    for (const Channel& ch : ds.channels) longest = std::max<std::uint64_t>(longest, ch.values.size());
    if (!cvx_shared_axis_backed(ds.time.size(), longest)) return fail(too_much_data());
    meta.time = encode_time_axis(ds.time);

    CvxPlan plan;
    plan.blobs.reserve(ds.channels.size() + 1);
    if (meta.time.kind == TimeEncKind::Array) plan.blobs.push_back({ds.time, {ValEncKind::F64, 1.0, 0.0}, {}, 8ull * ds.time.size()});
    meta.channels.reserve(ds.channels.size());
    for (const Channel& ch : ds.channels) {
        const std::size_t n = ch.values.size();
        // A file that could not be opened again is refused rather than saved.
        if (ch.time ? ch.time->size() != n : n != ds.time.size()) return fail(misaligned(ch.name));
        if (n > kCvxU32Max) return fail(channel_too_much_data(ch.name));
        ChanMeta cm;
        copy_channel_settings(ch, cm);
        cm.n = n;
        cm.enc = choose_value_encoding(ch.values);
        cm.time = ch.time ? encode_time_axis(*ch.time) : TimeEnc{TimeEncKind::Shared, {}};
        const bool own_stamps = cm.time.kind == TimeEncKind::Array;
        const std::uint64_t raw = static_cast<std::uint64_t>(n) * value_width(cm.enc.kind) + (own_stamps ? 8ull * n : 0ull);
        if (raw > kCvxU32Max) return fail(channel_too_much_data(ch.name));
        plan.blobs.push_back({ch.values, cm.enc, own_stamps ? std::span<const double>(*ch.time) : std::span<const double>{}, raw});
        meta.channels.push_back(std::move(cm));
    }
    if (plan.blobs.size() > kCvxU32Max) return fail(too_much_data());

    const std::string json = write_meta_json(meta);
    if (json.size() > kCvxMaxMetaBytes) return fail(too_much_data());
    const auto cmeta = zlib_compress({reinterpret_cast<const std::uint8_t*>(json.data()), json.size()}, 6);
    if (cmeta.size() > kCvxU32Max) return fail(too_much_data());
    plan.head.reserve(20 + cmeta.size());
    plan.head.insert(plan.head.end(), {'C', 'V', 'X', '1'});
    put_u32(plan.head, kCvxVersion);
    put_u32(plan.head, cmeta.size());
    put_u32(plan.head, json.size());
    plan.head.insert(plan.head.end(), cmeta.begin(), cmeta.end());
    put_u32(plan.head, plan.blobs.size());
    return plan;
}

// Blobs are packed side by side while what they hold beside the recording (their stored bytes
// and streams) stays under this, as much as reading holds beside the arrays it makes (`kept`, which
// it maps as it goes); a smaller machine packs fewer at once, and so does a process whose address
// limit is nearly taken (what it maps already is most of its recording). A larger blob is taken
// alone.
std::uint64_t cvx_work_budget(std::uint64_t kept = 0) {
    const std::uint64_t room = address_room_left();
    return std::min<std::uint64_t>({256u << 20, memory_ceiling() / 16, room > kept ? (room - kept) / 2 : 0});
}

// A blob of doubles alone is stored as the array's own bytes: the stream is made from the array.
bool stored_as_is(const BlobPlan& b) {
    return std::endian::native == std::endian::little && b.enc.kind == ValEncKind::F64 && b.stamps.empty();
}

std::uint64_t packing_bytes(const BlobPlan& b) {
    // The stream's room, at its largest, beside the stored bytes when they are a copy.
    const std::uint64_t stream = b.raw + b.raw / 8 + 1024;
    return stored_as_is(b) ? stream : b.raw + stream;
}

void pack_blob(const BlobPlan& b, ByteBuffer& out) {
    if (stored_as_is(b)) {
        zlib_compress_into({reinterpret_cast<const std::uint8_t*>(b.values.data()), b.values.size() * sizeof(double)}, 6, out);
        return;
    }
    ByteBuffer stored;
    stored.resize(static_cast<std::size_t>(b.raw));
    encode_values_at(b.values, b.enc, stored.data());
    if (!b.stamps.empty()) store_f64s_at(b.stamps, stored.data() + b.values.size() * value_width(b.enc.kind));
    zlib_compress_into(stored, 6, out);
}

using CvxSink = std::function<Status(std::span<const std::uint8_t>)>;

// The file in order, a few blobs at a time: each group is compressed side by side, written in
// blob order and dropped before the next one is made. What the save holds beside the recording is
// the metadata and one group's streams, never a copy of the recording.
Status emit_cvx(const CvxPlan& plan, unsigned workers, const CvxSink& sink) {
    if (Status st = sink(plan.head); !st) return st;
    const std::size_t threads = workers == 0 ? available_processors() : workers;
    const std::uint64_t budget = cvx_work_budget();
    std::vector<ByteBuffer> packed;
    for (std::size_t first = 0; first < plan.blobs.size();) {
        std::size_t end = first;
        std::uint64_t held = 0;
        while (end < plan.blobs.size() && (end == first || held + packing_bytes(plan.blobs[end]) <= budget))
            held += packing_bytes(plan.blobs[end++]);
        packed.assign(end - first, ByteBuffer{});
        run_pieces(
            end - first,
            [&](std::size_t k) {
                pack_blob(plan.blobs[first + k], packed[k]);
                if (g_cvx_blob_packed) g_cvx_blob_packed(first + k);
            },
            threads);
        for (std::size_t k = 0; k < packed.size(); ++k) {
            if (packed[k].size() > kCvxU32Max) return fail(too_much_data());
            std::vector<std::uint8_t> record;
            put_u32(record, packed[k].size());
            put_u32(record, plan.blobs[first + k].raw);
            if (Status st = sink(record); !st) return st;
            if (Status st = sink(packed[k]); !st) return st;
            packed[k] = ByteBuffer{};
        }
        first = end;
    }
    return {};
}

template <class F>
auto memory_is_the_save(F&& body) -> decltype(body()) {
    try {
        return body();
    } catch (const std::bad_alloc&) {
        return fail(cvx_not_saved_no_memory());
    } catch (const std::length_error&) {
        return fail(cvx_not_saved_no_memory());
    }
}

}  // namespace

Result<std::vector<std::uint8_t>> encode_cvx(const Dataset& ds, const LapConfig& laps,
                                             const std::vector<AliasConfig>& aliases, unsigned workers) {
    return memory_is_the_save([&]() -> Result<std::vector<std::uint8_t>> {
        auto plan = plan_cvx(ds, laps, aliases);
        if (!plan) return std::move(plan).take_error();
        std::vector<std::uint8_t> out;
        Status st = emit_cvx(plan.value(), workers, [&](std::span<const std::uint8_t> bytes) -> Status {
            out.insert(out.end(), bytes.begin(), bytes.end());
            return {};
        });
        if (!st) return std::move(st).take_error();
        return out;
    });
}

Status write_cvx(const std::filesystem::path& path, const Dataset& dataset, const LapConfig& laps,
                 const std::vector<AliasConfig>& aliases, unsigned workers) {
    auto cannot_write = [](const Status& st) {
        return fail(trf("Écriture impossible : {}", "Cannot write file: {}", st.error()));
    };
    return memory_is_the_save([&]() -> Status {
        AtomicFileWriter file;
        // Nothing is created for a recording the format cannot hold.
        auto plan = plan_cvx(dataset, laps, aliases);
        if (!plan) return std::move(plan).take_error();
        if (Status st = file.open(path); !st) return cannot_write(st);
        bool write_failed = false;
        Status st = emit_cvx(plan.value(), workers, [&](std::span<const std::uint8_t> bytes) -> Status {
            Status w = file.write(bytes);
            write_failed = !w.ok();
            return w;
        });
        if (!st) {
            if (write_failed) return cannot_write(st);
            return st;
        }
        if (Status c = file.commit(); !c) return cannot_write(c);
        return {};
    });
}

// ---- reading ----

namespace {

struct BlobRecord {
    std::uint64_t data_pos = 0;
    std::uint32_t z = 0;
    std::uint32_t r = 0;
};

std::string cannot_read(const std::string& error) {
    return trf("Ouverture impossible : {}", "Cannot open file: {}", error);
}

// Where the reader takes the file's bytes from: the buffer it was handed, or the file itself, read
// where the reader needs it, so that a large file is never held whole beside the arrays it becomes.
class CvxSource {
public:
    explicit CvxSource(Bytes bytes) : bytes_(bytes), size_(bytes.size()) {}
    CvxSource(int fd, std::uint64_t size) : fd_(fd), size_(size) {}
    std::uint64_t size() const { return size_; }
    bool held() const { return fd_ < 0; }
    // The n bytes at `pos`, within the size: a view of the buffer, or read into `room` (n bytes at
    // least). A file that can no longer be read, or has become shorter, ends the read.
    Result<Bytes> read(std::uint64_t pos, std::size_t n, std::span<std::uint8_t> room) const {
        if (held()) return bytes_.subspan(static_cast<std::size_t>(pos), n);
        auto got = read_at(fd_, pos, room.first(n));
        if (!got) return fail(cannot_read(got.error()));
        if (got.value() < n) return fail(cvx_truncated_error());
        return Bytes(room.data(), n);
    }

private:
    Bytes bytes_;
    int fd_ = -1;
    std::uint64_t size_ = 0;
};

// The blob records one after another, located without inflating; their headers are read from the
// file through a small window, so that thousands of small channels take few reads.
class RecordWalk {
public:
    RecordWalk(const CvxSource& src, std::uint64_t pos) : src_(src), pos_(pos) {}
    // The record at the walk's position, or none when it does not fit the file; the walk moves
    // past it.
    Result<std::optional<BlobRecord>> next() {
        if (!in_bounds(src_.size(), pos_, 8)) return std::optional<BlobRecord>{};
        std::uint8_t bytes[8];
        if (src_.held()) {
            auto head = src_.read(pos_, 8, {});
            if (!head) return std::move(head).take_error();
            std::memcpy(bytes, head->data(), 8);
        } else {
            if (pos_ < window_at_ || pos_ + 8 > window_at_ + window_.size()) {
                window_.resize(static_cast<std::size_t>(std::min<std::uint64_t>(kWindow, src_.size() - pos_)));
                auto got = src_.read(pos_, window_.size(), window_);
                if (!got) return std::move(got).take_error();
                window_at_ = pos_;
            }
            std::memcpy(bytes, window_.data() + (pos_ - window_at_), 8);
        }
        const std::uint32_t z = *le_at<std::uint32_t>(Bytes(bytes), 0), r = *le_at<std::uint32_t>(Bytes(bytes), 4);
        if (!in_bounds(src_.size(), pos_ + 8, z)) return std::optional<BlobRecord>{};
        const BlobRecord rec{pos_ + 8, z, r};
        pos_ += 8 + std::uint64_t{z};
        return std::optional<BlobRecord>{rec};
    }

private:
    static constexpr std::uint64_t kWindow = 64u << 10;
    const CvxSource& src_;
    std::uint64_t pos_;
    std::vector<std::uint8_t> window_;
    std::uint64_t window_at_ = 0;
};

std::string inconsistent_blob() { return tr("Taille de blob CVX incohérente.", "Inconsistent CVX blob size."); }

std::string inflate_failed(const std::string& error) {
    return trf("Décompression CVX échouée : {}", "CVX inflate failed: {}", error);
}

std::string truncated_blob() { return tr("Blob tronqué.", "Truncated blob."); }

// A stream larger than the reader's budget is read from the file and inflated this much at a time.
constexpr std::size_t kStreamPiece = std::size_t{1} << 20;

// What a stream takes while it is inflated: nothing in a buffer; read from the file, the whole
// stream when it is within the budget (one call of the fast inflater), else one piece.
std::uint64_t stream_room(const CvxSource& src, std::uint32_t z, std::uint64_t budget) {
    if (src.held()) return 0;
    return z <= budget ? z : kStreamPiece;
}

// Inflates the stream at `rec` to its end: its first keep.size() bytes into `keep`, the rest counted
// up to `limit`. Read from the file through `room` (stream_room bytes).
Result<InflateStatus> inflate_record(const CvxSource& src, const BlobRecord& rec, std::span<std::uint8_t> keep,
                                     std::uint64_t limit, std::span<std::uint8_t> room) {
    if (src.held() || room.size() >= rec.z) {
        auto stream = src.read(rec.data_pos, rec.z, room);
        if (!stream) return std::move(stream).take_error();
        return inflate_counted(stream.value(), DeflateWrap::Zlib, keep, limit);
    }
    std::optional<std::string> error;
    std::uint64_t at = rec.data_pos;
    const std::uint64_t end = rec.data_pos + rec.z;
    const StreamFeed feed = [&]() -> Bytes {
        if (error || at >= end) return {};
        auto piece = src.read(at, static_cast<std::size_t>(std::min<std::uint64_t>(room.size(), end - at)), room);
        if (!piece) {
            error = piece.error();
            return {};
        }
        at += piece->size();
        return piece.value();
    };
    InflateStatus st = inflate_counted_pieces(rec.z, feed, DeflateWrap::Zlib, keep, limit);
    if (error) return fail(*error);
    return st;
}

// A blob's stream inflated to exactly its declared length, or the message of its fault.
Status blob_inflated(const Result<InflateStatus>& got, const BlobRecord& rec) {
    if (!got) return fail(got.error());
    if (got->kind == InflateStatus::Kind::Failed) return fail(inflate_failed(got->error));
    if (!got->ok() || got->produced != rec.r) return fail(inconsistent_blob());
    return {};
}

// The bytes that reading holds at once on all threads together beside the decoded arrays
// (cvx_work_budget): the streams read from the file, and the blobs that are not inflated into their
// channel's array (those with their own stamps beside the values, and damaged ones). A blob larger
// than this is inflated while no other buffer is held, so that a file of a few large channels does
// not hold one copy per processor beside the decoded output.
class InflateBudget {
public:
    explicit InflateBudget(std::uint64_t limit) : limit_(limit) {}
    std::uint64_t limit() const { return limit_; }
    void take(std::uint64_t n) {
        std::unique_lock lock(mutex_);
        freed_.wait(lock, [&] { return held_ == 0 || held_ + n <= limit_; });
        held_ += n;
    }
    void give(std::uint64_t n) {
        if (n == 0) return;
        {
            std::lock_guard lock(mutex_);
            held_ -= n;
        }
        freed_.notify_all();
    }

private:
    const std::uint64_t limit_;
    std::mutex mutex_;
    std::condition_variable freed_;
    std::uint64_t held_ = 0;
};

// One thread's room for a blob's stream and its inflated bytes, taken together: it grows without
// being zero-filled, since reading and inflating overwrite it, and counts against the shared
// budget while it is held. Nothing else is taken while it is held, so no thread waits on itself.
class RawBuffer {
public:
    RawBuffer(InflateBudget& budget, std::uint64_t keep) : budget_(budget), keep_(keep) {}
    RawBuffer(const RawBuffer&) = delete;
    RawBuffer& operator=(const RawBuffer&) = delete;
    ~RawBuffer() { release(); }

    std::uint64_t budget() const { return budget_.limit(); }
    std::span<std::uint8_t> take(std::uint64_t n) {
        if (n > cap_) {
            release();
            budget_.take(n);
            try {
                data_.resize(static_cast<std::size_t>(n));
            } catch (...) {
                budget_.give(n);
                throw;
            }
            cap_ = static_cast<std::size_t>(n);
        }
        return {data_.data(), static_cast<std::size_t>(n)};
    }
    // Between blobs: more than this thread's share of the budget is not kept for the next one.
    void trim() {
        if (cap_ > keep_) release();
    }

private:
    void release() {
        data_ = ByteBuffer{};
        budget_.give(cap_);
        cap_ = 0;
    }

    InflateBudget& budget_;
    std::uint64_t keep_;
    ByteBuffer data_;  // a large one is unmapped when let go, not kept for the next request
    std::size_t cap_ = 0;
};

// The bytes a reader keeps of a blob: its first `need` bytes, or the whole blob when it declares
// fewer (its fault is then told as for any other blob). The whole stream is always inflated and
// its checksum checked, so damage past the kept bytes is found too; what lies past them is
// counted, never stored.
Result<Bytes> inflate_needed(const CvxSource& src, const BlobRecord& rec, std::uint64_t need, RawBuffer& raw) {
    const std::uint64_t kept = std::min<std::uint64_t>(need, rec.r);
    const auto room = raw.take(kept + stream_room(src, rec.z, raw.budget()));
    const auto bytes = room.first(static_cast<std::size_t>(kept));
    if (Status st = blob_inflated(inflate_record(src, rec, bytes, rec.r, room.subspan(bytes.size())), rec); !st)
        return std::move(st).take_error();
    return Bytes(bytes);
}

// The own axis of a channel that keeps none in its blob, or the misalignment message.
Status attach_axis(const ChanMeta& cm, std::size_t shared_len, Channel& ch) {
    if (cm.time.kind == TimeEncKind::Shared) {
        // A channel on the shared axis has one value per shared stamp, as the model requires.
        if (cm.n != shared_len) return fail(misaligned(cm.name));
    } else if (cm.time.kind == TimeEncKind::Segments) {
        // Checked before expanding, so no count in the metadata makes the axis huge.
        if (segments_length(cm.time.segments) != cm.n) return fail(misaligned(cm.name));
        ch.time = expand_time_segments(cm.time.segments);
    }
    return {};
}

Result<Channel> finish_channel(const ChanMeta& cm, Channel ch) {
    copy_channel_settings(cm, ch);
    return ch;
}

std::uint64_t values_size(const ChanMeta& cm) { return cm.n * value_width(cm.enc.kind); }

// What a channel reads of its blob: its values, then its own stamps when it stores them.
std::uint64_t channel_need(const ChanMeta& cm) {
    return values_size(cm) + (cm.time.kind == TimeEncKind::Array ? 8 * cm.n : 0);
}

// The n samples of a blob that holds them first (and maybe more, counted and checked), inflated
// into the top of their own array's room and decoded from there into that array, front to back:
// each stored sample lies at or above the value it becomes, so no sample is overwritten before it
// is read. The values need neither a second buffer nor a fill before they are written; beside
// them the read holds only the stream, or a piece of it.
Result<std::vector<double>> inflate_values(const CvxSource& src, const BlobRecord& rec, const ValEnc& enc, std::size_t n,
                                           RawBuffer& raw) {
    const std::size_t width = value_width(enc.kind);
    const auto stream = raw.take(stream_room(src, rec.z, raw.budget()));
    std::vector<double> values;
    // Every byte of the room is written right away: its pages are made present in one call.
    reserve_populated(values, n);
    auto* room = reinterpret_cast<std::uint8_t*>(values.data());
    const std::size_t at = (sizeof(double) - width) * n;
    if (Status st = blob_inflated(inflate_record(src, rec, std::span<std::uint8_t>(room + at, width * n), rec.r, stream), rec); !st)
        return std::move(st).take_error();
    append_decoded(values, room + at, enc, n);
    return values;
}

// Builds one channel from its metadata and its blob record.
Result<Channel> build_channel(const CvxSource& src, const BlobRecord& rec, const ChanMeta& cm, std::size_t shared_len,
                              RawBuffer& raw) {
    if (cm.time.kind != TimeEncKind::Array && rec.r >= values_size(cm)) {
        // The usual blob, values only.
        auto values = inflate_values(src, rec, cm.enc, static_cast<std::size_t>(cm.n), raw);
        if (!values) return std::move(values).take_error();
        Channel ch;
        if (Status st = attach_axis(cm, shared_len, ch); !st) return std::move(st).take_error();
        ch.values = std::move(values.value());
        return finish_channel(cm, std::move(ch));
    }
    auto got = inflate_needed(src, rec, channel_need(cm), raw);
    if (!got) return std::move(got).take_error();
    const Bytes bytes = got.value();
    auto values = decode_values(bytes, cm.enc, cm.n);
    if (!values) return std::move(values).take_error();
    Channel ch;
    if (cm.time.kind == TimeEncKind::Array) {
        // Stamps are counted from the declared length, as if the whole blob had been inflated:
        // a partial one at the end is ignored, a whole one too many is a misalignment.
        const std::uint64_t used = values_size(cm);
        if ((rec.r > used ? (rec.r - used) / 8 : 0) != cm.n) return fail(misaligned(cm.name));
        ch.time = decode_f64_blob(bytes.subspan(static_cast<std::size_t>(used), static_cast<std::size_t>(8 * cm.n)));
    } else if (Status st = attach_axis(cm, shared_len, ch); !st) {
        return std::move(st).take_error();
    }
    ch.values = std::move(values.value());
    return finish_channel(cm, std::move(ch));
}

// The dataset's shared axis, from its blob record when it has one, else from its runs; not built
// at all when `wanted` is false (a channel on it disagrees with its length and reports it).
Status build_shared_axis(const CvxSource& src, const std::optional<BlobRecord>& rec, const TimeEnc& enc, bool wanted,
                         RawBuffer& raw, std::vector<double>& axis) {
    if (!wanted) {
        // Its stream is still checked, without keeping a byte: a damaged blob is told as such
        // before the channels' misalignment.
        if (!rec) return {};
        return blob_inflated(inflate_record(src, *rec, {}, rec->r, raw.take(stream_room(src, rec->z, raw.budget()))), *rec);
    }
    if (!rec) {
        axis = expand_time_segments(enc.segments);
        return {};
    }
    auto stamps = inflate_values(src, *rec, ValEnc{ValEncKind::F64, 1.0, 0.0}, rec->r / 8, raw);
    if (!stamps) return std::move(stamps).take_error();
    axis = std::move(stamps.value());
    return {};
}

// What a blob record says that its channel could never use, found without inflating: a stream
// too short to give the declared bytes, stamps declared beyond the channel's count.
Status check_blob_record(const BlobRecord& rec, const ChanMeta& cm) {
    if (!cvx_blob_can_give(rec.z, rec.r)) return fail(inconsistent_blob());
    const std::uint64_t values = values_size(cm);
    // A partial stamp at the end is dropped; a whole one too many misaligns the channel.
    if (cm.time.kind == TimeEncKind::Array && rec.r >= values + 8 * cm.n + 8) return fail(misaligned(cm.name));
    return {};
}

std::string shared_axis_inconsistent() {
    return tr("Axe de temps partagé incohérent avec les canaux.", "Shared time axis inconsistent with the channels.");
}

std::string inconsistent_meta() { return tr("Taille de méta CVX incohérente.", "Inconsistent CVX metadata size."); }

// The metadata text: its declared length checked before a byte is inflated, its stream read from
// the file in pieces when it is larger than the budget.
Result<std::vector<std::uint8_t>> read_meta_text(const CvxSource& src, std::uint32_t m, std::uint32_t l) {
    // Thousands of channels with long formulas take a few megabytes; parsing costs several times
    // the text, so a larger declared text is damage, refused before it is inflated.
    if (l > kCvxMaxMetaBytes || l > deflate_expansion_bound(m)) return fail(inconsistent_meta());
    std::vector<std::uint8_t> text(l);
    ByteBuffer room;
    room.resize(static_cast<std::size_t>(stream_room(src, m, cvx_work_budget())));
    auto got = inflate_record(src, BlobRecord{16, m, l}, text, l, room);
    if (!got) return std::move(got).take_error();
    if (got->kind == InflateStatus::Kind::Failed)
        return fail(trf("Méta CVX illisible : {}", "Unreadable CVX metadata: {}", got->error));
    if (!got->ok() || got->produced != l) return fail(inconsistent_meta());
    return text;
}

}  // namespace

Result<std::vector<std::uint8_t>> read_blob(Bytes file, std::uint64_t& pos) {
    const CvxSource src(file);
    RecordWalk walk(src, pos);
    auto rec = walk.next();
    if (!rec || !rec.value()) return fail(truncated_blob());
    pos = rec.value()->data_pos + rec.value()->z;
    auto res = zlib_inflate_bounded(file.subspan(static_cast<std::size_t>(rec.value()->data_pos), rec.value()->z),
                                    rec.value()->r);
    switch (res.status) {
        case InflateResult::Status::Ok: return std::move(res.data);
        case InflateResult::Status::Failed: return fail(inflate_failed(res.error));
        case InflateResult::Status::WrongSize: return fail(inconsistent_blob());
    }
    return fail(inconsistent_blob());
}

namespace {

Result<CvxContents> read_cvx_from(const CvxSource& src, std::string source) {
    try {
        std::uint8_t header[16];
        if (src.size() < 16) return fail(tr("Fichier CVX non reconnu (magic).", "Unrecognised CVX file (magic)."));
        auto head = src.read(0, 16, header);
        if (!head) return std::move(head).take_error();
        if (std::memcmp(head->data(), "CVX1", 4) != 0)
            return fail(tr("Fichier CVX non reconnu (magic).", "Unrecognised CVX file (magic)."));
        const std::uint32_t version = *le_at<std::uint32_t>(head.value(), 4);
        if (version > kCvxVersion)
            return fail(trf("Fichier CVX de format {} — cette version ne lit que ≤ {}.",
                            "CVX file of format {} — this version only reads ≤ {}.", version, kCvxVersion));
        const std::uint32_t m = *le_at<std::uint32_t>(head.value(), 8);
        if (!in_bounds(src.size(), 16, m)) return fail(tr("Méta CVX tronquée.", "Truncated CVX metadata."));
        const std::uint32_t l = *le_at<std::uint32_t>(head.value(), 12);
        Result<Meta> parsed = [&]() -> Result<Meta> {
            auto text = read_meta_text(src, m, l);
            if (!text) return std::move(text).take_error();
            auto meta = parse_meta_json({reinterpret_cast<const char*>(text->data()), text->size()});
            if (!meta) return fail(cvx_meta_error(meta.error()));
            return meta;
        }();
        if (!parsed) return std::move(parsed).take_error();
        Meta& meta = parsed.value();
        if (!in_bounds(src.size(), 16 + std::uint64_t{m}, 4)) return fail(cvx_truncated_error());
        RecordWalk walk(src, 20 + std::uint64_t{m});

        // The shared axis and the channels are tasks: task 0 is the shared axis, task 1 + i
        // channel i. Blob records are located first (that needs no inflating), then the tasks run,
        // in parallel when worth it, the costliest first. The first failure in task order is the
        // one reported, as a read one blob after another would report it.
        Dataset ds;
        std::optional<BlobRecord> shared_rec;
        std::size_t shared_len = 0;
        switch (meta.time.kind) {
            case TimeEncKind::Shared:
                return fail(tr("Axe de temps du dataset marqué « partagé ».", "Dataset time axis marked as “shared”."));
            case TimeEncKind::Segments: {
                const std::uint64_t len = segments_length(meta.time.segments);
                if (len > kCvxMaxSharedStamps) return fail(cvx_truncated_error());
                shared_len = static_cast<std::size_t>(len);
                break;
            }
            case TimeEncKind::Array: {
                auto rec = walk.next();
                if (!rec) return std::move(rec).take_error();
                if (!rec.value()) return fail(truncated_blob());
                shared_rec = *rec.value();
                shared_len = shared_rec->r / 8;  // the stamps the blob declares, all of which it must give
                break;
            }
        }
        // The shared axis has as many stamps as every channel on it; with none on it, it may be
        // longer than every channel (the two-point axis of own-axis imports) as far as the rules
        // allow. Anything else is damage, found before anything is inflated. A channel on it that
        // disagrees reports the misalignment in its turn, so the axis is not built then.
        const std::size_t count = meta.channels.size();
        bool shared_wanted = true;
        bool any_shared = false;
        std::uint64_t longest = 0;
        for (const ChanMeta& cm : meta.channels) {
            longest = std::max<std::uint64_t>(longest, cm.n);
            if (cm.time.kind != TimeEncKind::Shared) continue;
            any_shared = true;
            if (cm.n != shared_len) shared_wanted = false;
        }
        if (shared_rec && !cvx_blob_can_give(shared_rec->z, shared_rec->r)) return fail(inconsistent_blob());
        // Stored stamps that no channel on them can use are a damaged blob.
        if (shared_rec && !shared_wanted) return fail(inconsistent_blob());
        if (!any_shared && !cvx_shared_axis_backed(shared_len, longest)) return fail(shared_axis_inconsistent());

        std::vector<BlobRecord> records;
        records.reserve(std::min<std::uint64_t>(count, src.size() / 8 + 1));
        std::uint64_t packed_bytes = shared_rec ? shared_rec->z : 0;
        for (std::size_t i = 0; i < count; ++i) {
            auto rec = walk.next();
            if (!rec) return std::move(rec).take_error();
            if (!rec.value()) break;
            if (Status st = check_blob_record(*rec.value(), meta.channels[i]); !st) return std::move(st).take_error();
            records.push_back(*rec.value());
            packed_bytes += rec.value()->z;
        }
        const std::size_t tasks = 1 + records.size();

        // What the decoded recording will take, known before anything is inflated: a file that
        // asks for more than this machine has is refused at once, not found out by the system
        // ending the program part way. A blob too short for its channel fails on its own.
        std::uint64_t decoded = 0, longest_held = 0;
        for (std::size_t i = 0; i < records.size(); ++i) {
            const ChanMeta& cm = meta.channels[i];
            if (records[i].r < channel_need(cm)) continue;
            longest_held = std::max<std::uint64_t>(longest_held, cm.n);
            decoded += 8 * cm.n * (cm.time.kind == TimeEncKind::Shared ? 1 : 2);
        }
        // Runs of the shared axis, which cost nothing in the file, are expanded only when a
        // channel whose blob holds its values backs them. When none does, a channel is sure to
        // fail in its turn (one on the axis, or the longest one), so the axis is never missing
        // from a recording read.
        const bool build_shared = shared_wanted && (shared_rec || cvx_shared_axis_backed(shared_len, longest_held));
        if (build_shared) decoded += 8ull * shared_len;
        if (decoded > memory_ceiling()) return fail(not_enough_memory_to_open());

        // Inflating costs about its input and output together; expanding runs costs its output.
        std::vector<std::uint64_t> cost(tasks);
        cost[0] = shared_rec ? shared_rec->z + std::uint64_t{shared_rec->r} : build_shared ? 8ull * shared_len : 0;
        for (std::size_t i = 0; i < records.size(); ++i)
            cost[1 + i] = records[i].z + std::min<std::uint64_t>(records[i].r, channel_need(meta.channels[i]));
        std::vector<std::size_t> order(tasks);
        for (std::size_t t = 0; t < tasks; ++t) order[t] = t;
        std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return cost[a] > cost[b]; });

        std::optional<Status> shared_built;
        std::vector<std::optional<Result<Channel>>> built(records.size());
        std::atomic<std::size_t> next{0};
        std::atomic<std::size_t> first_error{tasks};
        std::atomic<bool> out_of_memory{false};
        auto note_failure = [&](std::size_t t) {
            std::size_t cur = first_error.load();
            while (t < cur && !first_error.compare_exchange_weak(cur, t)) {
            }
        };
        const std::size_t threads = packed_bytes >= kParallelReadBytes ? std::min<std::size_t>(available_processors(), tasks) : 1;
        InflateBudget budget(cvx_work_budget(decoded));
        // One piece per worker, each taking the next task not yet taken.
        run_pieces(threads, [&](std::size_t) {
            try {
                RawBuffer raw(budget, budget.limit() / threads);
                for (;;) {
                    const std::size_t k = next.fetch_add(1);
                    if (k >= tasks) return;
                    const std::size_t t = order[k];
                    // Tasks after a failed one are not needed.
                    if (t > first_error.load()) continue;
                    if (t == 0) {
                        shared_built.emplace(build_shared_axis(src, shared_rec, meta.time, build_shared, raw, ds.time));
                        if (!shared_built->ok()) note_failure(0);
                    } else {
                        const std::size_t i = t - 1;
                        built[i].emplace(build_channel(src, records[i], meta.channels[i], shared_len, raw));
                        if (!built[i]->ok()) note_failure(t);
                    }
                    raw.trim();
                }
            } catch (...) {
                out_of_memory = true;
                first_error = 0;
            }
        });
        if (out_of_memory) throw std::bad_alloc();

        if (!shared_built->ok()) return std::move(*shared_built).take_error();
        for (std::size_t i = 0; i < records.size(); ++i) {
            if (!built[i]) break;  // after an earlier failure: never reached
            if (!built[i]->ok()) return std::move(*built[i]).take_error();
        }
        if (records.size() < count) return fail(truncated_blob());
        ds.channels.reserve(count);
        for (auto& b : built) ds.channels.push_back(std::move(b->value()));

        ds.epoch_utc = meta.epoch_utc;
        ds.epoch_hint_utc = meta.epoch_hint_utc;
        ds.source = std::move(source);
        CvxContents out;
        out.dataset = std::move(ds);
        out.extras.laps = std::move(meta.laps);
        out.extras.aliases = std::move(meta.aliases);
        return out;
    } catch (const std::bad_alloc&) {
        return fail(not_enough_memory_to_open());
    } catch (const std::length_error&) {
        return fail(not_enough_memory_to_open());
    }
}

}  // namespace

Result<CvxContents> read_cvx_bytes(Bytes file, std::string source) { return read_cvx_from(CvxSource(file), std::move(source)); }

Result<CvxContents> read_cvx(const std::filesystem::path& path) {
    // The file is read where the reader needs it, never whole: what the read holds beside the
    // recording it makes is the metadata and a few streams.
    auto file = open_regular_for_read(path);
    if (!file) return fail(cannot_read(file.error()));
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{file->fd};
    return read_cvx_from(CvxSource(file->fd, file->size), path.string());
}

}  // namespace lum
