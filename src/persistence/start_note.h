#pragma once
// The note that a start (or a later open) is opening a recording, applying the profile layout and
// drawing its first frames with it, and which of these it is at. A process that dies on the way
// leaves its note behind; the next start finds it and, when the layout was being applied or
// drawn, sets it aside instead of dying on it again.
//
// Use:
//   if (auto dead = take_dead_start_notes(layout_path())) ... by dead->phase ...
//   StartNote note = StartNote::take(layout_path(), StartPhase::Reading, file);  // before the read
//   note.record(StartPhase::Layout);                   // as each phase begins
//   ... apply it, draw the first frames ...
//   note.clear();                                       // also done when the note is dropped
//
// A note is a file of its own beside the layout ("NAME.start-…"), which nothing else reads, held
// with an exclusive flock for as long as its process keeps it. The system drops the lock of a
// process that ends in any way, so a note whose lock can be taken belongs to a process that is
// gone; one whose lock is held belongs to a live start (slow, or a second instance) and is left
// alone.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace lum {

// Where a start is in opening a recording: reading it and the first alias pass, applying the
// profile layout, applying what the recording's own file stores beside it, drawing the first
// frames.
enum class StartPhase : std::uint8_t { Reading, Layout, Extras, FirstFrames };

class StartNote {
public:
    StartNote() = default;
    ~StartNote() { clear(); }
    StartNote(StartNote&& other) noexcept;
    StartNote& operator=(StartNote&& other) noexcept;
    StartNote(const StartNote&) = delete;
    StartNote& operator=(const StartNote&) = delete;

    // A new note beside `layout`, held by this process, at `phase` of opening `file`. An empty
    // note when none can be made (a profile folder that cannot be written): the start goes on
    // without one.
    static StartNote take(const std::filesystem::path& layout, StartPhase phase, std::string_view file);

    bool held() const { return fd_ >= 0; }
    const std::filesystem::path& path() const { return path_; }
    StartPhase phase() const { return phase_; }
    // The note says the start is now at `phase`, of `file` when one is given.
    void record(StartPhase phase, std::optional<std::string_view> file = std::nullopt);
    // Removes the note, then lets its lock go; nothing when none is held.
    void clear();

private:
    int fd_ = -1;
    std::filesystem::path path_;
    StartPhase phase_ = StartPhase::Reading;
    std::string file_;
};

// What a start that died was doing: the phase its note last recorded and the recording it opened.
// A note that says no phase (one cut short as it was written) counts as one that died applying
// the layout.
struct DeadStart {
    StartPhase phase = StartPhase::Layout;
    std::string file;
};

// Removes the notes beside `layout` whose process is gone, and what the start of one of them was
// doing (one that died on the layout before others), or none when there was none. The notes of
// live processes, this one's included, are kept.
std::optional<DeadStart> take_dead_start_notes(const std::filesystem::path& layout);

}  // namespace lum
