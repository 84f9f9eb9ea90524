/*
 * Turns a caught exception into the message guarded() fails with, rethrowing it so that the catch
 * clauses sort it by type.
 */
#include "base/guarded.h"

#include <new>
#include <stdexcept>

#include "base/memory_ceiling.h"
#include "base/text.h"

namespace lum {

std::string thrown_failure_text(std::exception_ptr thrown) {
    try {
        std::rethrow_exception(thrown);
    } catch (const std::bad_alloc&) {
        return not_enough_memory_to_open();
    } catch (const std::length_error&) {
        return not_enough_memory_to_open();
    } catch (const std::exception& e) {
        return trf("Erreur inattendue : {}", "Unexpected error: {}", e.what());
    } catch (...) {
    }
    // Reached only for a thrown object outside std::exception, which has no what() to quote.
    return tr("Erreur inattendue.", "Unexpected error.");
}

}  // namespace lum
