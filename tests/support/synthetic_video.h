#pragma once
// Synthetic RGB pictures for the video recorder: colour gradients with a disc that moves
// across, so that frames differ from each other as a real replay does.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "environment/recorder.h"

namespace lum::test {

// Frame k of a take: gradients drifting with k, a disc moving 7 pixels per frame. `scene` picks
// one of several colour schemes, so that a change of scene cuts to a different picture.
VideoFrame synthetic_frame(std::uint64_t width, std::uint64_t height, int k, int scene = 0);

// True when ffprobe and ffmpeg can be run.
bool have_ffmpeg();

// Runs a shell command and returns its standard output; none when it could not run or failed.
std::optional<std::string> run_capture(const std::string& command);

// The path quoted for /bin/sh.
std::string shell_quote(const std::filesystem::path& path);

}  // namespace lum::test
