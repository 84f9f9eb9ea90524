#pragma once
// User-visible texts are French/English pairs picked by the process-wide language flag
// at the moment the text is built.

#include <cstdint>
#include <string>
#include <string_view>

#include <fmt/format.h>

namespace lum {

enum class Lang : std::uint8_t { Fr = 0, En = 1 };

Lang current_lang();
void set_current_lang(Lang lang);

inline std::string tr(std::string_view fr, std::string_view en) {
    return std::string(current_lang() == Lang::En ? en : fr);
}

// For labels handed straight to the toolkit: no allocation.
inline const char* trc(const char* fr, const char* en) { return current_lang() == Lang::En ? en : fr; }

// Formats the pair picked for the current language with the given values.
template <class... Args>
std::string trf(std::string_view fr, std::string_view en, Args&&... args) {
    return fmt::format(fmt::runtime(current_lang() == Lang::En ? en : fr), std::forward<Args>(args)...);
}

// A channel (or entry) name quoted the way the current language writes it: “name” or « name ».
std::string quote_name(std::string_view name);

}  // namespace lum
