#include "importers/pds.h"

#include "base/text.h"

namespace lum {

Result<Dataset> read_pds(const std::filesystem::path&) {
    return fail(tr("Fichier PDS non reconnu (magic \u2260 1).", "Unrecognised PDS file (magic \u2260 1)."));
}

}  // namespace lum
