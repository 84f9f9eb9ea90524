#include "shell/layout_start.h"

#include "base/text.h"
#include "persistence/start_note.h"

namespace lum {

std::optional<SetAside> set_aside_layout_of_dead_start() {
    if (!take_dead_start_notes(layout_path())) return std::nullopt;
    return set_layout_aside(layout_path());
}

std::optional<std::string> dead_start_notice(const std::optional<SetAside>& done) {
    return set_aside_notice(done, tr("le démarrage précédent s'est arrêté en l'appliquant",
                                     "the previous start stopped while applying it"));
}

void note_layout_start(AppState& app) {
    if (!app.layout_note.held()) app.layout_note = StartNote::take(layout_path());
    app.layout_note_frames = 0;
}

void count_layout_frame(AppState& app) {
    if (!app.layout_note.held()) return;
    if (++app.layout_note_frames > kLayoutNoteFrames) app.layout_note.clear();
}

}  // namespace lum
