#include "persistence/start_note.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <utility>

namespace lum {
namespace {

std::filesystem::path folder_of(const std::filesystem::path& layout) {
    std::filesystem::path dir = layout.parent_path();
    return dir.empty() ? std::filesystem::path(".") : dir;
}

// Notes are "NAME.start-PID-XXXXXX"; a note being made is "NAME.start~XXXXXX" until it is locked.
std::string note_prefix(const std::filesystem::path& layout) { return layout.filename().string() + ".start-"; }
std::string making_prefix(const std::filesystem::path& layout) { return layout.filename().string() + ".start~"; }

// Whether the descriptor is still the regular file at `path`: a note removed (or replaced) after
// it was opened is not the one found.
bool still_there(int fd, const std::filesystem::path& path) {
    struct stat opened {}, named {};
    if (::fstat(fd, &opened) != 0 || ::lstat(path.c_str(), &named) != 0) return false;
    return S_ISREG(named.st_mode) && opened.st_dev == named.st_dev && opened.st_ino == named.st_ino;
}

// Removes the file when no process holds its lock; true when it did.
bool remove_if_unheld(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) return false;
    bool removed = false;
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && still_there(fd, path)) removed = ::unlink(path.c_str()) == 0;
    ::close(fd);
    return removed;
}

}  // namespace

StartNote::StartNote(StartNote&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)) {}

StartNote& StartNote::operator=(StartNote&& other) noexcept {
    if (this != &other) {
        clear();
        fd_ = std::exchange(other.fd_, -1);
        path_ = std::move(other.path_);
    }
    return *this;
}

StartNote StartNote::take(const std::filesystem::path& layout) {
    const std::filesystem::path dir = folder_of(layout);
    // Made under another name and locked first, so that no other start ever sees it unlocked.
    for (int attempt = 0; attempt < 4; ++attempt) {
        std::string making = (dir / (making_prefix(layout) + "XXXXXX")).string();
        const int fd = ::mkostemp(making.data(), O_CLOEXEC);
        if (fd < 0) return {};
        if (::flock(fd, LOCK_EX) != 0) {
            ::unlink(making.c_str());
            ::close(fd);
            return {};
        }
        const std::filesystem::path note =
            dir / (note_prefix(layout) + std::to_string(::getpid()) + "-" + making.substr(making.size() - 6));
        int placed = ::link(making.c_str(), note.c_str());
        if (placed == 0) {
            ::unlink(making.c_str());
        } else if (errno != EEXIST && errno != ENOENT) {
            placed = ::rename(making.c_str(), note.c_str());  // a folder without hard links
        }
        // EEXIST: a name taken already; ENOENT: another start took the file for a leftover before
        // it was locked. Either way, again.
        if (placed == 0) {
            // Only for a person looking at the folder: the lock is what counts.
            const std::string pid = std::to_string(::getpid()) + "\n";
            [[maybe_unused]] const ssize_t written = ::write(fd, pid.data(), pid.size());
            StartNote out;
            out.fd_ = fd;
            out.path_ = note;
            return out;
        }
        ::unlink(making.c_str());
        ::close(fd);
    }
    return {};
}

void StartNote::clear() {
    if (fd_ < 0) return;
    // The name goes before the lock: a start that opened it meanwhile finds it gone.
    ::unlink(path_.c_str());
    ::close(fd_);
    fd_ = -1;
    path_.clear();
}

bool take_dead_start_notes(const std::filesystem::path& layout) {
    const std::string notes = note_prefix(layout), making = making_prefix(layout);
    bool found = false;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(folder_of(layout), ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.starts_with(notes)) {
            if (remove_if_unheld(it->path())) found = true;
        } else if (name.starts_with(making)) {
            (void)remove_if_unheld(it->path());  // a start that ended before its note was placed
        }
    }
    return found;
}

}  // namespace lum
