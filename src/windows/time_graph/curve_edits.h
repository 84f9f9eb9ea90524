#pragma once
// What the curve-window menus do, without drawing: the zoom history, the areas, the Y layout's
// fixed bounds, the reference time, the band edges, reference lines, calibration and filter
// slots, the numeric entry's parsing and the Max & Min table. curve_menus.h draws them.
// (Files named *_menus.cpp go to the GUI library, hence this file's own name.)

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/data.h"
#include "windows/time_graph/plot_window.h"

namespace lum {

// One-shot calibration change of a channel: `cal` set = Set, absent = Clear.
using CalibrationRequest = CalRequest;

struct ChannelFilterRequest {
    std::size_t channel = 0;
    Filter filter;
};

// A change of the channel panel's context menu, applied by the panel after its rows.
struct ChannelEdit {
    std::size_t channel = 0;
    std::optional<Filter> filter;          // a filter edit
    std::optional<CalibrationRequest> cal;  // a calibration edit
};

// ---- numbers --------------------------------------------------------------------------------

// Six decimals without trailing zeros or point; "0" for a non-finite value.
std::string format_number(double v);
// Trimmed, commas read as points, the whole text one finite number; anything else is refused
// (a "nan" or "inf" typed in a field would otherwise spread through every view of a channel).
std::optional<double> parse_number_text(std::string_view text);
// The numeric entry's commit: writes a parsed number that differs from `value`; true when written.
bool num_input_commit(std::string_view text, double& value);
// The cursor time of a "Go to…" text: parsed like a number (an infinity allowed), clamped into
// `data`; none for text that is not a number or NaN.
std::optional<double> goto_target(std::string_view text, Range2 data);

// ---- zoom history ---------------------------------------------------------------------------

inline constexpr double kMenuZoomIn = 0.6;
inline constexpr double kMenuZoomOut = 1.6666666666666667;

// Records `visible` as the range to go back to (oldest dropped beyond 50), empties the redo list.
void zoom_history_push(PlotWindow& w, Range2 visible);
// Zoom about the cursor limited to `visible`, kept inside `span`; none for an unordered or NaN view.
std::optional<Range2> zoom_about_range(Range2 visible, Range2 span, double cursor, double factor);
void zoom_max(PlotWindow& w, Range2 visible, Range2 span);
void zoom_by(PlotWindow& w, Range2 visible, Range2 span, double cursor, double factor);
void zoom_undo(PlotWindow& w, Range2 visible);
void zoom_redo(PlotWindow& w, Range2 visible);

// ---- Y layout and areas ---------------------------------------------------------------------

// SharedFixed over every curve's series min/max (NaN ignored); {0, 1} without a usable range.
YLayout fixed_layout_from_curves(const std::vector<PlotCurve>& curves);

inline constexpr std::size_t kMaxAreas = 10;
// Appends the mean height (at least 0.1).
void add_area(std::vector<float>& heights);
// Drops the bottom area; curves beyond the new last area move into it.
void remove_last_area(std::vector<PlotCurve>& curves, std::vector<float>& heights);
void equalize_areas(std::vector<float>& heights);

// ---- reference time -------------------------------------------------------------------------

void set_datum_at(PlotWindow& w, double cursor);
void toggle_placing_datum(PlotWindow& w);
void remove_datum(PlotWindow& w);
void open_goto(PlotWindow& w, double cursor);
inline constexpr double kStepMsMin = 0.1;
inline constexpr double kStepMsMax = 60000.0;

// ---- curve settings -------------------------------------------------------------------------

// Writes both band edges from the percentage fields: top in [0, 0.98], bottom at least 2 % below.
void set_band_edges(PlotCurve& c, float top_pct, float bottom_pct);
// Fixed {min, max} of what the curve shows now over the view [t0, t1].
void freeze_curve_scale(PlotCurve& c, const Dataset& ds, double t0, double t1);
// "Area: 2" / "Zone : 2".
std::string area_submenu_title(std::size_t area);
// "● " and the curve's label.
std::string curve_entry_text(const PlotCurve& c, const Dataset& ds);
// Whether the window takes one more curve (an X curve with `x_curve`): within kMaxWindowCurves of
// its list and the room over all windows (`curves_left`) that the frame gave it.
bool takes_another_curve(const PlotWindow& w, bool x_curve);
// Why a curve was refused: "No more than 128 curves a window or 1024 in all."
std::string curve_bound_text();
// Takes curve `i` out of the list, the others keeping their order; an index past the end is ignored.
void remove_curve_at(std::vector<PlotCurve>& curves, std::size_t i);
// The channels section's removal: also drops the caches built from the curve list.
void remove_section_curve(PlotWindow& w, std::size_t i);

bool has_ref_kind(const std::vector<RefLine>& lines, RefLineKind k);
// Removes every line of the kind when present, else appends one.
void toggle_ref_kind(std::vector<RefLine>& lines, RefLineKind k);
std::optional<std::size_t> first_custom(const std::vector<RefLine>& lines);
// Ticking appends Custom{value}; unticking removes the first Custom line.
void set_custom_line(std::vector<RefLine>& lines, bool on, double value);
// Writes the value into the first Custom line, when there is one.
void edit_custom_value(std::vector<RefLine>& lines, double value);

// ---- calibration ----------------------------------------------------------------------------

struct CalWorking {
    double slope = 1.0;
    double offset = 0.0;
    std::string unit;
    bool has_cal = false;
};
// The form's values rebuilt from the channel (defaults for an index outside the list).
CalWorking cal_working(const Dataset& ds, std::size_t channel);
// Set with every field as shown; refused (none) when a number is not finite.
std::optional<CalibrationRequest> cal_set_request(std::size_t channel, const CalWorking& w);
CalibrationRequest cal_clear_request(std::size_t channel);
std::string linearization_label(const Dataset& ds, std::size_t channel);
std::string calibration_title(const Dataset& ds, std::size_t channel);
std::string channel_filter_label(const Dataset& ds, std::size_t channel);

// ---- filters --------------------------------------------------------------------------------

inline constexpr double kCutoffMin = 0.01, kCutoffMax = 1000.0;
inline constexpr double kWindowMin = 1.0, kWindowMax = 60000.0;
// The fields' values: the current parameter of its kind, else 5 Hz / 100 ms.
double filter_cutoff_working(const Filter& f);
double filter_window_working(const Filter& f);
Filter lowpass_choice(double cutoff_hz);        // clamped into the field's range
Filter moving_average_choice(double window_ms);  // clamped into the field's range

// ---- channel picker -------------------------------------------------------------------------

// Channels whose lower-cased name holds the trimmed, lower-cased text; A to Z by lower-cased
// name, equal names in recording order.
std::vector<std::size_t> picker_matches(const Dataset& ds, std::string_view text);

// ---- Max & Min ------------------------------------------------------------------------------

// Rows of the visible curves over [start, end] (or every sample), cached under that key.
const std::vector<MinMaxRow>& minmax_rows(PlotWindow& w, const Dataset& ds, double start, double end, bool all);
// Header and one line per row, tab-separated, each line ended by a line feed.
std::string minmax_copy_text(const std::vector<MinMaxRow>& rows);

}  // namespace lum
