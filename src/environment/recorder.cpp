/*
 * Carries captured pictures from the thread that submits them to one encoder thread, which turns
 * them into the samples of an MP4 file. The two sides share a mutex-guarded, byte-limited queue
 * and an outcome record: frames go in through recorder_submit, come out in encoder_thread, and the
 * result returns through recorder_stop. Timed frames are resampled onto a fixed grid of slots 1 /
 * fps apart, while untimed ones become samples directly. Closing the sender is what lets the
 * encoder loop end, so it must come before the join. The file is finalised only when the loop ends
 * without an error and the recording was not abandoned.
 */
#include "environment/recorder.h"

#include <algorithm>
#include <utility>

#include "base/text.h"
#include "environment/recorder_h264.h"
#include "environment/recorder_mp4.h"
#include "platform/frame_loop.h"

namespace lum {

namespace {

// encoder_thread fails with this text and recorder_abandon recognises it by comparison, so both
// must build it here; two separate wordings would make a normal abandon look like an error.
std::string abandoned_text() { return tr("Enregistrement abandonné.", "Recording abandoned."); }

}  // namespace

// --- the channel ---

FrameSender& FrameSender::operator=(FrameSender&& o) noexcept {
    if (this != &o) {
        // Closes the old channel before dropping it; otherwise its receiver would keep waiting for
        // a sender that no longer exists.
        close();
        ch_ = std::move(o.ch_);
    }
    return *this;
}

// Never waits for room: a full queue refuses the frame, so a slow encoder costs frames rather than
// stalling the caller.
bool FrameSender::send(VideoFrame&& frame) {
    if (!ch_) return false;
    {
        std::lock_guard lock(ch_->mutex);
        if (ch_->receiver_closed || ch_->sender_closed) return false;
        // Read before the move below, which leaves the vector without its bytes.
        const std::size_t size = frame.rgb.size();
        // Written as a subtraction so that no sum can overflow; it relies on queued_bytes never
        // exceeding limit_bytes, which this check itself maintains. With a limit of 100 and 70
        // queued, a frame of 30 fits and one of 31 is refused.
        if (size > ch_->limit_bytes - ch_->queued_bytes) return false;
        ch_->queue.push_back(std::move(frame));
        ch_->queued_bytes += size;
    }
    ch_->ready.notify_one();
    return true;
}

// Only the first close counts: it gives up the channel, so a later one, such as the destructor's,
// returns at once and cannot overwrite the end time.
void FrameSender::close_at(std::optional<double> end_s) {
    if (!ch_) return;
    {
        std::lock_guard lock(ch_->mutex);
        ch_->sender_closed = true;
        ch_->end_s = end_s;
    }
    ch_->ready.notify_all();
    ch_.reset();
}

void FrameSender::abandon() {
    if (!ch_) return;
    {
        std::lock_guard lock(ch_->mutex);
        // Set before the channel closes, so a receiver woken by the close already sees the flag.
        ch_->abandoned = true;
    }
    close();
}

bool FrameReceiver::abandoned() const {
    std::lock_guard lock(ch_->mutex);
    return ch_->abandoned;
}

std::optional<VideoFrame> FrameReceiver::recv() {
    std::unique_lock lock(ch_->mutex);
    // Waking on either condition but testing the queue first means that frames queued before the
    // close are still delivered; none is returned only once they are used up.
    ch_->ready.wait(lock, [&] { return !ch_->queue.empty() || ch_->sender_closed; });
    if (ch_->queue.empty()) return std::nullopt;
    VideoFrame f = std::move(ch_->queue.front());
    ch_->queue.pop_front();
    ch_->queued_bytes -= f.rgb.size();
    return f;
}

std::optional<double> FrameReceiver::end_s() const {
    std::lock_guard lock(ch_->mutex);
    return ch_->end_s;
}

void FrameReceiver::close() {
    if (!ch_) return;
    // Declared outside the locked block so that the pictures, possibly many megabytes, are freed
    // after the mutex is released and a concurrent send does not wait for it.
    std::deque<VideoFrame> dropped;
    {
        std::lock_guard lock(ch_->mutex);
        ch_->receiver_closed = true;
        dropped.swap(ch_->queue);
        ch_->queued_bytes = 0;
    }
    ch_.reset();
}

// --- the handle ---

VideoRecorder& VideoRecorder::operator=(VideoRecorder&& o) noexcept {
    if (this != &o) {
        // The running encoder must be joined before its handle is replaced. Its result is
        // discarded, and no end time is given, so its last frame is not extended.
        if (encoder.joinable()) (void)recorder_stop(*this);
        frame_tx = std::move(o.frame_tx);
        encoder = std::move(o.encoder);
        outcome = std::move(o.outcome);
        started_at = o.started_at;
        last_frame_at = o.last_frame_at;
        asked_at = o.asked_at;
        frames_sent = o.frames_sent;
        fps = o.fps;
    }
    return *this;
}

VideoRecorder::~VideoRecorder() {
    // A joinable thread would abort the process; stop as the record button does.
    if (encoder.joinable()) (void)recorder_stop(*this, std::chrono::steady_clock::now());
}

bool video_frame_acceptable(const VideoFrame& f) {
    if (f.width < 16 || f.height < 16 || f.width % 2 != 0 || f.height % 2 != 0) return false;
    std::uint64_t pixels = 0, bytes = 0;
    // The multiplications are checked because a wrapped product could match a short buffer: 2^32 ×
    // 2^32 pixels would wrap to 0 and accept an empty one. A normal 640 × 360 frame needs 691200
    // bytes.
    if (__builtin_mul_overflow(f.width, f.height, &pixels) || __builtin_mul_overflow(pixels, std::uint64_t(3), &bytes))
        return false;
    return bytes == f.rgb.size();
}

namespace {

bool same_bytes(std::span<const std::uint8_t> a, const std::vector<std::uint8_t>& b) {
    // The sizes are compared first because this form of std::equal reads as many bytes from b as a
    // has.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
}

}  // namespace

// GCC 12 at -O3 warns that the received optional frame "may be used uninitialized" when it is
// destroyed; it is always engaged or empty by construction.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
Result<std::uint64_t> encoder_thread(FrameReceiver frames, const std::filesystem::path& path, std::uint32_t fps,
                                     const RecorderHooks& hooks) {
    // Slot times are divided by fps, so zero is raised to one.
    fps = std::max<std::uint32_t>(1, fps);
    std::unique_ptr<H264Encoder> encoder;
    std::optional<Mp4Writer> mp4;
    std::uint64_t width = 0, height = 0;
    // count is the samples written to the file, encoded the pictures given to the encoder. They
    // differ when a picture yields no data; encoded also sets each picture's timestamp.
    std::uint64_t count = 0, encoded = 0;
    std::vector<std::uint8_t> first_sps, first_pps, sample;
    I420Picture picture;

    // Encodes the picture as the next sample (a repeat of the same picture is a cheap skip frame).
    auto write_picture = [&]() -> Status {
        auto stream = encoder->encode(picture, encoded++);
        if (!stream) return fail(fmt::format("encodage : {}", stream.error()));
        const std::vector<NalUnit> units = split_nal_units(*stream);

        // The file waits for the first encoded picture because the track description needs its SPS
        // (NAL type 7) and PPS (type 8). A recording that never gets this far creates no file.
        if (!mp4) {
            auto sps = std::find_if(units.begin(), units.end(), [](const NalUnit& u) { return u.type == 7; });
            auto pps = std::find_if(units.begin(), units.end(), [](const NalUnit& u) { return u.type == 8; });
            if (sps == units.end() || pps == units.end())
                return fail(tr("H.264 : SPS/PPS absents de la première frame.", "H.264: SPS/PPS missing from the first frame."));
            // Copied because the units are views into stream, which is gone when this call
            // returns, while later pictures are compared with these bytes.
            first_sps.assign(sps->bytes.begin(), sps->bytes.end());
            first_pps.assign(pps->bytes.begin(), pps->bytes.end());
            auto file = Mp4File::create(path);
            if (!file) return fail(trf("Création du fichier : {}", "Creating the file: {}", file.error()));
            mp4.emplace(std::move(*file));
            if (Status s = mp4->start(); !s) return fail(fmt::format("MP4 : {}", s.error()));
            if (Status s = mp4->add_video_track(fps, static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height),
                                                first_sps, first_pps);
                !s)
                return fail(fmt::format("MP4 piste : {}", s.error()));
        }

        // The decoder configuration holds the first parameter sets only: a later one that
        // differs would make the rest of the video undecodable.
        sample.clear();
        // A sample counts as a sync point, where playback can start, when it holds an IDR slice
        // (NAL type 5).
        bool sync = false;
        for (const NalUnit& u : units) {
            if (u.type == 7 || u.type == 8) {
                if (!same_bytes(u.bytes, u.type == 7 ? first_sps : first_pps))
                    return fail(fmt::format("encodage : {}", tr("SPS/PPS différents de ceux de la première frame",
                                                                "SPS/PPS differ from those of the first frame")));
                continue;
            }
            const auto n = static_cast<std::uint32_t>(u.bytes.size());
            // MP4 samples carry a 4-byte big-endian length before each unit instead of a start
            // code: 300 bytes give 0, 0, 1, 44.
            for (int shift = 24; shift >= 0; shift -= 8) sample.push_back(static_cast<std::uint8_t>(n >> shift));
            sample.insert(sample.end(), u.bytes.begin(), u.bytes.end());
            if (u.type == 5) sync = true;
        }
        if (sample.empty()) return {};
        if (Status s = mp4->write_sample(sample, sync); !s)
            return fail(trf("MP4 échantillon : {}", "MP4 sample: {}", s.error()));
        ++count;
        if (hooks.fail_writes_after_samples && count == *hooks.fail_writes_after_samples)
            mp4->file().fail_writes_past(mp4->file().position());
        return {};
    };

