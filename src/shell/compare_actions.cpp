#include "shell/compare_actions.h"

#include "analysis/align.h"
#include "analysis/compare.h"
#include "analysis/compare_prep.h"
#include "analysis/merge.h"
#include "base/text.h"
#include "importers/read_data_file.h"
#include "shell/hooks.h"
#include "shell/open_save.h"

namespace lum {

void add_compared_file(AppState& app, const std::filesystem::path& path) {
    Result<Dataset> r = read_data_file(path);
    if (!r.ok()) {
        app.status_message = trf("Comparaison : {}", "Comparison: {}", r.error());
        return;
    }
    CompareFile f;
    f.data = std::move(r).value();
    prepare_compared_file(f.data, app.dataset ? &*app.dataset : nullptr);
    f.name = dataset_display_name(f.data);
    app.compared_files.push_back(std::move(f));
    app.status_message.reset();
    recompute_laps(app);
}

void align_compare_selection(AppState& app, std::size_t i) {
    if (!app.dataset) return;
    const std::vector<std::string> names = time_window_channel_names(app.windows, *app.dataset);
    const AlignContext ctx{&*app.dataset, app.laps, app.compared_files, app.compare_selections, names};
    const AlignOutcome o = align_selection(ctx, i);
    if (o.message) app.status_message = o.message;
    if (o.offset) {
        app.compare_selections[i].offset = *o.offset;
        app.status_message.reset();
    }
}

void untick_all_compare(AppState& app) {
    app.compare_selections.clear();
    app.compare_focus.reset();
}

void add_merge_file(AppState& app, const std::filesystem::path& path) {
    Result<Dataset> r = read_data_file(path);
    if (!r.ok()) {
        app.status_message = r.error();
        return;
    }
    const std::string text = path.string();
    MergeSource s;
    s.dataset = std::make_shared<const Dataset>(std::move(r).value());
    s.prefix = merge_prefix(merge_stem(text, "source"));
    s.name = merge_file_name(text);
    s.offset = 0.0;
    app.merge_inputs.push_back(std::move(s));
    app.status_message.reset();
}

void merge_loaded_recording(AppState& app) {
    app.merge_open = false;
    if (!app.dataset) return;
    Dataset base = std::move(*app.dataset);
    app.dataset.reset();
    std::vector<MergeSource> added = std::move(app.merge_inputs);
    app.merge_inputs.clear();
    std::vector<MergeInput> in;
    in.push_back({&base, merge_prefix(merge_stem(base.source, "base")), 0.0});
    for (const MergeSource& s : added) in.push_back({s.dataset.get(), s.prefix, s.offset});
    Result<MergeOutput> r = merge_sources(in);
    if (!r.ok()) {
        app.dataset = std::move(base);
        app.status_message = r.error();
        return;
    }
    MergeOutput out = std::move(r).value();
    out.merged.warnings = std::move(out.notes);
    install_recording(app, std::move(out.merged), std::nullopt);
}

MergeBase merge_base(const AppState& app) {
    if (!app.dataset) return {};
    return {dataset_display_name(*app.dataset), usable_epoch(*app.dataset)};
}

}  // namespace lum
