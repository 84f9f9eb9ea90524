#pragma once
// What a channel is apart from its samples: its name, filter, calibration and formula.

namespace lum {

// Copies those settings between any two records that carry them (a channel, a saved channel's header).
template <class From, class To>
void copy_channel_settings(const From& from, To& to) {
    to.filter = from.filter;
    to.name = from.name;
    to.cal = from.cal;
    to.formula = from.formula;
    to.is_virtual = from.is_virtual;
}

}  // namespace lum
