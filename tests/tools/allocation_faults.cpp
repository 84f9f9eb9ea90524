// Commits one allocation fault on purpose, linked as every program is, so that a test can check
// that the sanitizers still see it:
//   allocation-faults clean|leak|double-delete|array-as-single|malloc-as-new|wrong-size
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "base/cli_args.h"

// The mismatched pairs below are the point.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace {

constexpr std::size_t kBlock = std::size_t{4} << 20;

// Keeps the compiler from seeing through a block's life.
void escape(void* p) { asm volatile("" : : "g"(p) : "memory"); }

[[gnu::noinline]] char* large_array() {
    char* p = new char[kBlock];
    std::memset(p, 1, kBlock);
    escape(p);
    return p;
}

// Overwrites the stack below main, so that no stale copy of a leaked address stays reachable.
[[gnu::noinline]] void scrub_stack() {
    volatile char buf[64 * 1024];
    for (std::size_t i = 0; i < sizeof buf; ++i) buf[i] = 0;
}

[[gnu::noinline]] void leak() { escape(large_array()); }

}  // namespace

int main(int argc, char** argv) {
    constexpr char kUsage[] = "usage: allocation-faults clean|leak|double-delete|array-as-single|malloc-as-new|wrong-size\n";
    lum::set_current_lang(lum::Lang::En);
    if (const auto code = lum::answer_cli_check(lum::check_cli_args(argc, argv, {}), "allocation-faults", kUsage))
        return *code;
    const char* mode = argc > 1 ? argv[1] : "";
    if (std::strcmp(mode, "clean") == 0) {
        char* p = large_array();
        delete[] p;
    } else if (std::strcmp(mode, "leak") == 0) {
        leak();
        scrub_stack();
    } else if (std::strcmp(mode, "double-delete") == 0) {
        char* p = large_array();
        delete[] p;
        escape(p);
        delete[] p;
    } else if (std::strcmp(mode, "array-as-single") == 0) {
        char* p = large_array();
        ::operator delete(p);
    } else if (std::strcmp(mode, "malloc-as-new") == 0) {
        void* p = std::malloc(kBlock);
        escape(p);
        ::operator delete(p);
    } else if (std::strcmp(mode, "wrong-size") == 0) {
        void* p = ::operator new(kBlock);
        escape(p);
        ::operator delete(p, kBlock / 2);
    } else {
        std::fprintf(stderr, "unknown mode \"%s\"\n", mode);
        return 2;
    }
    std::puts("done");
    std::fflush(stdout);
    return 0;
}
