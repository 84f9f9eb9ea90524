#pragma once
// A start that dies on the profile layout (while applying it or drawing its first frames) is not
// repeated: the note this process keeps until then (persistence/start_note.h) is found by the
// next start, which sets the layout aside as an unreadable one and starts from the default.

#include <optional>
#include <string>

#include "persistence/settings_files.h"
#include "shell/state.h"

namespace lum {

// Frames drawn whole with a newly applied layout after which its note is cleared.
inline constexpr int kLayoutNoteFrames = 3;

// At start, before the layout file is read: when an earlier start died on it, moves it aside
// (NAME.bak). Its notice for the status line, in the language then current.
std::optional<SetAside> set_aside_layout_of_dead_start();
std::optional<std::string> dead_start_notice(const std::optional<SetAside>& done);

// Before a layout is applied: the note is taken when this process holds none, and the count of
// frames drawn with the layout starts again.
void note_layout_start(AppState& app);

// At the start of each frame, the one before it having been drawn whole: clears the note once
// enough frames were.
void count_layout_frame(AppState& app);

}  // namespace lum