    // Timed frames: the one that holds the slots from its capture time on, kept as RGB until a
    // slot takes it, so a frame that a later one replaces before its slot is never converted.
    std::optional<VideoFrame> held;
    // held_converted says that picture currently contains the held frame; held_written says that
    // it has produced at least one sample.
    bool held_converted = false, held_written = false;
    double held_s = 0.0;
    // The next slot to fill. It only moves forward, so a slot once written is never revised.
    std::uint64_t slot = 0;
    // Small tolerance: a frame fed exactly on a slot's time takes that slot.
    auto slot_before = [&](double t) { return double(slot) / double(fps) < t - 1e-6; };
    auto write_held = [&]() -> Status {
        if (!held_converted) {
            rgb_to_i420(held->rgb, width, height, picture);
            held_converted = true;
        }
        held_written = true;
        return write_picture();
    };

    // A timed frame that is left out still says when it was drawn: the held frame shows in its
    // place, so its slots are written now rather than all at the take's end.
    auto fill_slots_to = [&](double t) -> Status {
        // Before the first timed frame there is nothing to show, so the slots stay open and that
        // frame fills them from slot 0. At 30 fps, a first frame at 0.1 s followed by one at 0.2 s
        // takes slots 0 to 5.
        if (!held) return {};
        while (slot_before(t)) {
            if (Status s = write_held(); !s) return s;
            ++slot;
        }
        return {};
    };

