#include "importers/file_image.h"

#include <algorithm>
#include <cerrno>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/files.h"
#include "base/huge_pages.h"
#include "base/text.h"

namespace lum {

namespace {

constexpr std::uint64_t kPage = 4096;

std::uint64_t round_up(std::uint64_t n, std::uint64_t unit) { return (n + unit - 1) / unit * unit; }

}  // namespace

FileImage::~FileImage() { unmap(); }

Status FileImage::load(const std::filesystem::path& path) {
    // Opened without blocking: a FIFO nobody writes to would hold the open for ever.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return fail(system_error_text(errno));
    auto close_with = [&](std::string why) -> Status {
        ::close(fd);
        return fail(std::move(why));
    };
    struct stat st {};
    if (::fstat(fd, &st) != 0) return close_with(system_error_text(errno));
    // A folder opens like a file on Linux; it is no file here.
    if (S_ISDIR(st.st_mode)) return close_with(system_error_text(EISDIR));
    // A device or a FIFO could feed the read without end.
    if (!S_ISREG(st.st_mode)) return close_with(tr("ce n'est pas un fichier ordinaire", "not a regular file"));
    // The size is only a first guess: the file may grow meanwhile.
    const std::uint64_t guess = st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
    // One spare byte: the read that finds the end then needs no larger copy.
    if (!grow(guess + 1)) return close_with(system_error_text(ENOMEM));
    for (;;) {
        if (size_ == mapped_ && !grow(mapped_ * 2)) return close_with(system_error_text(ENOMEM));
        const ssize_t n = ::read(fd, base_ + size_, static_cast<std::size_t>(mapped_ - size_));
        if (n < 0) {
            if (errno == EINTR) continue;
            return close_with(system_error_text(errno));
        }
        if (n == 0) break;
        size_ += static_cast<std::uint64_t>(n);
    }
    ::close(fd);
    return {};
}

void FileImage::release_below(std::uint64_t offset) {
    // Whole huge pages only where the image has them: handing back part of one would split it.
    const std::uint64_t unit = mapped_ >= kHugePage ? kHugePage : kPage;
    const std::uint64_t end = std::min(offset, size_) / unit * unit;
    if (end > released_) {
        ::madvise(base_ + released_, static_cast<std::size_t>(end - released_), MADV_DONTNEED);
        released_ = end;
    }
}

bool FileImage::grow(std::uint64_t want) {
    if (want <= mapped_) return true;
    const bool huge = want >= kHugePage;
    want = round_up(want, huge ? kHugePage : kPage);
    // A large image is mapped a huge page larger, then cut to 2 MiB boundaries at both ends.
    const std::uint64_t span = huge ? want + kHugePage : want;
    void* p = ::mmap(nullptr, static_cast<std::size_t>(span), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return false;
    auto at = reinterpret_cast<std::uintptr_t>(p);
    if (huge) {
        const std::uintptr_t aligned = round_up(at, kHugePage);
        if (aligned > at) ::munmap(p, aligned - at);
        const std::uintptr_t end = aligned + want, tail = at + span - end;
        if (tail > 0) ::munmap(reinterpret_cast<void*>(end), tail);
        at = aligned;
    }
    auto* fresh = reinterpret_cast<std::uint8_t*>(at);
    advise_huge_pages(fresh, static_cast<std::size_t>(want));
    // Made present in one call instead of a fault per page inside the read.
    populate_for_write(fresh, static_cast<std::size_t>(want));
    if (base_ != nullptr) {
        std::copy(base_, base_ + size_, fresh);
        unmap();
    }
    base_ = fresh;
    mapped_ = want;
    return true;
}

void FileImage::unmap() {
    if (base_ != nullptr) ::munmap(base_, static_cast<std::size_t>(mapped_));
    base_ = nullptr;
}

}  // namespace lum
