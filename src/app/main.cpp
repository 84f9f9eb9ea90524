#include <malloc.h>

#include "app/app.h"

int main(int argc, char** argv) {
    // Before any thread: each thread that allocates would otherwise get a malloc arena of its own
    // (up to eight per core), every one reserving 64 MiB of address space, and under an address
    // limit the file dialog's library then cannot start its font thread.
    (void)mallopt(M_ARENA_MAX, 2);
    return lum::user_main(argc, argv);
}
