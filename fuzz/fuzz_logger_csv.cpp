// Reads the input as a logger CSV three ways: default cutting, one thread over tiny blocks, and
// parallel pieces over small blocks. All three must give the same recording, warnings included,
// or the same message.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "model/logger_csv.h"

namespace {

bool same(const std::vector<double>& a, const std::vector<double>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (!(a[i] == b[i] || (std::isnan(a[i]) && std::isnan(b[i])))) return false;
    return true;
}

void check_same(const lum::Result<lum::Dataset>& a, const lum::Result<lum::Dataset>& b) {
    if (a.ok() != b.ok()) std::abort();
    if (!a.ok()) {
        if (a.error() != b.error()) std::abort();
        return;
    }
    if (!same(a->time, b->time) || a->epoch_utc != b->epoch_utc || a->channels.size() != b->channels.size() ||
        a->warnings != b->warnings)
        std::abort();
    for (std::size_t j = 0; j < a->channels.size(); ++j) {
        const auto& x = a->channels[j];
        const auto& y = b->channels[j];
        if (x.name != y.name || !same(x.values, y.values) || x.values.size() != a->time.size()) std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    auto whole = lum::parse_logger_csv(bytes, "fuzz.csv");
    auto tiny = lum::parse_logger_csv(bytes, "fuzz.csv", {1, 16, 1});
    auto pieces = lum::parse_logger_csv(bytes, "fuzz.csv", {3, 256, 8});
    check_same(whole, tiny);
    check_same(whole, pieces);
    return 0;
}
