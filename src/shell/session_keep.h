#pragma once
// What installing a recording or applying a layout changes, set aside until the new state is
// whole, so that an action which throws part way leaves the session as it found it:
//
//   SessionKeep before(app, SessionKeep::Take::Recording);
//   try { ...install... } catch (...) { before.put_back(app); throw; }
//
// A recording being replaced is moved aside (the new one is built beside it); a layout applied to
// the open recording works on it in place, so the recording is copied first.

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "shell/state.h"

namespace lum {

class SessionKeep {
public:
    enum class Take : std::uint8_t { Recording, Layout };
    SessionKeep(AppState& app, Take take);
    // The state as it was; only once.
    void put_back(AppState& app);
    // The elevation job of the recording set aside, which a completed install abandons.
    std::optional<ElevationJob>& replaced_elevation_job() { return elevation_job_; }

private:
    Take take_;
    std::optional<Dataset> dataset_;
    std::optional<std::string> status_message_, warning_line_;
    double cursor_ = 0.0;
    std::optional<Range2> shared_x_range_;
    std::string last_layout_json_;
    std::optional<ElevationJob> elevation_job_;
    std::optional<std::vector<double>> elevation_values_;
    std::optional<std::vector<ComputedChannel>> rtk_channels_;
    std::vector<PlotWindow> windows_;
    std::optional<MapView> map_;
    std::vector<Panel> panels_;
    std::size_t active_panel_ = 0;
    std::uint64_t next_window_id_ = 0;
    std::optional<std::size_t> renaming_tab_;
    LayoutMode layout_mode_ = LayoutMode::Floating;
    bool touch_mode_ = false;
    float touch_zoom_ = 1.4f;
    std::string maptiler_key_;
    bool channel_sort_az_ = false;
    LapConfig lap_config_;
    std::vector<Lap> laps_;
    std::vector<double> pending_cuts_;
    bool split_mode_ = false, split_confirm_open_ = false, laps_edited_ = false;
    std::vector<std::size_t> lap_selection_;
    std::vector<std::uint8_t> lap_tags_;
    std::optional<Dataset> lap_view_;
    std::optional<std::pair<std::vector<LapSegment>, double>> lap_view_segments_;
    std::vector<Lap> lap_view_laps_;
    std::vector<CompareFile> compared_files_;
    std::vector<CompareSelection> compare_selections_;
    std::optional<std::size_t> compare_focus_;
    unsigned compare_color_next_ = 0;
    std::vector<AliasConfig> aliases_;
    std::vector<std::string> alias_channels_;
    std::size_t aliases_over_budget_ = 0;
    std::map<std::string, std::string> glossary_;
    std::optional<FusionConfig> fusion_config_;
};

}  // namespace lum
