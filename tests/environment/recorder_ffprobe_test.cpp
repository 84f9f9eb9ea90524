// The recorder's files checked by Debian's ffprobe and ffmpeg (skipped where they are missing).
#include "environment/recorder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/files.h"
#include "environment/recorder_h264.h"
#include "support/mp4_boxes.h"
#include "support/synthetic_video.h"
#include "support/temp_dir.h"

namespace lum {
namespace {

using test::run_capture;
using test::shell_quote;
using test::synthetic_frame;

// This has to be a macro used directly in the test body: GTEST_SKIP returns from the function it
// stands in, so inside a helper it would leave only the helper.
#define REQUIRE_FFMPEG()                                              \
    do {                                                              \
        if (!test::have_ffmpeg()) GTEST_SKIP() << "ffprobe is missing"; \
    } while (0)

// key=value lines of ffprobe's default writer without section wrappers.
std::multimap<std::string, std::string> probe(const std::filesystem::path& file, const std::string& what) {
    // A multimap keeps repeated keys, such as one flags line per packet, and entries with equal
    // keys stay in the order they were read. A failed run gives an empty map.
    std::multimap<std::string, std::string> out;
    auto text = run_capture("ffprobe -v error " + what + " -of default=noprint_wrappers=1 " + shell_quote(file));
    if (!text) return out;
    std::istringstream in(*text);
    std::string line;
    while (std::getline(in, line)) {
        const auto eq = line.find('=');
        // Only the first equals sign splits the line, so a value may contain more of them. Lines
        // without one are passed over.
        if (eq != std::string::npos) out.emplace(line.substr(0, eq), line.substr(eq + 1));
    }
    return out;
}

std::string one(const std::multimap<std::string, std::string>& m, const std::string& key) {
    // A missing key becomes a visible text, so the comparison in the test fails with a readable
    // message.
    auto it = m.find(key);
    return it == m.end() ? "<missing>" : it->second;
}

// What ffmpeg says while decoding the whole file (nothing for a clean file).
std::string decode_errors(const std::filesystem::path& file) {
    // ffmpeg writes its messages to stderr, hence the redirection, and the null output discards
    // the pictures. A failed run returns a text that is not empty, so it cannot pass for a file
    // without errors.
    return run_capture("ffmpeg -nostdin -v error -i " + shell_quote(file) + " -f null - 2>&1").value_or("<ffmpeg failed>");
}

// Whether each sample of our file holds an IDR slice, read from the samples themselves.
std::vector<bool> idr_samples(const std::filesystem::path& file) {
    std::vector<bool> out;
    auto bytes = read_file_bytes(file);
    if (!bytes) return out;
    const std::span<const std::uint8_t> f = *bytes;
    auto stco = test::find_mp4_box(f, "moov/trak/mdia/minf/stbl/stco");
    auto stsz = test::find_mp4_box(f, "moov/trak/mdia/minf/stbl/stsz");
    // An unreadable file or a missing table gives an empty list, which is why the caller asserts
    // the size before looking at an element.
    if (!stco || !stsz) return out;
    // The sample count is at byte 8 of the size table and the sizes start at byte 12, while chunk
    // offsets start at byte 8 of theirs. Using one index for both tables holds only while every
    // chunk contains a single sample.
    const std::uint32_t n = test::be32(stsz->payload, 8);
    for (std::uint32_t i = 0; i < n; ++i) {
        std::uint64_t at = test::be32(stco->payload, 8 + 4 * i);
        const std::uint64_t end = at + test::be32(stsz->payload, 12 + 4 * i);
        bool idr = false;
        // A sample may hold several units, each behind a four-byte length, so the walk goes on
        // past any parameter sets. The bounds keep the length and the header byte inside both the
        // sample and the file.
        while (at + 4 < end && end <= f.size()) {
            const std::uint32_t len = test::be32(f, at);
            // The low five bits of the header byte are the unit type, and 5 is an IDR slice: 0x65
            // & 0x1f = 5.
            if ((f[at + 4] & 0x1f) == 5) idr = true;
            at += 4 + len;
        }
        out.push_back(idr);
    }
    return out;
}

struct Take {
    std::uint64_t count = 0;
    std::vector<std::vector<std::uint8_t>> luma;  // our own I420 Y planes of the accepted frames
};

Take record(const std::filesystem::path& path, int frames, int frames_per_scene, bool keep_luma) {
    Take take;
    VideoRecorder rec = recorder_start(path, 30);
    for (int k = 0; k < frames; ++k) {
        // Zero frames per scene means a single scene and also avoids the division. With 30, frames
        // 0 to 29 are scene 0 and frame 30 starts scene 1.
        VideoFrame f = synthetic_frame(640, 480, k, frames_per_scene ? k / frames_per_scene : 0);
        // The luma has to be computed before the submit below, which may take the frame's pixels
        // away.
        if (keep_luma) {
            I420Picture pic;
            rgb_to_i420(f.rgb, 640, 480, pic);
            take.luma.push_back(std::move(pic.y));
        }
        // The test feeds faster than the encoder; wait for room rather than lose frames.
        while (!recorder_submit(rec, std::move(f))) {
            // A recorder that has finished takes no more frames, so without this exit the wait for
            // room could go on for ever.
            if (recorder_finished(rec)) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    auto r = recorder_stop(rec);
    // EXPECT is used because ASSERT would need a function returning void. After a failed stop the
    // count stays 0, and the callers' count checks fail too.
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error());
    if (r.ok()) take.count = *r;
    return take;
}

TEST(RecorderFfprobe, ATakeOfSixtyFramesPlaysForTwoSeconds) {
    REQUIRE_FFMPEG();
    test::TempDir dir;
    const auto path = dir.file("take.mp4");
    const Take take = record(path, 60, 0, true);
    ASSERT_EQ(take.count, 60u);

    // Counting makes ffprobe decode the stream, so the 60 is what can be read and not just what a
    // header claims. At 30 frames per second that is exactly 2 seconds.
    auto s = probe(path, "-count_frames -select_streams v:0 -show_entries stream=codec_name,width,height,nb_read_frames,time_base,duration:stream_tags=language");
    EXPECT_EQ(one(s, "codec_name"), "h264");
    EXPECT_EQ(one(s, "width"), "640");
    EXPECT_EQ(one(s, "height"), "480");
    EXPECT_EQ(one(s, "nb_read_frames"), "60");
    EXPECT_EQ(one(s, "duration"), "2.000000");
    EXPECT_EQ(one(s, "time_base"), "1/30");
    EXPECT_EQ(one(s, "TAG:language"), "und");
    auto f = probe(path, "-show_entries format=duration:format_tags=major_brand,minor_version,compatible_brands");
    EXPECT_EQ(one(f, "duration"), "2.000000");
    EXPECT_EQ(one(f, "TAG:major_brand"), "isom");
    EXPECT_EQ(one(f, "TAG:minor_version"), "512");
    EXPECT_EQ(one(f, "TAG:compatible_brands"), "isomiso2avc1mp41");

    EXPECT_EQ(decode_errors(path), "");

    // The key flag sits exactly on the samples that hold an IDR slice.
    auto packets = probe(path, "-select_streams v:0 -show_entries packet=flags");
    std::vector<bool> keys;
    // The flags arrive in packet order, so entry k of this list belongs to sample k of the list
    // read from the file.
    for (auto [it, end] = packets.equal_range("flags"); it != end; ++it) keys.push_back(it->second.find('K') != std::string::npos);
    const std::vector<bool> idr = idr_samples(path);
    ASSERT_EQ(idr.size(), 60u);
    EXPECT_TRUE(idr[0]);
    EXPECT_EQ(keys, idr);

    // ffmpeg's decode against our own luma planes.
    auto decoded = run_capture("ffmpeg -nostdin -v error -i " + shell_quote(path) + " -f rawvideo -pix_fmt yuv420p -");
    ASSERT_TRUE(decoded);
    // A frame is 307200 luma bytes followed by two quarter-size chroma planes, 460800 bytes in
    // all. Each frame therefore starts with its luma, the only plane compared below.
    const std::size_t frame_bytes = 640 * 480 * 3 / 2;
    ASSERT_EQ(decoded->size(), 60 * frame_bytes);
    double psnr_sum = 0;
    for (std::size_t k = 0; k < 60; ++k) {
        double se = 0;
        const auto* y = reinterpret_cast<const std::uint8_t*>(decoded->data()) + k * frame_bytes;
        for (std::size_t i = 0; i < 640 * 480; ++i) {
            const double d = double(y[i]) - double(take.luma[k][i]);
            se += d * d;
        }
        // The floor keeps the division defined when a decoded frame equals the source exactly.
        const double mse = std::max(se / (640.0 * 480.0), 1e-10);
        psnr_sum += 10.0 * std::log10(255.0 * 255.0 / mse);
    }
    // An average of 30 dB corresponds to a mean squared error of about 65, roughly 8 levels out of
    // 255.
    EXPECT_GE(psnr_sum / 60.0, 30.0);
}

TEST(RecorderFfprobe, ALongTakeWithSceneChangesKeepsEveryFrameDecodable) {
    REQUIRE_FFMPEG();
    test::TempDir dir;
    const auto path = dir.file("take.mp4");
    // 30 s with a cut every second: each cut may bring an IDR with its parameter sets again.
    const Take take = record(path, 900, 30, false);
    // Luma is not kept for this take, since 900 planes would need about 276 MB.
    ASSERT_EQ(take.count, 900u);
    auto s = probe(path, "-count_frames -select_streams v:0 -show_entries stream=nb_read_frames,duration");
    EXPECT_EQ(one(s, "nb_read_frames"), "900");
    EXPECT_EQ(one(s, "duration"), "30.000000");
    EXPECT_EQ(decode_errors(path), "");
}

TEST(RecorderFfprobe, AResizeMidTakeLeavesTheOtherSizeOut) {
    REQUIRE_FFMPEG();
    test::TempDir dir;
    const auto path = dir.file("take.mp4");
    VideoRecorder rec = recorder_start(path, 30);
    int k = 0;
    // The first frame sets the size of the take. There is no retry here, so the recorder must have
    // room for each frame at once.
    for (; k < 20; ++k) ASSERT_TRUE(recorder_submit(rec, synthetic_frame(320, 240, k)));
    // Frames of another size are still accepted by the submit call, so only the count at the end
    // shows that they were left out.
    for (; k < 30; ++k) ASSERT_TRUE(recorder_submit(rec, synthetic_frame(400, 240, k)));
    for (; k < 40; ++k) ASSERT_TRUE(recorder_submit(rec, synthetic_frame(320, 240, k)));
    auto r = recorder_stop(rec);
    ASSERT_TRUE(r.ok()) << r.error();
    // Of the 40 frames submitted, 20 + 10 have the first size and are counted. The 10 wider ones
    // in between do not end the take.
    EXPECT_EQ(*r, 30u);
    auto s = probe(path, "-count_frames -select_streams v:0 -show_entries stream=nb_read_frames,width");
    EXPECT_EQ(one(s, "nb_read_frames"), std::to_string(*r));
    EXPECT_EQ(one(s, "width"), "320");
    EXPECT_EQ(decode_errors(path), "");
}

}  // namespace
}  // namespace lum
