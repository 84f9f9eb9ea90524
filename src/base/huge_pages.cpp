#include "base/huge_pages.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <new>

#include <malloc.h>
#include <pthread.h>

#if defined(__SANITIZE_ADDRESS__)
#define LUM_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define LUM_ADDRESS_SANITIZER 1
#endif
#endif
#ifdef LUM_ADDRESS_SANITIZER
#include <sanitizer/asan_interface.h>
#endif

namespace lum {
namespace {

// Blocks in use, by address: an open-addressed table with no allocation of its own (it serves
// operator new), so that freeing can tell a block from a pointer of the C heap.
constexpr std::size_t kSlots = std::size_t{1} << 15;
constexpr std::size_t kMaxInUse = kSlots / 2;
// Freed blocks kept for reuse: at most this many, of at most this many bytes in all.
constexpr std::size_t kMaxKept = 64;
constexpr std::size_t kMaxKeptBytes = std::size_t{512} << 20;

struct Slot {
    std::uintptr_t block = 0;  // 0: empty
    std::size_t bytes = 0;
};
struct Kept {
    void* block = nullptr;
    std::size_t bytes = 0;
    std::int64_t since_ms = 0;  // when it was freed
};

// Plain zero-initialised state: usable by operator new before any constructor has run, and
// never destroyed while the last static destructors still free memory.
std::mutex g_lock;
Slot g_slots[kSlots];
std::size_t g_in_use = 0;
Kept g_kept[kMaxKept];
std::size_t g_kept_count = 0;
std::size_t g_kept_bytes = 0;
// The thread that hands kept blocks back once unused for the lifetime: it sleeps until the oldest
// one's time is up, or, with none kept, until one is. Woken only from that idle wait, it costs
// one wake-up a lifetime however often a block is freed and taken again.
pthread_cond_t g_kept_changed = PTHREAD_COND_INITIALIZER;
bool g_timer_started = false;
bool g_timer_idle = false;
std::atomic<std::int64_t> g_lifetime_ms{2000};

std::int64_t now_ms() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return std::int64_t{t.tv_sec} * 1000 + t.tv_nsec / 1'000'000;
}

std::size_t slot_of(std::uintptr_t block) {
    return static_cast<std::size_t>(((block >> 21) * 0x9E3779B97F4A7C15ull) >> (64 - 15));
}

std::size_t* find_slot(std::uintptr_t block) {
    for (std::size_t i = slot_of(block);; i = (i + 1) & (kSlots - 1)) {
        if (g_slots[i].block == block) return &g_slots[i].bytes;
        if (g_slots[i].block == 0) return nullptr;
    }
}

void insert_slot(std::uintptr_t block, std::size_t bytes) {
    std::size_t i = slot_of(block);
    while (g_slots[i].block != 0) i = (i + 1) & (kSlots - 1);
    g_slots[i] = {block, bytes};
    ++g_in_use;
}

// Removal that keeps every later entry of the run reachable from its home slot.
void erase_slot(std::uintptr_t block) {
    std::size_t i = slot_of(block);
    while (g_slots[i].block != block) i = (i + 1) & (kSlots - 1);
    for (std::size_t j = (i + 1) & (kSlots - 1); g_slots[j].block != 0; j = (j + 1) & (kSlots - 1)) {
        const std::size_t home = slot_of(g_slots[j].block);
        // j's entry may move to the hole at i when its home does not lie in (i, j].
        const bool home_between = i <= j ? (home > i && home <= j) : (home > i || home <= j);
        if (!home_between) {
            g_slots[i] = g_slots[j];
            i = j;
        }
    }
    g_slots[i] = {};
    --g_in_use;
}

// Under the address sanitizer the blocks come from its heap, which the leak checker scans and
// whose bounds it knows; kept blocks are poisoned so that a use after free is still reported.
// The request's whole huge pages are advised, and its last partial one when the request fills
// three quarters of it: a page barely begun would otherwise hold 2 MiB for a few bytes.
[[maybe_unused]] std::size_t advised_bytes(std::size_t request) {
    const std::size_t whole = request / kHugePage * kHugePage;
    return request - whole >= kHugePage / 4 * 3 ? whole + kHugePage : whole;
}

void* map_block(std::size_t bytes, std::size_t request) {
#ifdef LUM_ADDRESS_SANITIZER
    void* p = std::aligned_alloc(kHugePage, bytes);
    if (p) ASAN_POISON_MEMORY_REGION(p, bytes);
    (void)request;
    return p;
#else
    const std::size_t span = bytes + kHugePage;
    void* raw = mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED) return nullptr;
    const auto start = reinterpret_cast<std::uintptr_t>(raw);
    const auto block = (start + kHugePage - 1) & ~(kHugePage - 1);
    if (block > start) (void)munmap(raw, block - start);
    if (start + span > block + bytes) (void)munmap(reinterpret_cast<void*>(block + bytes), start + span - block - bytes);
    advise_huge_pages(reinterpret_cast<void*>(block), advised_bytes(request));
    return reinterpret_cast<void*>(block);
#endif
}

