#pragma once
// The note that a start (or a later open) is applying the profile layout and drawing its first
// frames with it. A process that dies on the way leaves its note behind; the next start finds it
// and sets the layout aside instead of dying on it again.
//
// Use:
//   if (take_dead_start_notes(layout_path())) ... set the layout aside ...
//   StartNote note = StartNote::take(layout_path());  // before the layout is read
//   ... apply it, draw the first frames ...
//   note.clear();                                       // also done when the note is dropped
//
// A note is a file of its own beside the layout ("NAME.start-…"), which nothing else reads, held
// with an exclusive flock for as long as its process keeps it. The system drops the lock of a
// process that ends in any way, so a note whose lock can be taken belongs to a process that is
// gone; one whose lock is held belongs to a live start (slow, or a second instance) and is left
// alone.

#include <filesystem>

namespace lum {

class StartNote {
public:
    StartNote() = default;
    ~StartNote() { clear(); }
    StartNote(StartNote&& other) noexcept;
    StartNote& operator=(StartNote&& other) noexcept;
    StartNote(const StartNote&) = delete;
    StartNote& operator=(const StartNote&) = delete;

    // A new note beside `layout`, held by this process. An empty note when none can be made (a
    // profile folder that cannot be written): the start goes on without one.
    static StartNote take(const std::filesystem::path& layout);

    bool held() const { return fd_ >= 0; }
    const std::filesystem::path& path() const { return path_; }
    // Removes the note, then lets its lock go; nothing when none is held.
    void clear();

private:
    int fd_ = -1;
    std::filesystem::path path_;
};

// Removes the notes beside `layout` whose process is gone, and says whether there was one. The
// notes of live processes, this one's included, are kept.
bool take_dead_start_notes(const std::filesystem::path& layout);

}  // namespace lum
