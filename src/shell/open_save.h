#pragma once
// The road from a file to the screen and back: choosing the reader, installing a recording
// (which resets every per-file state and restores the saved arrangement) and what a save writes.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "model/cvx.h"
#include "shell/file_filter.h"
#include "shell/state.h"

namespace lum {

// The extension is exactly "cvx" in any letter case ("RUN.CVX" yes, "run.cvx.bak" no).
bool has_cvx_extension(const std::filesystem::path& path);

// Reads the file and installs it, or leaves the reader's message in `status_message`.
void open_path(AppState& app, const std::filesystem::path& path);

// Makes the recording the current one; `extras` only when it was read from a cvx file.
void install_recording(AppState& app, Dataset recording, std::optional<CvxExtras> extras);
// How many recordings the process has installed: a change tells the views to start over.
std::uint64_t installed_recordings();

// "run12.cvx" for a recording read from …/run12.csv, "capture.cvx" without a file name.
std::string default_save_name(const std::string& source);

// What a save writes: the recording with the current lap settings, or, after laps were erased
// by hand, the remaining laps joined with a cut at the start of each later piece.
// The recording itself is written where it is, never copied.
struct SaveContent {
    std::optional<Dataset> joined;  // the remaining laps, when laps were erased
    const Dataset* recording = nullptr;  // what is written: the loaded recording or `joined`
    LapConfig laps;
};
SaveContent save_content(const AppState& app);

// Writes the cvx file; the status line takes the writer's message or is cleared.
void save_cvx_to(AppState& app, const std::filesystem::path& path);

// The filters of the open and save dialogs, named in the current language.
std::vector<FileFilterSpec> open_dialog_filters();
std::vector<FileFilterSpec> save_dialog_filters();

}  // namespace lum
