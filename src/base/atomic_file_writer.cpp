/*
 * Builds a save in a temporary file, then renames it over the target. Calls go open, write as
 * often as needed, commit; an open descriptor in temp_ marks a save in progress, and a failed
 * write or commit ends it.
 */
#include "base/atomic_file_writer.h"

#include <cerrno>
#include <utility>

#include <unistd.h>

namespace lum {

AtomicFileWriter::~AtomicFileWriter() {
    if (temp_.fd >= 0) (void)abandon(0);
}

// Takes the error as a value, since close and unlink may change errno. With the descriptor at -1,
// later calls to write or commit answer EBADF and the destructor does nothing.
Status AtomicFileWriter::abandon(int err) {
    ::close(temp_.fd);
    temp_.fd = -1;
    ::unlink(temp_.temp.c_str());
    return fail(system_error_text(err));
}

Status AtomicFileWriter::open(const std::filesystem::path& path) {
    auto created = create_save_temp(path, ".tmp-");
    if (!created) return std::move(created).take_error();
    temp_ = std::move(created.value());
    return {};
}

Status AtomicFileWriter::write(std::span<const std::uint8_t> bytes) {
    if (temp_.fd < 0) return fail(system_error_text(EBADF));
    const std::uint8_t* p = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
        ssize_t n = ::write(temp_.fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            return abandon(errno);
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    return {};
}

Status AtomicFileWriter::commit() {
    if (temp_.fd < 0) return fail(system_error_text(EBADF));
    // Flushed before the rename, so that the target's name never passes to data still unwritten.
    if (::fsync(temp_.fd) != 0) return abandon(errno);
    const int fd = std::exchange(temp_.fd, -1);
    if (::close(fd) != 0) {
        int e = errno;
        ::unlink(temp_.temp.c_str());
        return fail(system_error_text(e));
    }
    if (::rename(temp_.temp.c_str(), temp_.target.c_str()) != 0) {
        int e = errno;
        ::unlink(temp_.temp.c_str());
        return fail(system_error_text(e));
    }
    return {};
}

}  // namespace lum
