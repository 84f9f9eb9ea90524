#pragma once
// The prepared series of curves, one per channel and transform: curves of the same channel with
// the same calibration, channel filter and curve filter share one array, one block summary and the
// same whole-series figures. What each series holds counts in the session's derived budget; a
// series that does not fit there is not built.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "base/derived_budget.h"
#include "model/data.h"

namespace lum {

struct SeriesSummary;

struct DerivedSeries {
    std::optional<std::vector<double>> values;  // absent: no step changed the channel's values
    double min = 0.0;
    double max = 1.0;
    double mean = 0.0;
    std::shared_ptr<const SeriesSummary> summary;  // none when the series is short or had no room
    DerivedShare share;
};

// What a series is made from: the channel's samples and axis, and every step applied to them.
struct DerivedInput {
    std::span<const double> values;
    std::span<const double> times;
    std::optional<ChannelCal> cal;
    Filter channel_filter;
    Filter curve_filter;
};

// The series of `input`, shared with every curve holding one of the same input; none when the
// copy it needs does not fit in the derived budget. A raw series whose summary does not fit comes
// without one.
std::shared_ptr<const DerivedSeries> derived_series(const DerivedInput& input);

// While it lives on a thread, the samples that thread's preparations read are taken as unchanged:
// each buffer's content is read once for its key, not once per curve. Made around a run of
// preparations that changes no sample (a layout's windows, every curve again after a change).
class DerivedBatch {
public:
    DerivedBatch();
    ~DerivedBatch();
    DerivedBatch(const DerivedBatch&) = delete;
    DerivedBatch& operator=(const DerivedBatch&) = delete;

private:
    bool outer_;
};

// Whether the room of the derived budget now holds the smallest series refused since the last
// forget_refused_series(): the curves left without theirs are worth preparing again.
bool refused_series_would_fit();
// Before the refused curves are prepared again: what they ask for anew is noted anew.
void forget_refused_series();

// The series alive now (held by at least one curve).
std::size_t derived_series_alive();

}  // namespace lum