    for (;;) {
        if (hooks.before_frame) hooks.before_frame();
        std::optional<VideoFrame> frame = frames.recv();
        if (!frame) break;
        if (!video_frame_acceptable(*frame)) {
            if (frame->captured_s)
                if (Status s = fill_slots_to(*frame->captured_s); !s) return fail(s.error());
            continue;
        }
        // The first acceptable frame fixes the size of the whole video.
        if (!encoder) {
            auto created = H264Encoder::create(frame->width, frame->height, fps);
            if (!created) return fail(fmt::format("OpenH264 : {}", created.error()));
            encoder = std::move(*created);
            width = frame->width;
            height = frame->height;
        }
        // A resize loses the frames until the first size returns.
        if (frame->width != width || frame->height != height) {
            if (frame->captured_s)
                if (Status s = fill_slots_to(*frame->captured_s); !s) return fail(s.error());
            continue;
        }

        if (!frame->captured_s) {
            rgb_to_i420(frame->rgb, width, height, picture);
            // Frees the RGB bytes before encoding, since the converted picture is all that is
            // needed.
            frame.reset();
            held_converted = false;  // the picture no longer holds the held frame
            if (Status s = write_picture(); !s) return fail(s.error());
            continue;
        }
        // Keeps times from running backwards: a frame stamped 0.4 s after one held at 0.5 s counts
        // as 0.5 s, and a first frame stamped before the start counts as 0.
        const double at = std::max(*frame->captured_s, held ? held_s : 0.0);
        // The old frame must take its slots before it is replaced. At 30 fps with A at 0 s, B at
        // 0.05 s and C at 0.06 s, A takes slots 0 and 1; slot 2 (0.067 s) is still open when C
        // arrives, so B is never converted or encoded.
        if (Status s = fill_slots_to(at); !s) return fail(s.error());
        held = std::move(frame);
        held_s = at;
        held_converted = held_written = false;
    }
    if (held) {
        // With the take's end the last frame fills the slots up to it (a frame captured after the
        // last slot is dropped like any other); without it, it is one sample of its own.
        const std::optional<double> end = frames.end_s();
        if (end)
            if (Status s = fill_slots_to(*end); !s) return fail(s.error());
        // The second condition covers a take that ended before any slot was due, for instance at 0
        // s: the held frame is still written once, so the file has a picture.
        if ((!end && !held_written) || !mp4)
            if (Status s = write_held(); !s) return fail(s.error());
    }

