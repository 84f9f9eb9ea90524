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
#include <span>
#include <system_error>

#include <fmt/format.h>

#include "base/atomic_file_writer.h"
#include "base/files.h"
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
// and streams) stays under this, as the reader's inflating holds 256 MB; a smaller machine packs
// fewer at once. A larger blob is packed alone.
std::uint64_t pack_budget() { return std::min<std::uint64_t>(256u << 20, memory_ceiling() / 16); }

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
    const std::uint64_t budget = pack_budget();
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

// Locates the record at `pos` without inflating it; false when it does not fit the file.
bool locate_blob(Bytes file, std::uint64_t& pos, BlobRecord& rec) {
    auto z = le_at<std::uint32_t>(file, pos);
    auto r = le_at<std::uint32_t>(file, pos + 4);
    if (!z || !r || !in_bounds(file.size(), pos + 8, *z)) return false;
    rec = {pos + 8, *z, *r};
    pos += 8 + static_cast<std::uint64_t>(*z);
    return true;
}

std::string inconsistent_blob() { return tr("Taille de blob CVX incohérente.", "Inconsistent CVX blob size."); }

std::string inflate_failed(const std::string& error) {
    return trf("Décompression CVX échouée : {}", "CVX inflate failed: {}", error);
}


Result<std::vector<std::uint8_t>> inflate_blob(Bytes file, const BlobRecord& rec) {
    auto res = zlib_inflate_bounded(file.subspan(static_cast<std::size_t>(rec.data_pos), rec.z), rec.r);
    switch (res.status) {
        case InflateResult::Status::Ok: return std::move(res.data);
        case InflateResult::Status::Failed: return fail(inflate_failed(res.error));
        case InflateResult::Status::WrongSize: return fail(inconsistent_blob());
    }
    return fail(inconsistent_blob());
}

std::string truncated_blob() { return tr("Blob tronqué.", "Truncated blob."); }

// The bytes that inflating holds at once on all threads together, for the blobs that are not
// inflated into their channel's array (those with their own stamps beside the values, and damaged
// ones). A blob larger than this is inflated while no other buffer is held, so that a file of a few
// large channels does not hold one inflated copy per processor beside the decoded output.
constexpr std::uint64_t kInflateBudget = 256u << 20;

class InflateBudget {
public:
    void take(std::uint64_t n) {
        std::unique_lock lock(mutex_);
        freed_.wait(lock, [&] { return held_ == 0 || held_ + n <= kInflateBudget; });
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
    std::mutex mutex_;
    std::condition_variable freed_;
    std::uint64_t held_ = 0;
};

// One thread's storage for inflated blobs: it grows without being zero-filled, since inflating
// overwrites it, and counts against the shared budget while it is held.
class RawBuffer {
public:
    RawBuffer(InflateBudget& budget, std::uint64_t keep) : budget_(budget), keep_(keep) {}
    RawBuffer(const RawBuffer&) = delete;
    RawBuffer& operator=(const RawBuffer&) = delete;
    ~RawBuffer() { release(); }

    std::span<std::uint8_t> take(std::size_t n) {
        if (n > cap_) {
            release();
            budget_.take(n);
            try {
                data_.reset(new std::uint8_t[n]);
            } catch (...) {
                budget_.give(n);
                throw;
            }
            cap_ = n;
        }
        return {data_.get(), n};
    }
    // Between blobs: more than this thread's share of the budget is not kept for the next one.
    void trim() {
        if (cap_ > keep_) release();
    }

private:
    void release() {
        data_.reset();
        budget_.give(cap_);
        cap_ = 0;
    }

