/*
 * Paints RGB test pictures from a size, a frame number and a scene number, and runs shell commands
 * for tests. A picture depends on its arguments alone, so the same call gives the same bytes
 * again. The other helpers serve command lines: shell_quote makes a path one shell word,
 * run_capture hands the finished line to the shell, and have_ffmpeg tells beforehand whether the
 * video tools are there.
 */
#include "support/synthetic_video.h"

#include <algorithm>
#include <vector>
#include <cstdio>
#include <cstdlib>
#include <sys/wait.h>

namespace lum::test {

VideoFrame synthetic_frame(std::uint64_t width, std::uint64_t height, int k, int scene) {
    VideoFrame f;
    f.width = width;
    f.height = height;
    f.rgb.resize(width * height * 3);
    // The remainder brings the disc back to its start: at width 320, frame 50 puts the centre at
    // 40 + 350 % 320 = 70. The max keeps a zero width from dividing by zero.
    const long cx = static_cast<long>(40 + (7 * k) % std::max<std::uint64_t>(1, width));
    const long cy = static_cast<long>(height / 2);
    // The added 1 keeps the radius above zero in tiny pictures.
    const long r = static_cast<long>(std::min(width, height) / 8 + 1);
    std::vector<unsigned> gx(width);
    for (std::uint64_t x = 0; x < width; ++x) gx[x] = static_cast<unsigned>(x * 255 / width);
    for (std::uint64_t y = 0; y < height; ++y) {
        const unsigned gy = static_cast<unsigned>(y * 255 / height);
        const long dy = static_cast<long>(y) - cy;
        std::uint8_t* p = f.rgb.data() + y * width * 3;
        for (std::uint64_t x = 0; x < width; ++x, p += 3) {
            const long dx = static_cast<long>(x) - cx;
            if (dx * dx + dy * dy < r * r) {
                p[0] = 250;
                p[1] = static_cast<std::uint8_t>(200 - 50 * (scene % 4));
                p[2] = 40;
                continue;
            }
            const unsigned v[3] = {gx[x], gy, static_cast<unsigned>((x + y + 4 * static_cast<unsigned>(k)) & 255)};
            // Each scene rotates the channels; odd scenes are also inverted.
            for (int c = 0; c < 3; ++c) {
                // Scene 1 gives red the vertical gradient, green the drifting pattern and blue the
                // horizontal one, all inverted.
                const unsigned value = v[(c + scene) % 3];
                p[c] = static_cast<std::uint8_t>(scene % 2 ? 255 - value : value);
            }
        }
    }
    return f;
}

std::optional<std::string> run_capture(const std::string& command) {
    FILE* p = ::popen(command.c_str(), "r");
    if (!p) return std::nullopt;
    std::string out;
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    const int status = ::pclose(p);
    // Output already read is dropped when the command was killed by a signal or ended with a
    // nonzero code.
    if (status == -1 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
    return out;
}

bool have_ffmpeg() {
    // The shell only looks the names up, so neither program is started.
    return std::system("command -v ffprobe >/dev/null 2>&1 && command -v ffmpeg >/dev/null 2>&1") == 0;
}

std::string shell_quote(const std::filesystem::path& path) {
    std::string out = "'";
    for (char c : path.string()) {
        // Nothing can be escaped inside single quotes, so the quote is closed, an escaped one
        // added and a new one opened: it's becomes 'it'\''s'.
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    return out + "'";
}

}  // namespace lum::test