void unmap_block(void* p, std::size_t bytes) {
#ifdef LUM_ADDRESS_SANITIZER
    (void)bytes;
    std::free(p);
#else
    (void)munmap(p, bytes);
#endif
}

void make_usable(void* p, std::size_t bytes) {
#ifdef LUM_ADDRESS_SANITIZER
    ASAN_UNPOISON_MEMORY_REGION(p, bytes);
#else
    (void)p;
    (void)bytes;
#endif
}

void make_unusable(void* p, std::size_t bytes) {
#ifdef LUM_ADDRESS_SANITIZER
    ASAN_POISON_MEMORY_REGION(p, bytes);
#else
    (void)p;
    (void)bytes;
#endif
}

// Hands back the kept blocks freed before `cutoff_ms`, unmapping them outside the lock.
void drop_kept_older_than(std::int64_t cutoff_ms) {
    Kept dropped[kMaxKept];
    std::size_t n = 0;
    {
        std::lock_guard lock(g_lock);
        for (std::size_t k = 0; k < g_kept_count;) {
            if (g_kept[k].since_ms < cutoff_ms) {
                dropped[n++] = g_kept[k];
                g_kept_bytes -= g_kept[k].bytes;
                g_kept[k] = g_kept[--g_kept_count];
            } else {
                ++k;
            }
        }
    }
    for (std::size_t k = 0; k < n; ++k) unmap_block(dropped[k].block, dropped[k].bytes);
}

void* hand_back_loop(void*) {
    std::unique_lock lock(g_lock);
    for (;;) {
        if (g_kept_count == 0) {
            g_timer_idle = true;
            (void)pthread_cond_wait(&g_kept_changed, lock.mutex()->native_handle());
            g_timer_idle = false;
            continue;
        }
        std::int64_t oldest = g_kept[0].since_ms;
        for (std::size_t k = 1; k < g_kept_count; ++k) oldest = std::min(oldest, g_kept[k].since_ms);
        const std::int64_t due = oldest + g_lifetime_ms.load();
        if (now_ms() >= due) {
            lock.unlock();
            drop_kept_older_than(now_ms() - g_lifetime_ms.load() + 1);
            lock.lock();
            continue;
        }
        const timespec until{static_cast<std::time_t>(due / 1000), static_cast<long>(due % 1000) * 1'000'000};
        (void)pthread_cond_clockwait(&g_kept_changed, lock.mutex()->native_handle(), CLOCK_MONOTONIC, &until);
    }
    return nullptr;
}

// Detached: it holds nothing that the process exit must wait for. Without it (no thread could
// be made) kept blocks still go back when a recording is replaced.
void start_hand_back_timer() {
    // A forked child has no such thread: its first kept block starts its own.
    static const bool at_fork = pthread_atfork(nullptr, nullptr, [] { g_timer_started = false; }) == 0;
    (void)at_fork;
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0) return;
    (void)pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    (void)pthread_attr_setstacksize(&attr, 64 * 1024);
    pthread_t thread;
    if (pthread_create(&thread, &attr, hand_back_loop, nullptr) != 0) {
        std::lock_guard lock(g_lock);
        g_timer_started = false;
    }
    (void)pthread_attr_destroy(&attr);
}

}  // namespace

