#pragma once
// Whole-file reads and atomic replacement of files.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "base/uninit_vector.h"

namespace lum {

// No bound on the size of a whole read.
inline constexpr std::uint64_t kAnyFileSize = ~std::uint64_t{0};

// The whole file when it is a regular file of at most `max_bytes`, opened and checked as
// read_regular_file does, so a FIFO or a device never blocks nor feeds the read without end. The
// error is the system's description of the failure, or that the file is not a regular file or
// is over the size.
Result<std::vector<std::uint8_t>> read_file_bytes(const std::filesystem::path& path,
                                                  std::uint64_t max_bytes = kAnyFileSize);
// The same into a buffer that the read writes without filling it first, a large file in pieces
// side by side: for the readers of large binary files.
Result<ByteBuffer> read_file_buffer(const std::filesystem::path& path, std::uint64_t max_bytes = kAnyFileSize);

// Opens `path` for reading when it is a regular file, refusing a FIFO or a device before a byte is
// read (and without waiting on a FIFO nobody writes to): the descriptor, for the caller to close,
// and the file's size then; else the reason as read_file_bytes gives it.
struct OpenedFile {
    int fd = -1;
    std::uint64_t size = 0;
};
Result<OpenedFile> open_regular_for_read(const std::filesystem::path& path);

// What reading one file may hold at once: its bytes, what is being inflated and the samples read
// so far. For a small file, well under a gigabyte even with a ZIP archive around it; a large file
// may take a few times its size, as its values compress.
std::uint64_t read_memory_budget(std::uint64_t file_size);
Result<std::string> read_file_text(const std::filesystem::path& path, std::uint64_t max_bytes = kAnyFileSize);

// Why a bounded read refused a file.
enum class FileRefusal { None, Missing, NotRegular, TooLarge, Unreadable };

// The whole file when it is a regular file of at most `max_bytes`. It is opened without
// blocking and checked through its open descriptor, so a FIFO or a device is refused at once and
// never read; `out` is left empty on refusal.
FileRefusal read_regular_file(const std::filesystem::path& path, std::uint64_t max_bytes, std::vector<std::uint8_t>& out);
FileRefusal read_regular_file(const std::filesystem::path& path, std::uint64_t max_bytes, std::string& out);
FileRefusal read_regular_file(const std::filesystem::path& path, std::uint64_t max_bytes, ByteBuffer& out);

// What read_regular_file_pieces hands over: the bytes read and not yet taken.
struct FilePiece {
    std::span<const std::uint8_t> bytes;
    std::uint64_t offset = 0;     // of bytes[0] in the file
    std::uint64_t file_size = 0;  // as seen when the file was opened
    bool last = false;            // the file ends after bytes
};
// Returns how many leading bytes of the piece were used; none stops the read.
using PieceTaker = std::function<std::optional<std::size_t>(const FilePiece&)>;

// Reads a regular file of at most `max_bytes`, opened and checked as read_regular_file does, in
// pieces of about `piece_bytes` through one reused buffer, so a large file is never held whole.
// The bytes a piece leaves are handed again with what follows them; a full buffer nothing was
// taken from grows. The last piece (maybe empty) is handed once with `last` set.
FileRefusal read_regular_file_pieces(const std::filesystem::path& path, std::uint64_t max_bytes, const PieceTaker& take,
                                     std::size_t piece_bytes = std::size_t{1} << 20);

// A temporary file beside the file a save replaces. A symbolic link is followed, so the file it
// points to is replaced and the link kept; an existing target that is not a regular file (a
// folder, a device, a pipe) is refused. Temporaries of this target's own pattern left by a save
// that was killed, older than ten minutes, are removed first. The temporary's name is
// ".NAME" + tag + six random characters, with NAME cut short and a hash of it added where the
// whole would be longer than the folder allows; it has the target's permissions, or a new file's.
struct SaveTemp {
    int fd = -1;
    std::filesystem::path temp;
    std::filesystem::path target;  // where the rename goes: the link's file for a link
};
Result<SaveTemp> create_save_temp(const std::filesystem::path& path, std::string_view tag);

// Temporaries older than this are taken for leftovers of a killed save.
inline constexpr int kStaleSaveSeconds = 600;

// Writes to a fresh file beside the target (create_save_temp), flushes it and renames it over
// the target, so a failed write leaves the old file as it was. The error is the system's
// description, or that the target is not a regular file.
Status write_file_atomic(const std::filesystem::path& path, std::span<const std::uint8_t> bytes);
Status write_file_atomic(const std::filesystem::path& path, std::string_view text);

// The system's text for an errno value, in the interface language (the common ones in French;
// others by their number with the system's English text).
std::string system_error_text(int err);

}  // namespace lum
