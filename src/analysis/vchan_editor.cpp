/*
 * Carries a formula channel between the form's text fields and the recording's channel list. The
 * form refers to its channel by name, in `editing`: loading a channel sets it, a reset clears it,
 * and a successful submit sets it to the stored name, so submitting again updates that channel
 * instead of adding a second one. A submit makes its checks before it writes to the recording.
 * Adding, updating and deleting all end by evaluating every formula again, since formulas can read
 * one another.
 */
#include "analysis/vchan_editor.h"

#include <algorithm>
#include <string>

#include "analysis/vchan.h"
#include "base/text.h"
#include "persistence/settings_bounds.h"

namespace lum {

std::string_view trim_white(std::string_view s) {
    constexpr std::string_view ws = " \t\r\n\v\f";
    const std::size_t a = s.find_first_not_of(ws);
    // Text of white space only must stop here, because `substr` throws when its start is `npos`.
    // For " ab " a is 1 and b is 2, giving a length of 2. The result points into the caller's text
    // and must not outlive it.
    if (a == std::string_view::npos) return {};
    const std::size_t b = s.find_last_not_of(ws);
    return s.substr(a, b - a + 1);
}

void edit_virtual_channel(VirtualChannelEditor& editor, const Dataset& ds, std::size_t index) {
    if (index >= ds.channels.size() || !ds.channels[index].formula) return;
    const Channel& c = ds.channels[index];
    editor.name = c.name;
    editor.unit = c.cal ? c.cal->unit : std::string();
    editor.formula = *c.formula;
    editor.editing = c.name;
    editor.error.reset();
    editor.open = true;
}

void reset_virtual_channel_form(VirtualChannelEditor& editor) {
    editor.name.clear();
    editor.unit.clear();
    editor.formula.clear();
    editor.editing.reset();
    editor.error.reset();
}

bool submit_virtual_channel(VirtualChannelEditor& editor, Dataset& ds) {
    editor.error.reset();
    const std::string name(trim_white(editor.name));
    if (name.empty()) {
        editor.error = tr("Donnez un nom au canal.", "Give the channel a name.");
        return false;
    }
    for (const Channel& c : ds.channels) {
        if (c.name != name) continue;
        // An update may keep its own name; any other match is a clash.
        if (!(editor.editing && *editor.editing == c.name)) {
            editor.error = fmt::format("{} : {}", tr("Nom déjà utilisé", "Name already in use"), name);
            return false;
        }
        break;
    }
    // What a layout keeps of formula channels (settings_bounds.h): no more, so every one is read back.
    if (name.size() > kMaxSettingsNameBytes) {
        editor.error = trf("Nom trop long (plus de {} octets).", "Name too long (over {} bytes).", kMaxSettingsNameBytes);
        return false;
    }
    if (editor.formula.size() > kMaxSettingsTextBytes) {
        editor.error =
            trf("Formule trop longue (plus de {} octets).", "Formula too long (over {} bytes).", kMaxSettingsTextBytes);
        return false;
    }
    // Only adding is limited, as an update leaves the number of formulas unchanged.
    if (!editor.editing && std::count_if(ds.channels.begin(), ds.channels.end(), [](const Channel& c) {
                               return c.formula.has_value();
                           }) >= std::ptrdiff_t(kMaxLayoutFormulas)) {
        editor.error = trf("Pas plus de {} canaux calculés.", "No more than {} formula channels.", kMaxLayoutFormulas);
        return false;
    }
    if (Result<ParsedFormula> parsed = parse_formula(ds, editor.formula); !parsed.ok()) {
        editor.error = parsed.error();
        return false;
    }
    const std::string unit(trim_white(editor.unit));
    if (!editor.editing) {
        Channel c;
        c.name = name;
        // Scale 1 and offset 0 leave the values as computed, so this calibration only carries the
        // unit. Without a unit none is made, and other formulas can then read the channel without
        // a calibrated copy.
        if (!unit.empty()) c.cal = ChannelCal{1.0, 0.0, unit};
        c.formula = editor.formula;
        ds.channels.push_back(std::move(c));
    } else {
        // Only a formula channel is changed: a raw channel of that name (another file opened since
        // the form was loaded) would otherwise become a formula and lose its samples.
        Channel* target = nullptr;
        for (Channel& c : ds.channels)
            if (c.formula && c.name == *editor.editing) {
                target = &c;
                break;
            }
        if (!target) {
            editor.error = tr("Canal introuvable.", "Channel not found.");
            return false;
        }
        target->name = name;
        target->formula = editor.formula;
        // An existing calibration keeps its scale and offset, and an empty unit clears only its
        // text.
        if (target->cal)
            target->cal->unit = unit;
        else if (!unit.empty())
            target->cal = ChannelCal{1.0, 0.0, unit};
    }
    editor.editing = name;
    eval_virtual_channels(ds);
    return true;
}

bool delete_virtual_channel(VirtualChannelEditor& editor, Dataset& ds, std::size_t index) {
    if (index >= ds.channels.size() || !ds.channels[index].formula) return false;
    // Must come before the erase, after which `index` denotes the following channel or the end.
    if (editor.editing && *editor.editing == ds.channels[index].name) reset_virtual_channel_form(editor);
    ds.channels.erase(ds.channels.begin() + std::ptrdiff_t(index));
    // Erasing shifts later indices, so formulas are parsed again by name.
    eval_virtual_channels(ds);
    return true;
}

}  // namespace lum