    if (!mp4) return fail(tr("Aucune frame enregistrée.", "No frame recorded."));
    // Read only after recv has returned none, when the flag is final. Returning here skips finish,
    // the step that would complete the file.
    if (frames.abandoned()) return fail(abandoned_text());
    if (Status s = mp4->finish(); !s) return fail(fmt::format("MP4 finalisation : {}", s.error()));
    return count;
}
#pragma GCC diagnostic pop

std::chrono::steady_clock::time_point take_end(const VideoRecorder& recorder,
                                               std::chrono::steady_clock::time_point clicked) {
    if (!recorder.last_frame_at || recorder.fps == 0) return clicked;
    const auto slot = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(1.0 / double(recorder.fps)));
    // At 30 fps with a last frame at 2.000 s, a click at 2.100 s ends the take at 2.033 s, while
    // one at 2.010 s is kept as it is.
    return std::min(clicked, *recorder.last_frame_at + slot);
}

VideoRecorder recorder_start(const std::filesystem::path& path, std::uint32_t fps, RecorderHooks hooks) {
    auto channel = std::make_shared<recorder_detail::FrameChannel>();
    channel->limit_bytes = hooks.queue_limit_bytes;
    auto outcome = std::make_shared<recorder_detail::EncoderOutcome>();
    VideoRecorder rec;
    rec.fps = fps;
    // Time zero of the video: capture times and the end time are measured from here.
    rec.started_at = std::chrono::steady_clock::now();
    rec.outcome = outcome;
    rec.frame_tx.emplace(channel);
    // A throw of the encoder, or no thread to run it: the recording reports itself ended abnormally.
    rec.encoder = start_owned_thread(
        "lum-encoder", kJobStack,
        [rx = FrameReceiver(channel), path, fps, hooks = std::move(hooks), outcome]() mutable {
            // The order matters: the result is stored first, then done is published with release,
            // then the loop is woken, so that whoever sees done also sees the result.
            outcome->result.emplace(encoder_thread(std::move(rx), path, fps, hooks));
            outcome->done.store(true, std::memory_order_release);
            platform::wake_frame_loop();
        },
        [outcome](const std::string& why) {
            // Without a result and with abnormal set, recorder_stop reports why instead of a
            // sample count.
            outcome->result.reset();
            outcome->abnormal = true;
            outcome->why = why;
            outcome->done.store(true, std::memory_order_release);
            platform::wake_frame_loop();
        });
    return rec;
}

