#pragma once
// The one door of every reader, writer and job, on the user-interface thread and on workers: what
// it throws becomes its message instead of ending the program. An allocation it cannot get
// (std::bad_alloc, or std::length_error from a size no container holds) says "Not enough memory
// to open this file.".

#include <exception>
#include <string>
#include <type_traits>

#include "base/result.h"

namespace lum {

// The message for what a reader, writer or job threw, in the current language.
std::string thrown_failure_text(std::exception_ptr thrown);

// `body()`, which returns a Result or a Status; what it throws, as that message.
template <class F>
std::invoke_result_t<F&> guarded(F&& body) {
    try {
        return body();
    } catch (...) {
        return fail(thrown_failure_text(std::current_exception()));
    }
}

}  // namespace lum
