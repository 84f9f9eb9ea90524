#pragma once
// The video recorder: the GUI thread hands captured RGB pictures to one encoder thread, which
// converts them to I420, encodes them with OpenH264 and appends them to an MP4 file that it
// finalises when the recording stops. Error texts are built in the interface language of the
// moment they occur.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "base/threads.h"

namespace lum {

// One captured picture: packed 8-bit RGB rows from top to bottom, width × height × 3 bytes.
// A frame with a capture time (seconds after the recording's start) fills the video's slots
// k / fps from that time until the next frame's; one without it is one sample of its own.
struct VideoFrame {
    std::vector<std::uint8_t> rgb;
    std::uint64_t width = 0;
    std::uint64_t height = 0;
    std::optional<double> captured_s;
};

// Frames waiting for the encoder may hold at most this many bytes; a frame beyond it is not sent.
inline constexpr std::size_t kRecorderQueueLimitBytes = std::size_t(256) << 20;

// Seams for the tests; a recording of the program uses the defaults.
struct RecorderHooks {
    std::size_t queue_limit_bytes = kRecorderQueueLimitBytes;
    // Runs on the encoder thread before it waits for each frame (a test stalls or throws here).
    std::function<void()> before_frame;
    // After this many samples every further write to the file fails as on a full disk.
    std::optional<std::uint64_t> fail_writes_after_samples;
};

namespace recorder_detail {
struct FrameChannel {
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<VideoFrame> queue;
    std::size_t queued_bytes = 0;
    std::size_t limit_bytes = kRecorderQueueLimitBytes;
    bool sender_closed = false;
    bool receiver_closed = false;
    std::optional<double> end_s;  // when the take ended, seconds after its start (set on close)
    bool abandoned = false;  // the sender gave up: the file is not to be kept
};
struct EncoderOutcome {
    std::atomic<bool> done{false};
    std::optional<Result<std::uint64_t>> result;  // written before `done`
    bool abnormal = false;
    std::string why;  // of an abnormal end: what the encoder threw, or why it could not start
};
}  // namespace recorder_detail

// The sending end; dropping it closes the channel (the encoder then finishes what is queued).
class FrameSender {
public:
    explicit FrameSender(std::shared_ptr<recorder_detail::FrameChannel> ch) : ch_(std::move(ch)) {}
    FrameSender(FrameSender&& o) noexcept = default;
    FrameSender& operator=(FrameSender&& o) noexcept;
    ~FrameSender() { close(); }
    // False when the receiver is gone or the queue has no room; the frame is then left untouched.
    bool send(VideoFrame&& frame);
    // Closes the channel, telling the encoder when the take ended.
    void close_at(std::optional<double> end_s);
    // Closes the channel and tells the encoder to drop the file instead of finishing it.
    void abandon();

private:
    void close() { close_at(std::nullopt); }
    std::shared_ptr<recorder_detail::FrameChannel> ch_;
};

// The receiving end; dropping it makes every later send fail and frees the queued frames.
class FrameReceiver {
public:
    explicit FrameReceiver(std::shared_ptr<recorder_detail::FrameChannel> ch) : ch_(std::move(ch)) {}
    FrameReceiver(FrameReceiver&& o) noexcept = default;
    FrameReceiver& operator=(FrameReceiver&&) = delete;
    ~FrameReceiver() { close(); }
    // The next frame; none once the sender is gone and the queue is empty.
    std::optional<VideoFrame> recv();
    // When the take ended, once recv has returned none; none when the sender did not say.
    std::optional<double> end_s() const;
    // True once the sender has abandoned the recording.
    bool abandoned() const;

private:
    void close();
    std::shared_ptr<recorder_detail::FrameChannel> ch_;
};

// A running recording, owned by the GUI thread. Destroying it stops the recording as
// recorder_stop does, so quitting the program finalises the file.
struct VideoRecorder {
    std::optional<FrameSender> frame_tx;  // none once stopping has begun
    OwnedThread encoder;                  // not joinable once joined
    std::shared_ptr<recorder_detail::EncoderOutcome> outcome;
    std::chrono::steady_clock::time_point started_at{};
    std::optional<std::chrono::steady_clock::time_point> last_frame_at;
    // When the frame of the screenshot asked for was drawn: that frame's replay time, the frame's
    // stamp, while the picture only comes with the next frame.
    std::optional<std::chrono::steady_clock::time_point> asked_at;
    std::uint64_t frames_sent = 0;
    std::uint32_t fps = 30;

    VideoRecorder() = default;
    VideoRecorder(VideoRecorder&&) noexcept = default;
    VideoRecorder& operator=(VideoRecorder&& o) noexcept;
    ~VideoRecorder();
};

// Starts the encoder thread; the file is created with the first frame that can be encoded.
VideoRecorder recorder_start(const std::filesystem::path& path, std::uint32_t fps, RecorderHooks hooks = {});

// A frame is due when none was sent yet or 1 / fps seconds have passed since the last one.
bool recorder_frame_due(const VideoRecorder& recorder, std::chrono::steady_clock::time_point now);

// Hands a frame captured at `captured_at` to the encoder, which repeats or drops frames so that
// slot k of the video (k / fps after the start) shows the last frame captured at or before it.
// True when sent: `frames_sent` grows by one and `last_frame_at` becomes `captured_at`. False when
// the encoder has ended or the queue is full; the frame stays with the caller and the recorder is
// unchanged.
bool recorder_submit(VideoRecorder& recorder, VideoFrame&& frame, std::chrono::steady_clock::time_point captured_at);
// A frame without a capture time: exactly one sample (a tool feeding stored frames).
bool recorder_submit(VideoRecorder& recorder, VideoFrame&& frame);

// True, without waiting, once the encoder thread has ended (by an error, or after a stop).
bool recorder_finished(const VideoRecorder& recorder);

// Closes the channel and returns at once: the encoder thread finishes the queued frames and the
// file on its own, then wakes the frame loop (recorder_finished turns true). `ended_at` as for
// recorder_stop, which then collects the result without waiting. A closed recorder takes no frame.
void recorder_close(VideoRecorder& recorder,
                    std::optional<std::chrono::steady_clock::time_point> ended_at = std::nullopt);

// Closes the channel, waits for the queued frames to be encoded and the file finalised, and
// returns the number of samples written or the error text. With `ended_at`, the last frame fills
// the slots up to that time, so the video lasts as long as the take (within one frame).
Result<std::uint64_t> recorder_stop(VideoRecorder& recorder,
                                    std::optional<std::chrono::steady_clock::time_point> ended_at = std::nullopt);

// Where a take stopped at `clicked` ends: one slot after its last frame. The click comes up to a
// capture after that frame and the screenshot still on its way is dropped, so ending at the click
// would hold the last picture past the replay time it shows.
std::chrono::steady_clock::time_point take_end(const VideoRecorder& recorder,
                                               std::chrono::steady_clock::time_point clicked);

// Stops without keeping anything: the temporary file is removed and an existing file at the
// path stays as it was. The encoder's own error, if it had failed before.
std::optional<std::string> recorder_abandon(VideoRecorder& recorder);

// The thread body: frame count or error text.
Result<std::uint64_t> encoder_thread(FrameReceiver frames, const std::filesystem::path& path, std::uint32_t fps,
                                     const RecorderHooks& hooks = {});

// True when the encoder takes the frame: both sizes even and at least 16, and `rgb` of exactly
// width × height × 3 bytes.
bool video_frame_acceptable(const VideoFrame& frame);

}  // namespace lum
