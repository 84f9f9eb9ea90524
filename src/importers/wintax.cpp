#include "importers/wintax.h"

#include "base/text.h"

namespace lum {

bool is_run_lap_header(std::string_view name) {
    if (name.size() < 16) return false;
    std::string_view tail = name.substr(name.size() - 16);
    auto first = static_cast<unsigned char>(tail[0]);
    if (first >= 0x80 && first <= 0xBF) return false;
    static constexpr std::string_view want = "runlapheader.xml";
    for (std::size_t i = 0; i < 16; ++i) {
        char c = tail[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != want[i]) return false;
    }
    return true;
}

Status read_wintax_channel_table(Bytes, const WintaxSegment&, double, WintaxAssembly&) {
    return fail(tr("Aucune voie exploitable dans ce run WinTAX.", "No usable channel in this WinTAX run."));
}

Result<Dataset> read_wintax_zip_run(std::vector<std::uint8_t>, const std::filesystem::path&) {
    return fail(tr("Aucune voie exploitable dans ce run WinTAX.", "No usable channel in this WinTAX run."));
}

Result<Dataset> read_wintax_run(RunSource, const std::filesystem::path&) {
    return fail(tr("Aucune voie exploitable dans ce run WinTAX.", "No usable channel in this WinTAX run."));
}

Result<Dataset> dataset_from_wintax(const std::filesystem::path&, WintaxAssembly, double, std::optional<double>,
                                    std::vector<std::string>) {
    return fail(tr("Aucune voie exploitable dans ce run WinTAX.", "No usable channel in this WinTAX run."));
}

}  // namespace lum
