/*
 * Carries what one start was doing over to the next, through a note kept for the layout path.
 * While a recording opens, each phase is recorded in the note; once enough frames have been drawn,
 * the note is cleared, so one found at the next start means the earlier one ended before that.
 * That start takes the note first, moves the layout away if the phase points to it, and turns the
 * outcome into a status text.
 */
#include "shell/layout_start.h"

#include "base/files.h"
#include "base/path_name.h"
#include "base/text.h"

namespace lum {

std::optional<DeadStartOutcome> set_aside_layout_of_dead_start() {
    std::optional<DeadStart> dead = take_dead_start_notes(layout_path());
    if (!dead) return std::nullopt;
    DeadStartOutcome out{std::move(*dead), std::nullopt};
    // Only these two phases put the blame on the layout. A note left at Reading or Extras leaves
    // the file where it is, and `set_aside` stays empty.
    if (out.dead.phase == StartPhase::Layout || out.dead.phase == StartPhase::FirstFrames)
        out.set_aside = set_layout_aside(layout_path());
    return out;
}

std::optional<std::string> dead_start_notice(const std::optional<DeadStartOutcome>& done) {
    if (!done) return std::nullopt;
    if (done->set_aside) {
        // The layout was read and parsed: it is not called unreadable.
        if (done->set_aside->error)
            return trf("Disposition non appliquée (le démarrage précédent s'est arrêté en l'appliquant), et impossible "
                       "à mettre de côté : {}. Disposition par défaut.",
                       "Layout not applied (the previous start stopped while applying it), and it could not be set "
                       "aside: {}. Default layout.",
                       system_error_text(*done->set_aside->error));
        return trf("Disposition non appliquée (le démarrage précédent s'est arrêté en l'appliquant) : gardée sous {}. "
                   "Disposition par défaut.",
                   "Layout not applied (the previous start stopped while applying it): kept as {}. Default layout.",
                   done->set_aside->kept.filename().string());
    }
    // Reached only with `set_aside` empty. The text below says the layout was kept, which would be
    // untrue here, so nothing is reported.
    if (done->dead.phase == StartPhase::Layout || done->dead.phase == StartPhase::FirstFrames)
        return std::nullopt;  // there was no layout file to set aside
    return trf("Le démarrage précédent s'est arrêté en ouvrant {} : disposition gardée.",
               "The previous start stopped while opening {}: layout kept.",
               std::string(last_path_component(done->dead.file)));
}

void note_start_phase(AppState& app, StartPhase phase, std::optional<std::string_view> file) {
    if (!app.layout_note.held())
        app.layout_note = StartNote::take(layout_path(), phase, file.value_or(std::string_view{}));
    else
        app.layout_note.record(phase, file);
    // Frames counted under an earlier phase say nothing about this one, so each phase has to earn
    // the full count again.
    app.layout_note_frames = 0;
    if (g_start_phase_reached) g_start_phase_reached(phase);
}

void note_layout_start(AppState& app) {
    note_start_phase(app, StartPhase::FirstFrames, app.dataset ? std::optional<std::string_view>(app.dataset->source)
                                                               : std::nullopt);
}

void count_layout_frame(AppState& app) {
    if (!app.layout_note.held()) return;
    // With a limit of 3 the count runs 1, 2, 3 and the note stays; the fourth call makes it 4 and
    // clears it.
    if (++app.layout_note_frames > kLayoutNoteFrames) app.layout_note.clear();
}

}  // namespace lum
