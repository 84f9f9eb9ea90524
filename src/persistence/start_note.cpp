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

constexpr std::string_view kPhaseWords[] = {"reading", "layout", "extras", "frames"};

// "PID\nPHASE\nFILE\n": the process only for a person looking at the folder, the phase and the
// recording for the next start.
std::string note_text(StartPhase phase, std::string_view file) {
    std::string out = std::to_string(::getpid()) + "\n";
    out += kPhaseWords[static_cast<std::size_t>(phase)];
    out += "\n";
    out += file;
    out += "\n";
    return out;
}

DeadStart parse_note(std::string_view text) {
    DeadStart out;
    const std::size_t a = text.find('\n');
    const std::size_t b = a == std::string_view::npos ? a : text.find('\n', a + 1);
    if (b == std::string_view::npos) return out;
    const std::string_view word = text.substr(a + 1, b - a - 1);
    for (std::size_t i = 0; i < std::size(kPhaseWords); ++i) {
        if (word != kPhaseWords[i]) continue;
        std::string_view file = text.substr(b + 1);
        if (const std::size_t end = file.rfind('\n'); end != std::string_view::npos) file = file.substr(0, end);
        out.phase = static_cast<StartPhase>(i);
        out.file = std::string(file);
    }
    return out;
}

// A note holds a few hundred bytes; more is not read.
std::string read_note(int fd) {
    std::string text(4096 + 64, '\0');
    const ssize_t n = ::pread(fd, text.data(), text.size(), 0);
    text.resize(n > 0 ? std::size_t(n) : 0);
    return text;
}

// Removes the file when no process holds its lock, with what it said.
std::optional<DeadStart> remove_if_unheld(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) return std::nullopt;
    std::optional<DeadStart> removed;
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && still_there(fd, path)) {
        const DeadStart said = parse_note(read_note(fd));
        if (::unlink(path.c_str()) == 0) removed = said;
    }
    ::close(fd);
    return removed;
}

bool blames_layout(StartPhase p) { return p == StartPhase::Layout || p == StartPhase::FirstFrames; }

}  // namespace

StartNote::StartNote(StartNote&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      path_(std::move(other.path_)),
      phase_(other.phase_),
      file_(std::move(other.file_)) {}

StartNote& StartNote::operator=(StartNote&& other) noexcept {
    if (this != &other) {
        clear();
        fd_ = std::exchange(other.fd_, -1);
        path_ = std::move(other.path_);
        phase_ = other.phase_;
        file_ = std::move(other.file_);
    }
    return *this;
}

StartNote StartNote::take(const std::filesystem::path& layout, StartPhase phase, std::string_view file) {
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
            StartNote out;
            out.fd_ = fd;
            out.path_ = note;
            out.record(phase, file);
            return out;
        }
        ::unlink(making.c_str());
        ::close(fd);
    }
    return {};
}

void StartNote::record(StartPhase phase, std::optional<std::string_view> file) {
    if (fd_ < 0) return;
    phase_ = phase;
    if (file) file_.assign(file->substr(0, 4096));
    // Written over the old text, then cut to its length: a death between the two leaves the new
    // phase with the end of an older name.
    const std::string text = note_text(phase_, file_);
    if (::pwrite(fd_, text.data(), text.size(), 0) == ssize_t(text.size())) (void)::ftruncate(fd_, off_t(text.size()));
}

void StartNote::clear() {
    if (fd_ < 0) return;
    // The name goes before the lock: a start that opened it meanwhile finds it gone.
    ::unlink(path_.c_str());
    ::close(fd_);
    fd_ = -1;
    path_.clear();
}

std::optional<DeadStart> take_dead_start_notes(const std::filesystem::path& layout) {
    const std::string notes = note_prefix(layout), making = making_prefix(layout);
    std::optional<DeadStart> found;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(folder_of(layout), ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.starts_with(notes)) {
            std::optional<DeadStart> dead = remove_if_unheld(it->path());
            if (dead && (!found || (blames_layout(dead->phase) && !blames_layout(found->phase)))) found = std::move(dead);
        } else if (name.starts_with(making)) {
            (void)remove_if_unheld(it->path());  // a start that ended before its note was placed
        }
    }
    return found;
}

}  // namespace lum
