#pragma once
// A start that dies on the profile layout (while applying it or drawing its first frames) is not
// repeated: the note this process keeps until then (persistence/start_note.h) is found by the
// next start, which sets the layout aside and starts from the default. A start that died on
// something else (reading the recording, what its own file stores beside it) keeps the layout and
// names the recording.

#include <optional>
#include <string>
#include <string_view>

#include "persistence/settings_files.h"
#include "persistence/start_note.h"
#include "shell/state.h"

namespace lum {

// Frames drawn whole with a newly applied layout after which its note is cleared.
inline constexpr int kLayoutNoteFrames = 3;

// At start, before the layout file is read: what an earlier start that died was doing and, when
// it died on the layout, the layout moved aside (NAME.bak). Its notice for the status line, in
// the language then current.
struct DeadStartOutcome {
    DeadStart dead;
    std::optional<SetAside> set_aside;  // only when it died on the layout
};
std::optional<DeadStartOutcome> set_aside_layout_of_dead_start();
std::optional<std::string> dead_start_notice(const std::optional<DeadStartOutcome>& done);

// As each phase of opening a recording begins: the note is taken when this process holds none
// (of `file`, or of the file it names already), records the phase, and the count of frames drawn
// with the layout starts again.
void note_start_phase(AppState& app, StartPhase phase, std::optional<std::string_view> file = std::nullopt);
// Called as each phase is recorded, when set (tests make a start die there).
inline void (*g_start_phase_reached)(StartPhase) = nullptr;

// After a layout was applied from the Layout menu: its first frames are noted.
void note_layout_start(AppState& app);

// At the start of each frame, the one before it having been drawn whole: clears the note once
// enough frames were.
void count_layout_frame(AppState& app);

}  // namespace lum
