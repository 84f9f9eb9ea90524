#pragma once
// Entry points of a library loaded on first use (dlopen), each typed as the library's header
// declares it.

#include <dlfcn.h>

namespace lum {

template <class Fn>
bool find_symbol(void* lib, const char* name, Fn& fn) {
    fn = reinterpret_cast<Fn>(::dlsym(lib, name));
    return fn != nullptr;
}

}  // namespace lum