bool recorder_frame_due(const VideoRecorder& rec, std::chrono::steady_clock::time_point now) {
    if (!rec.last_frame_at) return true;
    const auto interval = std::chrono::duration<double>(1.0 / std::max<std::uint32_t>(1, rec.fps));
    return now - *rec.last_frame_at >= interval;
}

bool recorder_submit(VideoRecorder& rec, VideoFrame&& frame, std::chrono::steady_clock::time_point captured_at) {
    // Kept so that a refused frame goes back to the caller with its own capture time; send moves
    // the frame only when it accepts it.
    const std::optional<double> before = frame.captured_s;
    frame.captured_s = std::chrono::duration<double>(captured_at - rec.started_at).count();
    if (!rec.frame_tx || !rec.frame_tx->send(std::move(frame))) {
        frame.captured_s = before;
        return false;
    }
    rec.frames_sent += 1;
    rec.last_frame_at = captured_at;
    return true;
}

bool recorder_submit(VideoRecorder& rec, VideoFrame&& frame) {
    frame.captured_s.reset();
    if (!rec.frame_tx || !rec.frame_tx->send(std::move(frame))) return false;
    rec.frames_sent += 1;
    rec.last_frame_at = std::chrono::steady_clock::now();
    return true;
}

bool recorder_finished(const VideoRecorder& rec) {
    // A missing outcome means that the result was already collected, or that nothing was started.
    // The acquire load pairs with the release store in recorder_start.
    return !rec.outcome || rec.outcome->done.load(std::memory_order_acquire);
}

void recorder_close(VideoRecorder& rec, std::optional<std::chrono::steady_clock::time_point> ended_at) {
    // close_at detaches the sender from the channel, so the reset below does not close it a second
    // time; without an end time, that reset is what closes it.
    if (rec.frame_tx && ended_at) rec.frame_tx->close_at(std::chrono::duration<double>(*ended_at - rec.started_at).count());
    rec.frame_tx.reset();
}

Result<std::uint64_t> recorder_stop(VideoRecorder& rec, std::optional<std::chrono::steady_clock::time_point> ended_at) {
    recorder_close(rec, ended_at);
    // Must follow the close: the encoder waits in recv until the channel is closed, so joining
    // first could block forever.
    if (rec.encoder.joinable()) rec.encoder.join();
    if (!rec.outcome) return fail(tr("déjà arrêté", "already stopped"));
    // Taking the outcome out of the recorder is what makes a second stop report that it has
    // already stopped.
    std::shared_ptr<recorder_detail::EncoderOutcome> out = std::move(rec.outcome);
    if (out->abnormal || !out->result) return fail(out->why.empty() ? job_ended_without_result_text() : out->why);
    return std::move(*out->result);
}

std::optional<std::string> recorder_abandon(VideoRecorder& rec) {
    // The flag must be set before recorder_stop, which drops the sender and with it the only way
    // to set it.
    if (rec.frame_tx) rec.frame_tx->abandon();
    auto r = recorder_stop(rec);
    // The abandon text is the expected end here, so it is reported as no error; another text is
    // the encoder's own failure and is passed on.
    if (r.ok() || r.error() == abandoned_text()) return std::nullopt;
    return r.error();
}

}  // namespace lum
