#pragma once
// How much memory a reader may count on before it builds what a file declares.

#include <cstdint>
#include <string>

namespace lum {

// Memory that the system could give this process at most: its physical memory and swap, or
// less where a limit is set.
std::uint64_t memory_ceiling();

// What an address limit leaves this process to map now: the limit less the address space it
// maps already. No bound where no such limit is set, or where a test holds the ceiling.
std::uint64_t address_room_left();

// "Not enough memory to open this file.", in the current language.
std::string not_enough_memory_to_open();

// Holds memory_ceiling() at `bytes` while it lives, as on a machine of that size: the tests'
// stand-in for an address limit, which the sanitizers' own reservations would not survive.
class MemoryCeilingOverride {
public:
    explicit MemoryCeilingOverride(std::uint64_t bytes);
    ~MemoryCeilingOverride();
    MemoryCeilingOverride(const MemoryCeilingOverride&) = delete;
    MemoryCeilingOverride& operator=(const MemoryCeilingOverride&) = delete;

private:
    std::uint64_t previous_;
};

}  // namespace lum
