/*
 * Fills a buffer from a given file offset by repeating pread, which leaves the descriptor's own
 * position unmoved.
 */
#include "base/read_at.h"

#include <cerrno>

#include <unistd.h>

#include "base/files.h"

namespace lum {

Result<std::size_t> read_at(int fd, std::uint64_t offset, std::span<std::uint8_t> dst) {
    std::size_t done = 0;
    while (done < dst.size()) {
        const ssize_t r = ::pread(fd, dst.data() + done, dst.size() - done, static_cast<off_t>(offset + done));
        if (r < 0) {
            if (errno == EINTR) continue;
            return fail(system_error_text(errno));
        }
        // End of file is no error: the short count, even 0, is returned.
        if (r == 0) break;
        done += static_cast<std::size_t>(r);
    }
    return done;
}

}  // namespace lum