std::size_t large_block_class(std::size_t bytes) {
    const std::size_t pages = bytes / kHugePage + (bytes % kHugePage != 0 ? 1 : 0);
    if (pages <= 4) return std::max<std::size_t>(pages, 1) * kHugePage;
    const std::size_t step = std::bit_floor(pages) / 4;
    return (pages + step - 1) / step * step * kHugePage;
}

void* acquire_large_block(std::size_t bytes) {
    if (bytes > (std::size_t{1} << 62)) return nullptr;
    const std::size_t size = large_block_class(bytes);
    void* p = nullptr;
    {
        std::lock_guard lock(g_lock);
        if (g_in_use >= kMaxInUse) return nullptr;
        // The last kept block of the class: the one most likely still in the caches.
        for (std::size_t k = g_kept_count; k-- > 0;) {
            if (g_kept[k].bytes != size) continue;
            p = g_kept[k].block;
            g_kept[k] = g_kept[--g_kept_count];
            g_kept_bytes -= size;
            break;
        }
        if (p) insert_slot(reinterpret_cast<std::uintptr_t>(p), size);
    }
    if (!p) {
        p = map_block(size, bytes);
        if (!p) return nullptr;
        std::lock_guard lock(g_lock);
        if (g_in_use >= kMaxInUse) {
            unmap_block(p, size);
            return nullptr;
        }
        insert_slot(reinterpret_cast<std::uintptr_t>(p), size);
    }
    make_usable(p, bytes);
    return p;
}

bool release_large_block(void* p) {
    const auto block = reinterpret_cast<std::uintptr_t>(p);
    if (p == nullptr || (block & (kHugePage - 1)) != 0) return false;
    std::size_t size = 0;
    bool keep = false;
    bool start_timer = false;
    {
        std::lock_guard lock(g_lock);
        const std::size_t* found = find_slot(block);
        if (!found) return false;
        size = *found;
        erase_slot(block);
        keep = g_kept_count < kMaxKept && g_kept_bytes + size <= kMaxKeptBytes;
        if (keep) {
            make_unusable(p, size);
            g_kept[g_kept_count++] = {p, size, now_ms()};
            g_kept_bytes += size;
            if (g_timer_idle) (void)pthread_cond_signal(&g_kept_changed);
            start_timer = !g_timer_started;
            g_timer_started = true;
        }
    }
    if (start_timer) start_hand_back_timer();
    if (!keep) unmap_block(p, size);
    return true;
}

LargeBlockStats large_block_stats() {
    std::lock_guard lock(g_lock);
    return {g_in_use, g_kept_count, g_kept_bytes};
}

void drop_kept_large_blocks() { drop_kept_older_than(now_ms() + 1); }

void set_kept_block_lifetime(std::chrono::milliseconds lifetime) {
    g_lifetime_ms = std::max<std::int64_t>(lifetime.count(), 0);
    std::lock_guard lock(g_lock);
    (void)pthread_cond_signal(&g_kept_changed);
}

void release_unused_memory() {
    drop_kept_large_blocks();
    (void)malloc_trim(0);
}

void* allocate_bytes(std::size_t bytes) {
    for (;;) {
        void* p = bytes >= kLargeBlockMin ? acquire_large_block(bytes) : nullptr;
        if (!p) p = std::malloc(bytes != 0 ? bytes : 1);
        if (p) return p;
        std::new_handler handler = std::get_new_handler();
        if (!handler) throw std::bad_alloc();
        handler();
    }
}

void* allocate_aligned_bytes(std::size_t bytes, std::size_t alignment) {
    alignment = std::max(alignment, sizeof(void*));
    for (;;) {
        void* p = bytes >= kLargeBlockMin && alignment <= kHugePage ? acquire_large_block(bytes)
                                                                                        : nullptr;
        if (!p && posix_memalign(&p, alignment, bytes != 0 ? bytes : 1) != 0) p = nullptr;
        if (p) return p;
        std::new_handler handler = std::get_new_handler();
        if (!handler) throw std::bad_alloc();
        handler();
    }
}

bool pool_serves_operator_new() {
#ifdef LUM_SANITIZED_NEW
    return false;
#else
    return true;
#endif
}

void free_bytes(void* p) noexcept {
    if (!release_large_block(p)) std::free(p);
}

}  // namespace lum
