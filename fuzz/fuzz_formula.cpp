// Formula parser and evaluator on arbitrary text: a small recording with channels on the shared
// axis and on an own axis, the text as a formula channel beside one that reads it.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "analysis/vchan.h"
#include "base/text.h"

namespace {

lum::Dataset make_recording(std::string_view formula) {
    lum::Dataset ds;
    // Past one evaluation block (4096 samples), with the channel a little shorter than the axis.
    for (int i = 0; i < 4200; ++i) ds.time.push_back(i * 0.1);
    lum::Channel a;
    a.name = "a";
    for (int i = 0; i < 4150; ++i) a.values.push_back(i % 5 == 3 ? 0.0 / 0.0 : (i % 16) - 7.5);
    lum::Channel speed;
    speed.name = "Speed FL";
    speed.cal = lum::ChannelCal{3.6, 1.0, "km/h"};
    speed.filter = lum::Filter::moving_average(250);
    for (int i = 0; i < 40; ++i) {
        speed.values.push_back(i * 0.5);
        if (!speed.time) speed.time.emplace();
        speed.time->push_back(0.05 + i * 0.037);
    }
    lum::Channel f;
    f.name = "f";
    f.formula = std::string(formula);
    f.is_virtual = true;
    lum::Channel g;
    g.name = "g2";
    g.formula = "f * 2 + a";
    g.is_virtual = true;
    ds.channels = {a, speed, f, g};
    return ds;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    lum::set_current_lang(size % 2 ? lum::Lang::En : lum::Lang::Fr);
    lum::Dataset ds = make_recording(text);
    lum::Result<lum::ParsedFormula> parsed = lum::parse_formula(ds, text);
    (void)lum::parse_formula_of(ds, 2, text);
    if (parsed.ok()) {
        lum::EvalContext ctx;
        ctx.times = ds.time;
        for (std::size_t ch : parsed->channels)
            if (ds.channels[ch].values.size() >= ds.time.size())
                ctx.inputs[ch] = std::span<const double>(ds.channels[ch].values).first(ds.time.size());
        (void)lum::eval_expr(*parsed->expr, ctx);
    }
    lum::eval_virtual_channels(ds);
    const lum::Channel& f = ds.channels[2];
    const std::size_t n = f.time ? f.time->size() : ds.time.size();
    if (f.values.size() != n) __builtin_trap();  // a formula channel always fits its axis
    return 0;
}
