// The settings reader on arbitrary bytes. The first byte picks the document kind; a document that
// is read must write out and read back to the same text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "persistence/settings_files.h"
#include "persistence/settings_json.h"

namespace {

// The input text itself is not compared, since its spacing or number forms may differ from the
// writer's; the first written text is the reference, and reading and writing it again must change
// nothing.
template <class T, class Read, class Write>
void check(std::string_view text, Read read, Write write) {
    T value{};
    if (!lum::parse_json_document(text, [&](lum::JsonReader& r) { return read(r, value); }).ok()) return;
    for (auto style : {lum::JsonWriter::Style::Compact, lum::JsonWriter::Style::Pretty}) {
        std::string once;
        lum::JsonWriter w1(once, style);
        write(w1, value);
        // A fresh value, so a field the writer leaves out cannot be hidden by what the first read
        // stored.
        T again{};
        if (!lum::parse_json_document(once, [&](lum::JsonReader& r) { return read(r, again); }).ok()) std::abort();
        std::string twice;
        lum::JsonWriter w2(twice, style);
        write(w2, again);
        if (twice != once) std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The kind byte must exist: with size 0, size - 1 would wrap to a huge length.
    if (size == 0) return 0;
    const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
    // A first byte of 6 gives 2 and picks the glossary.
    switch (data[0] % 4) {
        case 0: check<lum::LayoutConfig>(text, lum::read_layout_config, lum::write_layout_config); break;
        case 1: check<lum::Prefs>(text, lum::read_prefs, lum::write_prefs); break;
        case 2: check<std::vector<lum::GlossaryEntry>>(text, lum::read_glossary, lum::write_glossary); break;
        default: check<lum::LapConfig>(text, lum::read_lap_config, lum::write_lap_config); break;
    }
    return 0;
}
