#include "model/logger_csv.h"

#include "base/text.h"

namespace lum {

Result<Dataset> read_logger_csv(const std::filesystem::path&) {
    return fail(tr("Aucune donnée exploitable dans le fichier.", "No usable data in the file."));
}

}  // namespace lum
