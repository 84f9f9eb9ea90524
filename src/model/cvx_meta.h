#pragma once
// The JSON metadata document of a cvx file: what the recording holds and how each blob decodes.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "model/cvx_encoding.h"
#include "model/data.h"
#include "persistence/settings_types.h"

namespace lum {

struct ChanMeta {
    std::string name;
    bool is_virtual = false;
    std::optional<ChannelCal> cal;
    Filter filter;
    std::optional<std::string> formula;
    std::uint64_t n = 0;
    ValEnc enc;
    TimeEnc time{TimeEncKind::Shared, {}};
};

struct Meta {
    std::uint64_t format = 1;
    std::string app_version;
    std::string source;
    TimeEnc time;
    std::vector<ChanMeta> channels;
    std::optional<LapConfig> laps;
    std::vector<AliasConfig> aliases;
    std::optional<double> epoch_utc;
    std::optional<double> epoch_hint_utc;
};

// Compact JSON, keys in the written order. Numbers without a JSON form are never handed to the
// JSON writer where a number is required: a calibration holding one is left out, a filter holding
// one is written as "None" (time axes and encodings never hold one). A text that is not UTF-8 is
// written with U+FFFD in place of each byte that does not begin a valid sequence.
std::string write_meta_json(const Meta& meta);

// The strict reading of the document. The error is the JSON reader's description.
Result<Meta> parse_meta_json(std::string_view text);

}  // namespace lum
