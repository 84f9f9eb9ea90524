#include "environment/recorder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

#include "base/files.h"
#include "base/text.h"
#include "shell/subsystem_states.h"
#include "support/mp4_boxes.h"
#include "support/synthetic_video.h"
#include "support/temp_dir.h"
#include "support/lang_guard.h"

namespace lum {
namespace {

using Clock = std::chrono::steady_clock;
using test::synthetic_frame;

using test::LangGuard;

std::size_t entries_in(const std::filesystem::path& dir) {
    return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(dir), {}));
}

// Samples listed in the file's sample-size table.
std::uint32_t sample_count(const std::filesystem::path& path) {
    auto bytes = read_file_bytes(path);
    if (!bytes) return 0;
    auto stsz = test::find_mp4_box(*bytes, "moov/trak/mdia/minf/stbl/stsz");
    return stsz ? test::be32(stsz->payload, 8) : 0;
}

// The track's duration in seconds from its media header.
double track_seconds(const std::filesystem::path& path) {
    auto bytes = read_file_bytes(path);
    if (!bytes) return -1;
    auto mdhd = test::find_mp4_box(*bytes, "moov/trak/mdia/mdhd");
    if (!mdhd || mdhd->payload.empty() || mdhd->payload[0] != 0) return -1;
    return double(test::be32(mdhd->payload, 16)) / double(test::be32(mdhd->payload, 12));
}

