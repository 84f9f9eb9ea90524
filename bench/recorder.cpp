// The video recorder, submit → file, on 300 synthetic 1280 × 720 frames, beside Debian's ffmpeg
// (libx264, preset ultrafast, one thread, 120 kbit/s) encoding the same raw RGB frames to MP4 in
// the same run. Goal: at least 0.5× ffmpeg's frames per second. Before the timings it feeds
// 1920 × 1080 frames at 4× the encoder's pace and prints the peak resident-memory growth (goal:
// at most 320 MiB) and the wait at stop, then the encoder thread's time per repeated frame.
//   bench_recorder [benchmark flags]
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <time.h>
#include <unistd.h>

#include "environment/recorder.h"
#include "environment/recorder_h264.h"
#include "process_memory.h"

namespace {

using lum::bench::reset_peak_kb;
using lum::bench::status_kb;

using Clock = std::chrono::steady_clock;

// Gradients drifting with k and a disc moving 7 pixels per frame.
lum::VideoFrame make_frame(std::uint64_t w, std::uint64_t h, int k) {
    lum::VideoFrame f;
    f.width = w;
    f.height = h;
    f.rgb.resize(w * h * 3);
    const long cx = static_cast<long>(40 + (7 * k) % w), cy = static_cast<long>(h / 2), r = static_cast<long>(h / 8);
    for (std::uint64_t y = 0; y < h; ++y)
        for (std::uint64_t x = 0; x < w; ++x) {
            std::uint8_t* p = f.rgb.data() + (y * w + x) * 3;
            const long dx = static_cast<long>(x) - cx, dy = static_cast<long>(y) - cy;
            if (dx * dx + dy * dy < r * r) {
                p[0] = 250, p[1] = 200, p[2] = 40;
            } else {
                p[0] = static_cast<std::uint8_t>(x * 255 / w);
                p[1] = static_cast<std::uint8_t>(y * 255 / h);
                p[2] = static_cast<std::uint8_t>((x + y + 4 * static_cast<unsigned>(k)) % 256);
            }
        }
    return f;
}

std::filesystem::path g_dir;
std::vector<lum::VideoFrame> g_frames;  // the 300 frames of 1280 × 720
std::filesystem::path g_raw;

const std::vector<lum::VideoFrame>& frames_720p() {
    if (g_frames.empty()) {
        for (int k = 0; k < 300; ++k) g_frames.push_back(make_frame(1280, 720, k));
        g_raw = g_dir / "frames.rgb";
        std::ofstream out(g_raw, std::ios::binary);
        for (const auto& f : g_frames) out.write(reinterpret_cast<const char*>(f.rgb.data()), static_cast<std::streamsize>(f.rgb.size()));
    }
    return g_frames;
}

// Submits every frame, waiting for room as the encode tool does, and stops.
std::uint64_t record(const std::vector<lum::VideoFrame>& frames, const std::filesystem::path& out) {
    lum::VideoRecorder rec = lum::recorder_start(out, 30);
    for (const auto& src : frames) {
        lum::VideoFrame f = src;
        while (!lum::recorder_submit(rec, std::move(f))) std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    auto r = lum::recorder_stop(rec);
    if (!r) {
        std::fprintf(stderr, "recording failed: %s\n", r.error().c_str());
        std::exit(1);
    }
    return *r;
}

double g_ffmpeg_fps = 0;

void BM_FfmpegX264(benchmark::State& state) {
    frames_720p();
    const std::string cmd = "ffmpeg -nostdin -v error -y -f rawvideo -pix_fmt rgb24 -s 1280x720 -r 30 -i '" + g_raw.string() +
                            "' -c:v libx264 -preset ultrafast -threads 1 -b:v 120k -pix_fmt yuv420p '" +
                            (g_dir / "ffmpeg.mp4").string() + "'";
    if (std::system("command -v ffmpeg >/dev/null 2>&1") != 0) {
        state.SkipWithError("ffmpeg is missing");
        return;
    }
    for (auto _ : state) {
        const auto t0 = Clock::now();
        if (std::system(cmd.c_str()) != 0) {
            state.SkipWithError("ffmpeg failed");
            return;
        }
        g_ffmpeg_fps = 300.0 / std::chrono::duration<double>(Clock::now() - t0).count();
    }
    state.counters["frames_per_s"] = g_ffmpeg_fps;
}
BENCHMARK(BM_FfmpegX264)->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_RecordTake720p(benchmark::State& state) {
    const auto& frames = frames_720p();
    double fps = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        const std::uint64_t n = record(frames, g_dir / "ours.mp4");
        fps = static_cast<double>(n) / std::chrono::duration<double>(Clock::now() - t0).count();
    }
    state.counters["frames_per_s"] = fps;
    if (g_ffmpeg_fps > 0) {
        state.counters["vs_ffmpeg"] = fps / g_ffmpeg_fps;
        std::printf("recorder %.1f frames/s, ffmpeg libx264 %.1f frames/s: %.2fx (goal >= 0.5x)\n", fps, g_ffmpeg_fps,
                    fps / g_ffmpeg_fps);
    }
}
BENCHMARK(BM_RecordTake720p)->Unit(benchmark::kMillisecond)->Iterations(2);

// The parts of one frame's work.
void BM_RgbToI420_720p(benchmark::State& state) {
    const auto& f = frames_720p().front();
    lum::I420Picture pic;
    for (auto _ : state) {
        lum::rgb_to_i420(f.rgb, 1280, 720, pic);
        benchmark::DoNotOptimize(pic.y.data());
    }
}
BENCHMARK(BM_RgbToI420_720p)->Unit(benchmark::kMillisecond);

void BM_Encode720p(benchmark::State& state) {
    const auto& frames = frames_720p();
    std::vector<lum::I420Picture> pics(30);
    for (std::size_t i = 0; i < pics.size(); ++i) lum::rgb_to_i420(frames[i].rgb, 1280, 720, pics[i]);
    auto enc = lum::H264Encoder::create(1280, 720, 30);
    if (!enc) {
        state.SkipWithError(enc.error().c_str());
        return;
    }
    std::uint64_t k = 0;
    for (auto _ : state) {
        auto bs = (*enc)->encode(pics[k % pics.size()], k);
        ++k;
        benchmark::DoNotOptimize(bs);
    }
}
BENCHMARK(BM_Encode720p)->Unit(benchmark::kMillisecond);

// 1080p frames fed at 4× the encoder's measured pace for a few seconds: the queue bound keeps
// the growth in check and the stop waits only for what is queued.
void report_memory() {
    std::vector<lum::VideoFrame> sources;
    for (int k = 0; k < 4; ++k) sources.push_back(make_frame(1920, 1080, 10 * k));
    double pace = 0;  // frames per second the recorder keeps up with
    {
        std::vector<lum::VideoFrame> warm(sources.begin(), sources.end());
        for (int i = 0; i < 5; ++i) warm.insert(warm.end(), sources.begin(), sources.end());
        const auto t0 = Clock::now();
        const std::uint64_t n = record(warm, g_dir / "pace.mp4");
        pace = static_cast<double>(n) / std::chrono::duration<double>(Clock::now() - t0).count();
    }
    const long idle = reset_peak_kb();
    const auto period = std::chrono::duration<double>(1.0 / (4.0 * pace));
    lum::VideoRecorder rec = lum::recorder_start(g_dir / "fed.mp4", 30);
    const int total = static_cast<int>(4.0 * pace * 6.0);  // six seconds of feeding
    int sent = 0;
    const auto start = Clock::now();
    for (int i = 0; i < total; ++i) {
        std::this_thread::sleep_until(start + std::chrono::duration_cast<Clock::duration>(period * i));
        if (lum::recorder_submit(rec, lum::VideoFrame(sources[static_cast<std::size_t>(i) % sources.size()]))) ++sent;
    }
    const auto stop_at = Clock::now();
    auto r = lum::recorder_stop(rec);
    const double wait = std::chrono::duration<double>(Clock::now() - stop_at).count();
    const long peak = status_kb("VmHWM");
    std::printf("1920x1080 at 4x the encoder's %.1f frames/s: %d fed, %d sent, %llu recorded\n", pace, total, sent,
                static_cast<unsigned long long>(r ? *r : 0));
    std::printf("memory: peak RSS %.1f MiB above idle (goal <= 320 MiB); wait at stop %.2f s\n",
                static_cast<double>(peak - idle) / 1024.0, wait);
    std::fflush(stdout);
}

// The view captures fewer frames than the video has slots, and the encoder repeats the last one.
// The encoder thread's CPU time is read before each frame it takes: 60 distinct 720p frames
// recorded one sample each, then the same frames stamped 100 ms apart, so that each frame it
// takes writes the previous one's three slots, one new sample and two repeats. Frames 2 … 59 are
// counted (the first ones open the encoder and the file).
double thread_cpu_s() {
    timespec ts{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + 1e-9 * double(ts.tv_nsec);
}

void report_repeats() {
    const std::vector<lum::VideoFrame>& all = frames_720p();
    const std::vector<lum::VideoFrame> frames(all.begin(), all.begin() + 60);
    auto take = [&](bool paced, const char* name) {
        auto marks = std::make_shared<std::vector<double>>();
        marks->reserve(frames.size() + 2);
        lum::RecorderHooks hooks;
        hooks.before_frame = [marks] { marks->push_back(thread_cpu_s()); };
        lum::VideoRecorder rec = lum::recorder_start(g_dir / name, 30, hooks);
        for (std::size_t k = 0; k < frames.size(); ++k) {
            lum::VideoFrame f = frames[k];
            const auto at = rec.started_at + std::chrono::milliseconds(100 * static_cast<int>(k));
            while (!(paced ? lum::recorder_submit(rec, std::move(f), at) : lum::recorder_submit(rec, std::move(f))))
                std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        auto r = paced ? lum::recorder_stop(rec, rec.started_at + std::chrono::seconds(6)) : lum::recorder_stop(rec);
        if (!r || marks->size() < frames.size() + 1) {
            std::fprintf(stderr, "recording failed\n");
            std::exit(1);
        }
        const std::size_t last = frames.size();  // the mark before the end of the frames
        return std::make_pair(*r, ((*marks)[last] - (*marks)[2]) / double(last - 2));
    };
    const auto [plain, per_new] = take(false, "plain.mp4");
    const auto [paced, per_paced] = take(true, "paced.mp4");
    const double per_repeat = std::max(0.0, per_paced - per_new) / 2.0;
    std::printf("1280x720 repeats, encoder thread CPU: %.2f ms per repeated frame, %.2f ms per new frame (%.2fx, no goal; "
                "%llu and %llu samples)\n",
                1e3 * per_repeat, 1e3 * per_new, per_repeat / per_new, static_cast<unsigned long long>(plain),
                static_cast<unsigned long long>(paced));
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    // In the temporary folder the environment names (TMPDIR), as the other benches.
    std::string tmpl = (std::filesystem::temp_directory_path() / "lumorant-bench-recorder-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) return 1;
    g_dir = tmpl;
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    report_memory();
    report_repeats();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::error_code ec;
    std::filesystem::remove_all(g_dir, ec);
    return 0;
}
