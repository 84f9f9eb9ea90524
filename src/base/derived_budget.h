#pragma once
// One budget for everything the session derives from its recordings: the formula channels of the
// loaded recording and of every compared file, the calibrated and filtered copies of curves, their
// block summaries and plotted points. Whatever door brought them (a layout, the formula window, a
// compared file), they stop at the same sum, so that no document can take the room the
// recordings themselves need.

#include <cstdint>
#include <utility>

namespace lum {

// A quarter of memory_ceiling().
std::uint64_t derived_budget();
// What every holder of derived data holds now, in bytes, less what is set aside (DerivedAside).
std::uint64_t derived_bytes_held();
// Room left under the budget.
std::uint64_t derived_room();
// Counts `bytes` when they fit in the room; false (nothing counted) when they do not.
bool take_derived(std::uint64_t bytes);
// Counts `bytes` whatever the room: memory that exists already (a copy of a holder).
void count_derived(std::uint64_t bytes);
void give_derived(std::uint64_t bytes);

// The bytes one holder counts. A copy counts its own (the copied arrays exist twice); a move
// hands the count over; the count is given back when the holder goes.
class DerivedShare {
public:
    DerivedShare() = default;
    DerivedShare(const DerivedShare& o) : bytes_(o.bytes_) { count_derived(bytes_); }
    DerivedShare(DerivedShare&& o) noexcept : bytes_(std::exchange(o.bytes_, 0)) {}
    DerivedShare& operator=(const DerivedShare& o) {
        if (this != &o) set(o.bytes_);
        return *this;
    }
    // The count moved from goes with `o`, given back when it goes.
    DerivedShare& operator=(DerivedShare&& o) noexcept {
        std::swap(bytes_, o.bytes_);
        return *this;
    }
    ~DerivedShare() { give_derived(bytes_); }
    // Counts `bytes` in place of what was counted, whatever the room.
    void set(std::uint64_t bytes) {
        count_derived(bytes);
        give_derived(std::exchange(bytes_, bytes));
    }
    // Counts `bytes` in place of what was counted when they fit in the room beside it; false, and
    // the count unchanged, when they do not. Taken before the memory they stand for is allocated.
    bool take(std::uint64_t bytes) {
        if (!take_derived(bytes)) return false;
        give_derived(std::exchange(bytes_, bytes));
        return true;
    }
    std::uint64_t bytes() const { return bytes_; }
    // Settings compare equal whatever their caches hold.
    bool operator==(const DerivedShare&) const { return true; }

private:
    std::uint64_t bytes_ = 0;
};

// While it lives, what was held when it was made does not count: the state an action set aside to
// put back if the action fails. The new state gets the whole budget beside it, and the old one
// goes when the action is done.
class DerivedAside {
public:
    DerivedAside();
    ~DerivedAside();
    DerivedAside(const DerivedAside&) = delete;
    DerivedAside& operator=(const DerivedAside&) = delete;

private:
    std::uint64_t bytes_;
};

}  // namespace lum