    InflateBudget& budget_;
    std::uint64_t keep_;
    std::unique_ptr<std::uint8_t[]> data_;
    std::size_t cap_ = 0;
};

// The bytes a reader keeps of a blob: its first `need` bytes, or the whole blob when it declares
// fewer (its fault is then told as for any other blob). The whole stream is always inflated and
// its checksum checked, so damage past the kept bytes is found too; what lies past them is
// counted, never stored. The stream is not read again: when the read owns the file's buffer
// (`owned` not empty), its pages go back to the system at once, so that the arrays decoded next
// reuse them instead of fresh ones.
Result<Bytes> inflate_needed(Bytes file, const BlobRecord& rec, std::uint64_t need, RawBuffer& raw,
                             std::span<std::uint8_t> owned) {
    const Bytes stream = file.subspan(static_cast<std::size_t>(rec.data_pos), rec.z);
    const auto bytes = raw.take(static_cast<std::size_t>(std::min<std::uint64_t>(need, rec.r)));
    const InflateStatus st = inflate_counted(stream, DeflateWrap::Zlib, bytes, rec.r);
    if (!owned.empty()) release_pages(owned.data() + rec.data_pos, rec.z);
    if (st.kind == InflateStatus::Kind::Failed) return fail(inflate_failed(st.error));
    if (!st.ok() || st.produced != rec.r) return fail(inconsistent_blob());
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
// is read. The values need neither a second buffer nor a fill before they are written.
Result<std::vector<double>> inflate_values(Bytes file, const BlobRecord& rec, const ValEnc& enc, std::size_t n,
                                           std::span<std::uint8_t> owned) {
    const std::size_t width = value_width(enc.kind);
    std::vector<double> values;
    // Every byte of the room is written right away: its pages are made present in one call.
    reserve_populated(values, n);
    auto* room = reinterpret_cast<std::uint8_t*>(values.data());
    const std::size_t at = (sizeof(double) - width) * n;
    const Bytes stream = file.subspan(static_cast<std::size_t>(rec.data_pos), rec.z);
    const InflateStatus st = inflate_counted(stream, DeflateWrap::Zlib, std::span<std::uint8_t>(room + at, width * n), rec.r);
    if (!owned.empty()) release_pages(owned.data() + rec.data_pos, rec.z);
    if (st.kind == InflateStatus::Kind::Failed) return fail(inflate_failed(st.error));
    if (!st.ok() || st.produced != rec.r) return fail(inconsistent_blob());
    append_decoded(values, room + at, enc, n);
    return values;
}

// Builds one channel from its metadata and its blob record.
Result<Channel> build_channel(Bytes file, const BlobRecord& rec, const ChanMeta& cm, std::size_t shared_len,
                              RawBuffer& raw, std::span<std::uint8_t> owned) {
    if (cm.time.kind != TimeEncKind::Array && rec.r >= values_size(cm)) {
        // The usual blob, values only.
        auto values = inflate_values(file, rec, cm.enc, static_cast<std::size_t>(cm.n), owned);
        if (!values) return std::move(values).take_error();
        Channel ch;
        if (Status st = attach_axis(cm, shared_len, ch); !st) return std::move(st).take_error();
        ch.values = std::move(values.value());
        return finish_channel(cm, std::move(ch));
    }
    auto got = inflate_needed(file, rec, channel_need(cm), raw, owned);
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
Status build_shared_axis(Bytes file, const std::optional<BlobRecord>& rec, const TimeEnc& enc, bool wanted,
                         std::span<std::uint8_t> owned, std::vector<double>& axis) {
    if (!wanted) {
        // Its stream is still checked, without keeping a byte: a damaged blob is told as such
        // before the channels' misalignment.
        if (!rec) return {};
        const InflateStatus st =
            inflate_counted(file.subspan(static_cast<std::size_t>(rec->data_pos), rec->z), DeflateWrap::Zlib, {}, rec->r);
        if (st.kind == InflateStatus::Kind::Failed) return fail(inflate_failed(st.error));
        if (!st.ok() || st.produced != rec->r) return fail(inconsistent_blob());
        return {};
    }
    if (!rec) {
        axis = expand_time_segments(enc.segments);
        return {};
    }
    auto stamps = inflate_values(file, *rec, ValEnc{ValEncKind::F64, 1.0, 0.0}, rec->r / 8, owned);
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

}  // namespace

Result<std::vector<std::uint8_t>> read_blob(Bytes file, std::uint64_t& pos) {
    BlobRecord rec;
    if (!locate_blob(file, pos, rec)) return fail(truncated_blob());
    return inflate_blob(file, rec);
}

namespace {

// `owned`, when not empty, is the buffer that `file` views, which the read may hand back to the
// system piece by piece: the stream of a blob is done with once it is inflated.
Result<CvxContents> read_cvx_file(Bytes file, std::string source, std::span<std::uint8_t> owned) {
    try {
        if (file.size() < 16 || std::memcmp(file.data(), "CVX1", 4) != 0)
            return fail(tr("Fichier CVX non reconnu (magic).", "Unrecognised CVX file (magic)."));
        const std::uint32_t version = *le_at<std::uint32_t>(file, 4);
        if (version > kCvxVersion)
            return fail(trf("Fichier CVX de format {} — cette version ne lit que ≤ {}.",
                            "CVX file of format {} — this version only reads ≤ {}.", version, kCvxVersion));
        const std::uint64_t m = *le_at<std::uint32_t>(file, 8);
        if (!in_bounds(file.size(), 16, m)) return fail(tr("Méta CVX tronquée.", "Truncated CVX metadata."));
        const std::uint32_t l = *le_at<std::uint32_t>(file, 12);
        // Thousands of channels with long formulas take a few megabytes; parsing costs several times
        // the text, so a larger declared text is damage, refused before it is inflated.
        if (l > kCvxMaxMetaBytes) return fail(tr("Taille de méta CVX incohérente.", "Inconsistent CVX metadata size."));
        auto text = zlib_inflate_bounded(file.subspan(16, static_cast<std::size_t>(m)), l);
        if (text.status == InflateResult::Status::Failed)
            return fail(trf("Méta CVX illisible : {}", "Unreadable CVX metadata: {}", text.error));
        if (text.status == InflateResult::Status::WrongSize)
            return fail(tr("Taille de méta CVX incohérente.", "Inconsistent CVX metadata size."));
        auto parsed = parse_meta_json({reinterpret_cast<const char*>(text.data.data()), text.data.size()});
        if (!parsed) return fail(cvx_meta_error(parsed.error()));
        text.data = {};
        Meta& meta = parsed.value();
        if (!in_bounds(file.size(), 16 + m, 4)) return fail(cvx_truncated_error());
        std::uint64_t pos = 20 + m;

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
                BlobRecord rec;
                if (!locate_blob(file, pos, rec)) return fail(truncated_blob());
                shared_rec = rec;
                shared_len = rec.r / 8;  // the stamps the blob declares, all of which it must give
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
        records.reserve(std::min<std::size_t>(count, file.size() / 8 + 1));
        std::uint64_t packed_bytes = shared_rec ? shared_rec->z : 0;
        for (std::size_t i = 0; i < count; ++i) {
            BlobRecord rec;
            if (!locate_blob(file, pos, rec)) break;
            if (Status st = check_blob_record(rec, meta.channels[i]); !st) return std::move(st).take_error();
            records.push_back(rec);
            packed_bytes += rec.z;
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
        InflateBudget budget;
        // One piece per worker, each taking the next task not yet taken.
        run_pieces(threads, [&](std::size_t) {
            try {
                RawBuffer raw(budget, kInflateBudget / threads);
                for (;;) {
                    const std::size_t k = next.fetch_add(1);
                    if (k >= tasks) return;
                    const std::size_t t = order[k];
                    // Tasks after a failed one are not needed.
                    if (t > first_error.load()) continue;
                    if (t == 0) {
                        shared_built.emplace(
                            build_shared_axis(file, shared_rec, meta.time, build_shared, owned, ds.time));
                        if (!shared_built->ok()) note_failure(0);
                    } else {
                        const std::size_t i = t - 1;
                        built[i].emplace(build_channel(file, records[i], meta.channels[i], shared_len, raw, owned));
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

Result<CvxContents> read_cvx_bytes(Bytes file, std::string source) { return read_cvx_file(file, std::move(source), {}); }

Result<CvxContents> read_cvx(const std::filesystem::path& path) {
    try {
        auto file = read_file_buffer(path);
        if (!file) return fail(trf("Ouverture impossible : {}", "Cannot open file: {}", file.error()));
        return read_cvx_file(Bytes(file.value()), path.string(), std::span<std::uint8_t>(file.value()));
    } catch (const std::bad_alloc&) {
        return fail(not_enough_memory_to_open());
    } catch (const std::length_error&) {
        return fail(not_enough_memory_to_open());
    }
}

}  // namespace lum