Clock::time_point after_start(const VideoRecorder& rec, double seconds) {
    return rec.started_at + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

// Waits (a bounded time) for the encoder thread to end by itself.
bool wait_finished(const VideoRecorder& rec) {
    for (int i = 0; i < 2000 && !recorder_finished(rec); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return recorder_finished(rec);
}

TEST(VideoRecorder, RecordsTheFramesItIsGiven) {
    test::TempDir dir;
    const auto path = dir.file("take.mp4");
    VideoRecorder rec = recorder_start(path, 30);
    EXPECT_FALSE(recorder_finished(rec));
    for (int k = 0; k < 12; ++k) ASSERT_TRUE(recorder_submit(rec, synthetic_frame(64, 48, k)));
    EXPECT_EQ(rec.frames_sent, 12u);
    auto r = recorder_stop(rec);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(*r, 12u);
    EXPECT_TRUE(recorder_finished(rec));
    EXPECT_EQ(sample_count(path), 12u);
    EXPECT_EQ(entries_in(dir.path()), 1u);
}

// The view captures what it draws, slower or faster than the video's rate: slot k (k / 30 s after
// the start) shows the last frame captured by then, so the file lasts as long as the take.
TEST(VideoRecorder, TheVideoLastsAsLongAsTheTake) {
    struct Case {
        const char* name;
        double capture_fps;
        double first_at;  // first capture, seconds after the start
        double take_s;
        std::uint32_t samples;
    };
    const Case cases[] = {
        {"20 per second (repeats)", 20.0, 0.0, 3.0, 90},
        {"18 per second, first frame late", 18.0, 0.4, 3.0, 90},
        {"60 per second (drops)", 60.0, 0.0, 3.0, 90},
        {"exactly 30 per second", 30.0, 0.0, 2.0, 60},
        {"stopped between two slots", 20.0, 0.01, 1.01, 31},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        const auto path = dir.file("take.mp4");
        VideoRecorder rec = recorder_start(path, 30);
        std::uint64_t fed = 0;
        for (int k = 0;; ++k) {
            const double at = c.first_at + k / c.capture_fps;
            if (at >= c.take_s) break;
            ASSERT_TRUE(recorder_submit(rec, synthetic_frame(64, 48, k), after_start(rec, at)));
            ++fed;
        }
        EXPECT_EQ(rec.frames_sent, fed);
        auto r = recorder_stop(rec, after_start(rec, c.take_s));
        ASSERT_TRUE(r.ok()) << r.error();
        EXPECT_EQ(*r, c.samples);
        EXPECT_EQ(sample_count(path), *r) << "the count reported is the file's";
        EXPECT_NEAR(track_seconds(path), c.take_s, 1.0 / 30.0 + 1e-9);
        if (test::have_ffmpeg()) {
            auto probed = test::run_capture("ffprobe -v error -show_entries format=duration -of "
                                            "default=noprint_wrappers=1:nokey=1 " + test::shell_quote(path));
            ASSERT_TRUE(probed);
            EXPECT_NEAR(std::stod(*probed), c.take_s, 1.0 / 30.0 + 1e-3);
        }
    }
}

// Stop is clicked some time after the last frame that reached the recorder (a capture later, with
// the screenshot on its way dropped): the take ends one slot after that frame, so the last picture
// is not held past the replay time it shows.
TEST(VideoRecorder, AStoppedTakeEndsOneSlotAfterItsLastFrame) {
    struct Case {
        const char* what;
        std::optional<double> last_frame_s;
        double clicked_s, end_s;
    };
    const Case cases[] = {
        {"no frame yet", std::nullopt, 2.0, 2.0},
        {"clicked two captures after the last frame", 2.95, 3.10, 2.95 + 1.0 / 30.0},
        {"clicked within a slot of the last frame", 2.95, 2.96, 2.96},
    };
    for (const Case& c : cases) {
        VideoRecorder rec;
        rec.fps = 30;
        rec.started_at = std::chrono::steady_clock::now();
        if (c.last_frame_s) rec.last_frame_at = after_start(rec, *c.last_frame_s);
        const auto end = take_end(rec, after_start(rec, c.clicked_s));
        EXPECT_NEAR(std::chrono::duration<double>(end - rec.started_at).count(), c.end_s, 1e-6) << c.what;
    }
}

TEST(VideoRecorder, NothingRecordableGivesNoFrameRecordedAndNoFile) {
    struct Case {
        const char* name;
        std::vector<VideoFrame> frames;
    };
    VideoFrame short_rgb = synthetic_frame(64, 48, 0);
    short_rgb.rgb.pop_back();
    VideoFrame long_rgb = synthetic_frame(64, 48, 0);
    long_rgb.rgb.push_back(0);
    VideoFrame claims_more = synthetic_frame(64, 48, 0);
    claims_more.height = 50;
    const Case cases[] = {
        {"stop right after start", {}},
        {"15 pixels wide", {synthetic_frame(15, 48, 0), synthetic_frame(15, 48, 1)}},
        {"15 pixels high", {synthetic_frame(64, 15, 0)}},
        {"odd width", {synthetic_frame(65, 48, 0)}},
        {"odd height", {synthetic_frame(64, 47, 0)}},
        {"rgb shorter than the size", {short_rgb}},
        {"rgb longer than the size", {long_rgb}},
        {"size larger than the rgb", {claims_more}},
    };
    for (const Case& c : cases) {
        for (Lang lang : {Lang::En, Lang::Fr}) {
            SCOPED_TRACE(std::string(c.name) + (lang == Lang::En ? " (en)" : " (fr)"));
            LangGuard guard(lang);
            test::TempDir dir;
            VideoRecorder rec = recorder_start(dir.file("take.mp4"), 30);
            for (VideoFrame f : c.frames) EXPECT_TRUE(recorder_submit(rec, std::move(f)));
            auto r = recorder_stop(rec);
            ASSERT_FALSE(r.ok());
            EXPECT_EQ(r.error(), lang == Lang::En ? "No frame recorded." : "Aucune frame enregistrée.");
            EXPECT_EQ(entries_in(dir.path()), 0u);
        }
    }
}

TEST(VideoRecorder, APathThatCannotBeCreatedIsReportedWithNoFileLeft) {
    for (Lang lang : {Lang::En, Lang::Fr}) {
        LangGuard guard(lang);
        test::TempDir dir;
        // The folder is a regular file (permission bits would not stop root).
        const auto folder = dir.write("not-a-folder", "x");
        VideoRecorder rec = recorder_start(folder / "take.mp4", 30);
        ASSERT_TRUE(recorder_submit(rec, synthetic_frame(64, 48, 0)));
        ASSERT_TRUE(wait_finished(rec));
        auto r = recorder_stop(rec);
        ASSERT_FALSE(r.ok());
        const std::string prefix = lang == Lang::En ? "Creating the file: " : "Création du fichier : ";
        EXPECT_EQ(r.error(), prefix + system_error_text(ENOTDIR));
        EXPECT_EQ(entries_in(dir.path()), 1u);
    }
}

TEST(VideoRecorder, ASecondStopSaysAlreadyStopped) {
    for (Lang lang : {Lang::En, Lang::Fr}) {
        LangGuard guard(lang);
        test::TempDir dir;
        VideoRecorder rec = recorder_start(dir.file("take.mp4"), 30);
        ASSERT_TRUE(recorder_submit(rec, synthetic_frame(64, 48, 0)));
        ASSERT_TRUE(recorder_stop(rec).ok());
        auto again = recorder_stop(rec);
        ASSERT_FALSE(again.ok());
        EXPECT_EQ(again.error(), lang == Lang::En ? "already stopped" : "déjà arrêté");
        // A stopped recorder sends nothing more.
        EXPECT_FALSE(recorder_submit(rec, synthetic_frame(64, 48, 1)));
        EXPECT_EQ(rec.frames_sent, 1u);
    }
}

TEST(VideoRecorder, AWriteFailureEndsTheRecordingAtOnceAndRemovesTheTemporary) {
    LangGuard guard(Lang::En);  // the text is built when the error happens
    test::TempDir dir;
    const auto path = dir.write("take.mp4", "an older take");
    RecorderHooks hooks;
    hooks.fail_writes_after_samples = 1;
    VideoRecorder rec = recorder_start(path, 30, hooks);
    // The failure shows once the output buffer is flushed past the first sample; the recorder
    // tells it without being stopped.
    int sent = 0;
    for (int k = 0; k < 3000 && !recorder_finished(rec); ++k) {
        if (recorder_submit(rec, synthetic_frame(64, 48, k))) ++sent;
        if (k % 16 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(wait_finished(rec));
    EXPECT_EQ(rec.frames_sent, static_cast<std::uint64_t>(sent));
    const auto last = rec.last_frame_at;
    EXPECT_FALSE(recorder_submit(rec, synthetic_frame(64, 48, 0)));
    EXPECT_EQ(rec.frames_sent, static_cast<std::uint64_t>(sent));
    EXPECT_EQ(rec.last_frame_at, last);
    auto r = recorder_stop(rec);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "MP4 sample: " + system_error_text(ENOSPC));
    // Neither a new file nor the temporary: the older take is still there.
    EXPECT_EQ(entries_in(dir.path()), 1u);
    EXPECT_EQ(read_file_text(path).value(), "an older take");
}

TEST(VideoRecorder, AStalledEncoderHoldsTheQueueBound) {
    test::TempDir dir;
    const VideoFrame sample = synthetic_frame(64, 48, 0);
    RecorderHooks hooks;
    hooks.queue_limit_bytes = 5 * sample.rgb.size();
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    hooks.before_frame = [released] { released.wait(); };
    VideoRecorder rec = recorder_start(dir.file("take.mp4"), 30, hooks);
    // One frame per slot of the video.
    for (int k = 0; k < 8; ++k) {
        VideoFrame f = synthetic_frame(64, 48, k);
        const bool sent = recorder_submit(rec, std::move(f), after_start(rec, k / 30.0));
        EXPECT_EQ(sent, k < 5) << "frame " << k;
        if (!sent) {
            EXPECT_EQ(f.rgb.size(), sample.rgb.size()) << "a refused frame stays with the caller";
        }
    }
    EXPECT_EQ(rec.frames_sent, 5u);
    EXPECT_EQ(rec.last_frame_at, after_start(rec, 4 / 30.0));
    release.set_value();
    auto r = recorder_stop(rec);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(*r, 5u);
    EXPECT_EQ(hooks.queue_limit_bytes, 5 * sample.rgb.size());
    EXPECT_EQ(RecorderHooks{}.queue_limit_bytes, std::size_t(256) * 1024 * 1024);
}

TEST(VideoRecorder, AnExceptionInTheThreadIsAnAbnormalEndWithoutFiles) {
    test::LangGuard g(Lang::En);
    test::TempDir dir;
    RecorderHooks hooks;
    int calls = 0;
    // Thrown once two frames are in the file, so the temporary exists when the thread unwinds.
    hooks.before_frame = [&calls] {
        if (++calls == 3) throw std::runtime_error("boom");
    };
    VideoRecorder rec = recorder_start(dir.file("take.mp4"), 30, hooks);
    for (int k = 0; k < 2; ++k) ASSERT_TRUE(recorder_submit(rec, synthetic_frame(64, 48, k)));
    ASSERT_TRUE(wait_finished(rec));
    EXPECT_FALSE(recorder_submit(rec, synthetic_frame(64, 48, 2)));
    auto r = recorder_stop(rec);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "Unexpected error: boom");
    EXPECT_EQ(entries_in(dir.path()), 0u);
}

// An encoder the system refuses a thread says why, as the other jobs do, in the interface's language.
TEST(VideoRecorder, AnEncoderRefusedAThreadSaysWhyInTheInterfaceLanguage) {
    struct Case {
        Lang lang;
        const char* text;
    } cases[] = {
        {Lang::En, "Could not start the job: the system grants no more threads."},
        {Lang::Fr, "Impossible de démarrer la tâche : le système n'accorde plus de fil d'exécution."},
    };
    for (const Case& c : cases) {
        test::LangGuard g(c.lang);
        test::TempDir dir;
        fail_next_thread_starts(1);
        VideoRecorder rec = recorder_start(dir.file("take.mp4"), 30);
        fail_next_thread_starts(0);
        EXPECT_TRUE(recorder_finished(rec));
        auto r = recorder_stop(rec);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error(), c.text);
        EXPECT_EQ(entries_in(dir.path()), 0u);
    }
}

TEST(VideoRecorder, FramesOfAnotherSizeAreLeftOut) {
    test::TempDir dir;
    const auto path = dir.file("take.mp4");
    VideoRecorder rec = recorder_start(path, 30);
    for (int k = 0; k < 5; ++k) ASSERT_TRUE(recorder_submit(rec, synthetic_frame(64, 48, k)));
    for (int k = 0; k < 3; ++k) ASSERT_TRUE(recorder_submit(rec, synthetic_frame(80, 48, k)));
    for (int k = 0; k < 2; ++k) ASSERT_TRUE(recorder_submit(rec, synthetic_frame(64, 48, k)));
    auto r = recorder_stop(rec);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(rec.frames_sent, 10u);
    EXPECT_EQ(*r, 7u);
    EXPECT_EQ(sample_count(path), 7u);
}

// The view is resized 2 s into a minute's take: the frames of the new size (or too small to encode)
// are left out and the last frame of the first size is held, its slots written as the left-out
// frames come rather than all at the stop: a write that fails in those slots ends the encoder
// before the stop. Without a failure the file lasts as long as the take.
TEST(VideoRecorder, AHeldFrameFillsItsSlotsAsTheLeftOutFramesCome) {
    struct Case {
        const char* what;
        std::uint64_t width, height;  // of the frames after the resize
    };
    const Case cases[] = {{"another size", 80, 48}, {"too small", 64, 14}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const bool failing : {true, false}) {
            test::TempDir dir;
            const auto path = dir.file("take.mp4");
            RecorderHooks hooks;
            auto waits = std::make_shared<std::atomic<int>>(0);
            hooks.before_frame = [waits] { ++*waits; };
            if (failing) hooks.fail_writes_after_samples = 150;  // the slot of 5 s
            VideoRecorder rec = recorder_start(path, 30, hooks);
            // Long enough for the repeats (a few bytes each) to pass the file's buffer.
            int fed = 0;
            for (; fed < 1800; ++fed) {
                VideoFrame f = fed < 60 ? synthetic_frame(64, 48, fed) : synthetic_frame(c.width, c.height, fed);
                // Once the failing encoder has ended, the frames are refused.
                const bool sent = recorder_submit(rec, std::move(f), after_start(rec, fed / 30.0));
                ASSERT_TRUE(sent || failing);
            }
            if (failing) {
                ASSERT_TRUE(wait_finished(rec)) << "the slots after the resize were written before the stop";
                auto r = recorder_stop(rec, after_start(rec, 60.0));
                ASSERT_FALSE(r.ok());
                EXPECT_EQ(r.error().rfind("MP4 ", 0), 0u) << r.error();
                continue;
            }
            // Every frame taken: the encoder waits for the next one.
            for (int i = 0; i < 2000 && *waits <= fed; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
            ASSERT_GT(*waits, fed);
            EXPECT_FALSE(recorder_finished(rec));
            auto r = recorder_stop(rec, after_start(rec, 60.0));
            ASSERT_TRUE(r.ok()) << r.error();
            EXPECT_EQ(*r, 1800u);
            EXPECT_EQ(sample_count(path), 1800u);
            EXPECT_NEAR(track_seconds(path), 60.0, 1e-9);
            if (test::have_ffmpeg()) {
                auto probed = test::run_capture("ffprobe -v error -show_entries format=duration -of "
                                                "default=noprint_wrappers=1:nokey=1 " + test::shell_quote(path));
                ASSERT_TRUE(probed);
                EXPECT_NEAR(std::stod(*probed), 60.0, 1.0 / 30.0 + 1e-3);
            }
        }
    }
}

TEST(VideoRecorder, DroppingTheViewStateFinalisesTheRecording) {
    test::TempDir dir;
    const auto path = dir.write("take.mp4", "an older take");
    {
        EnvironmentViewState state;
        state.recorder = recorder_start(path, 30);
        for (int k = 0; k < 3; ++k) ASSERT_TRUE(recorder_submit(*state.recorder, synthetic_frame(64, 48, k)));
        // While recording, the older file stays where it was.
        EXPECT_EQ(read_file_text(path).value(), "an older take");
    }
    EXPECT_EQ(sample_count(path), 3u);
    EXPECT_EQ(entries_in(dir.path()), 1u);
}

TEST(VideoRecorder, AFrameIsDueOncePerFramePeriod) {
    test::TempDir dir;
    VideoRecorder rec = recorder_start(dir.file("take.mp4"), 30);
    const Clock::time_point t0 = Clock::now();
    EXPECT_TRUE(recorder_frame_due(rec, t0));
    ASSERT_TRUE(recorder_submit(rec, synthetic_frame(64, 48, 0), t0));
    EXPECT_FALSE(recorder_frame_due(rec, t0 + std::chrono::milliseconds(20)));
    EXPECT_TRUE(recorder_frame_due(rec, t0 + std::chrono::microseconds(33334)));
    ASSERT_TRUE(recorder_stop(rec).ok());
}

}  // namespace
}  // namespace lum
