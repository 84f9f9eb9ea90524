/*
 * Settles, without drawing anything, what instruments have in common: the message that stands in
 * for an empty one, the decimals of scale labels, the period to follow, and the text and size of a
 * value in a given room. The functions keep no state of their own and do not call one another.
 * Text widths come from a callback the caller passes in, so a fit is only as good as that measure.
 */
#include "windows/instruments/instrument_conventions.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "base/text.h"

namespace lum {

std::optional<EmptyDisplay> instrument_empty_display(const PlotWindow& w, const Dataset& ds) {
    const bool none = w.curves.empty();
    const auto placeholder = [](std::string t) { return EmptyDisplay{std::move(t), true}; };
    const auto hint = [](std::string t) { return EmptyDisplay{std::move(t), false}; };
    switch (w.kind) {
        case WindowKind::Xy:
            // Without separate X curves, w.curves must itself hold two entries; with them, one
            // entry is enough. X curves alone, with w.curves empty, still give the hint.
            if ((w.xy_x_curves.empty() && w.curves.size() < 2) || (!w.xy_x_curves.empty() && none))
                return hint(tr("Choisissez les canaux X et Y (clic droit), ou glissez des canaux ici.",
                               "Choose the X and Y channels (right-click), or drop channels here."));
            return std::nullopt;
        case WindowKind::Table:
            if (none)
                return hint(tr("Glissez des canaux ici (ou clic droit sur un canal du panneau).",
                               "Drop channels here (from the channel panel)."));
            return std::nullopt;
        case WindowKind::Histogram:
        case WindowKind::Psd:
        case WindowKind::Rainfall:
            if (none)
                return hint(tr("Glissez des canaux ici (depuis le panneau Canaux).",
                               "Drop channels here (from the channel panel)."));
            return std::nullopt;
        case WindowKind::Gg:
            if (w.curves.size() < 2)
                return placeholder(tr("Déposez 2 canaux : latéral (X) puis longitudinal (Y) — ex. acc_y, acc_x.",
                                      "Drop 2 channels: lateral (X) then longitudinal (Y) — e.g. acc_y, acc_x."));
            return std::nullopt;
        case WindowKind::Bars:
            if (none)
                return placeholder(tr("Glissez des canaux ici : une barre par canal (valeur au curseur).",
                                      "Drop channels here: one bar per channel (value at cursor)."));
            return std::nullopt;
        case WindowKind::Gauge:
            if (none)
                return placeholder(tr("Glissez des canaux ici : un cadran par canal (valeur au curseur).",
                                      "Drop channels here: one gauge per channel (value at cursor)."));
            return std::nullopt;
        case WindowKind::Value:
            if (none)
                return placeholder(tr("Glissez des canaux ici : valeur au curseur en gros chiffres.",
                                      "Drop channels here: value at cursor in big digits."));
            return std::nullopt;
        case WindowKind::Trend:
            if (none)
                return placeholder(tr("Glissez des canaux ici : une statistique par lap, tracée par lap.",
                                      "Drop channels here: one statistic per lap, plotted per lap."));
            // Checked after the curves, so a window lacking both asks for channels first. A single
            // lap is not enough either.
            if (w.laps.size() < 2)
                return placeholder(
                    tr("Définissez des laps (Outils ▸ Laps…) : la tendance trace une valeur par lap.",
                       "Define laps (Tools ▸ Laps…): the trend plots one value per lap."));
            return std::nullopt;
        case WindowKind::LapReport:
            // The emptiness test must come first, since front and back need an element. The
            // negated comparison also takes equal first and last times, or a NaN, as no data. Once
            // laps are defined, none of this is tested.
            if (w.laps.empty() && (ds.time.empty() || !(ds.time.back() > ds.time.front())))
                return placeholder(tr("Aucune donnée.", "No data."));
            return std::nullopt;
        default: return std::nullopt;
    }
}

int label_decimals(double step) {
    if (!(step < 1.0)) return 0;  // also NaN: no decimals rather than a huge count
    // Zero and negative steps end here, before log10 could turn them into an infinity or NaN that
    // has no valid int conversion.
    if (!(step > 0.0)) return 6;
    // A step of 0.02 has a log10 of about -1.7, floored to -2, so 2 decimals; 0.25 gives 1, and
    // 1e-9 would give 9 but is held at 6.
    return std::clamp(static_cast<int>(-std::floor(std::log10(step))), 0, 6);
}

std::optional<Range2> followed_period(bool follow, const std::optional<Range2>& z) {
    // An empty or reversed zoom, or one with a NaN bound, fails the comparison and counts as no
    // zoom.
    if (follow && z && (*z)[1] > (*z)[0]) return *z;
    return std::nullopt;
}

FittedText fit_instrument_value(double v, std::string_view unit, float size, float smallest, float room,
                                const TextMeasure& measure) {
    if (!std::isfinite(v)) return {"—", size};
    while (!unit.empty() && std::string_view(" \t\r\n\f\v").find(unit.back()) != std::string_view::npos)
        unit.remove_suffix(1);
    const auto written = [&](int decimals, bool with_unit) {
        // Fewer decimals than fewest_decimals(v) are never written, whatever count the fit asks
        // for.
        const std::string number = fmt::format("{:.{}f}", v, std::max(decimals, fewest_decimals(v)));
        return with_unit && !unit.empty() ? number + " " + std::string(unit) : number;
    };
    for (const bool with_unit : {true, false}) {
        // With no unit the second pass would only repeat the first.
        if (!with_unit && unit.empty()) break;
        std::string text;
        // Each try overwrites `text`, and the last one written is what gets returned. It matches
        // f.size only as long as fit_numbers ends on the try it accepts.
        const NumberFit f = fit_numbers(size, smallest, [&](int decimals, float s) {
            text = written(decimals, with_unit);
            return measure(TextFont::Mono, s, text)[0] <= room;
        });
        if (f.fits) return {text, f.size};
    }
    const std::string number = written(0, false);
    const float w = std::max(measure(TextFont::Mono, smallest, number)[0], 1.0f);
    // Width is taken as proportional to size: a number 40 wide at a smallest size of 8, in a room
    // of 30, is drawn at 6. The clamp keeps the size from growing past `smallest` and turns a
    // negative room into 0.
    return {number, smallest * std::clamp(room / w, 0.0f, 1.0f)};
}

}  // namespace lum
