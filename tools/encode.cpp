// lumorant-encode RAW|- WIDTH HEIGHT OUT.mp4 [--lang fr|en]: reads packed RGB frames of
// WIDTH × HEIGHT pixels from RAW (or standard input), records them with the program's video
// recorder at 30 frames per second and prints {"frames": n}, or {"error": "…"} with exit code 1.
// Outside checks and the benchmark read these key names: keep them stable.
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "base/cli_args.h"
#include "base/files.h"
#include "base/text.h"
#include "environment/recorder.h"

namespace {

constexpr char kUsage[] = "usage: lumorant-encode RAW|- WIDTH HEIGHT OUT.mp4 [--lang fr|en]\n";
constexpr lum::CliOption kOptions[] = {{"--lang", true}};

int usage() {
    std::fputs(kUsage, stderr);
    return 2;
}

int print_error(const std::string& text) {
    std::printf("%s\n", nlohmann::json{{"error", text}}.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace).c_str());
    return 1;
}

bool parse_size(const char* s, std::uint64_t& out) {
    char* end = nullptr;
    errno = 0;
    const unsigned long long v = std::strtoull(s, &end, 10);
    if (errno != 0 || end == s || *end != '\0' || s[0] == '-') return false;
    out = v;
    return true;
}

// Reads exactly n bytes unless the input ends; returns the count read, or -1 on an error.
long long read_full(int fd, std::uint8_t* p, std::size_t n) {
    std::size_t got = 0;
    while (got < n) {
        const ssize_t r = ::read(fd, p + got, n - got);
        if (r < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        if (r == 0) break;
        got += static_cast<std::size_t>(r);
    }
    return static_cast<long long>(got);
}

}  // namespace

int main(int argc, char** argv) {
    lum::set_current_lang(lum::Lang::En);
    if (const auto code = lum::answer_cli_check(lum::check_cli_args(argc, argv, kOptions), "lumorant-encode", kUsage))
        return *code;
    std::vector<std::string> pos;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--lang" && i + 1 < argc) {
            const std::string l = argv[++i];
            if (l == "fr") lum::set_current_lang(lum::Lang::Fr);
            else if (l == "en") lum::set_current_lang(lum::Lang::En);
            else return usage();
        } else {
            pos.push_back(a);
        }
    }
    if (pos.size() != 4) return usage();
    std::uint64_t width = 0, height = 0;
    if (!parse_size(pos[1].c_str(), width) || !parse_size(pos[2].c_str(), height))
        return print_error(lum::tr("Largeur ou hauteur invalide.", "Invalid width or height."));
    // One frame must fit in the recorder's queue, or it could never be sent.
    std::uint64_t frame_bytes = 0;
    if (width == 0 || height == 0 || __builtin_mul_overflow(width, height, &frame_bytes) ||
        __builtin_mul_overflow(frame_bytes, std::uint64_t(3), &frame_bytes) || frame_bytes > lum::kRecorderQueueLimitBytes)
        return print_error(lum::tr("Largeur ou hauteur invalide.", "Invalid width or height."));
    // The encoder's 4:2:0 chroma halves both sides.
    if (width % 2 != 0 || height % 2 != 0)
        return print_error(lum::trf("Largeur et hauteur doivent être paires ({} × {}).", "Width and height must be even ({} × {}).",
                                    width, height));

    int fd = 0;
    if (pos[0] != "-") {
        fd = ::open(pos[0].c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return print_error(lum::trf("Lecture de {} : {}", "Reading {}: {}", pos[0], lum::system_error_text(errno)));
    }

    lum::VideoRecorder rec = lum::recorder_start(pos[3], 30);
    std::string read_error;
    for (;;) {
        lum::VideoFrame frame;
        frame.width = width;
        frame.height = height;
        frame.rgb.resize(static_cast<std::size_t>(frame_bytes));
        const long long got = read_full(fd, frame.rgb.data(), frame.rgb.size());
        if (got < 0) {
            read_error = lum::trf("Lecture de {} : {}", "Reading {}: {}", pos[0], lum::system_error_text(errno));
            break;
        }
        if (got == 0) break;
        if (static_cast<std::uint64_t>(got) < frame_bytes) {
            read_error = lum::trf("L'entrée se termine au milieu d'une image ({} octets de trop).",
                                  "The input ends inside a frame ({} bytes left over).", got);
            break;
        }
        // Unlike the view, the tool loses no frame: it waits while the queue is full.
        while (!lum::recorder_submit(rec, std::move(frame))) {
            if (lum::recorder_finished(rec)) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        if (lum::recorder_finished(rec)) break;
    }
    if (fd > 0) ::close(fd);
    // A reported error never leaves a new file behind: the old one, if any, stays.
    if (!read_error.empty()) {
        if (auto encoder_error = lum::recorder_abandon(rec)) return print_error(*encoder_error);
        return print_error(read_error);
    }
    auto result = lum::recorder_stop(rec);
    if (!result) return print_error(result.error());
    std::printf("%s\n", nlohmann::json{{"frames", *result}}.dump().c_str());
    return 0;
}
