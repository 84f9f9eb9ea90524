#include "base/files.h"
#include "base/atomic_file_writer.h"
#include "base/file_refusal_text.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <system_error>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "base/huge_pages.h"
#include "base/run_pieces.h"
#include "base/text.h"

namespace lum {

namespace {

// The system's reasons in French: the C library speaks English here, whatever the interface.
const char* french_system_error(int err) {
    switch (err) {
        case EPERM: return "opération non permise";
        case ENOENT: return "aucun fichier ou dossier de ce nom";
        case EINTR: return "appel système interrompu";
        case EIO: return "erreur d'entrée/sortie";
        case ENXIO: return "aucun périphérique ni adresse";
        case EBADF: return "mauvais descripteur de fichier";
        case EAGAIN: return "ressource temporairement indisponible";
        case ENOMEM: return "mémoire insuffisante";
        case EACCES: return "permission refusée";
        case EBUSY: return "périphérique ou ressource occupé";
        case EEXIST: return "le fichier existe";
        case EXDEV: return "lien entre périphériques impossible";
        case ENODEV: return "aucun périphérique de ce type";
        case ENOTDIR: return "n'est pas un dossier";
        case EISDIR: return "est un dossier";
        case EINVAL: return "argument invalide";
        case ENFILE: return "trop de fichiers ouverts dans le système";
        case EMFILE: return "trop de fichiers ouverts";
        case ETXTBSY: return "fichier texte occupé";
        case EFBIG: return "fichier trop gros";
        case ENOSPC: return "plus de place sur le périphérique";
        case ESPIPE: return "déplacement impossible";
        case EROFS: return "système de fichiers en lecture seule";
        case EMLINK: return "trop de liens";
        case EPIPE: return "tube rompu";
        case ENAMETOOLONG: return "nom de fichier trop long";
        case ENOTEMPTY: return "dossier non vide";
        case ELOOP: return "trop de niveaux de liens symboliques";
        case EOVERFLOW: return "valeur trop grande pour le type de données";
        case EDQUOT: return "quota de disque dépassé";
        case ECONNREFUSED: return "connexion refusée";
        case ETIMEDOUT: return "délai de connexion dépassé";
        default: return nullptr;
    }
}

}  // namespace

std::string system_error_text(int err) {
    const std::string english = std::generic_category().message(err);
    if (current_lang() == Lang::En) return english;
    if (const char* fr = french_system_error(err)) return fr;
    return fmt::format("erreur système {} ({})", err, english);
}

namespace {

std::string not_regular_text() { return tr("ce n'est pas un fichier ordinaire", "not a regular file"); }

// Closes a descriptor also when a growing buffer throws before the read ends.
struct FdCloser {
    int& fd;
    void close() {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
    ~FdCloser() { close(); }
};

// Opens `path` for a bounded read; `fd` is open only when None is returned. After Missing or
// Unreadable, errno holds the cause.
FileRefusal open_regular(const std::filesystem::path& path, std::uint64_t max_bytes, int& fd, std::uint64_t& size) {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return errno == ENOENT || errno == ENOTDIR ? FileRefusal::Missing : FileRefusal::Unreadable;
    struct stat st {};
    FileRefusal r = FileRefusal::None;
    int err = 0;
    if (::fstat(fd, &st) != 0) {
        err = errno;
        r = FileRefusal::Unreadable;
    }
    else if (!S_ISREG(st.st_mode)) r = FileRefusal::NotRegular;
    else if (static_cast<std::uint64_t>(st.st_size) > max_bytes) r = FileRefusal::TooLarge;
    if (r != FileRefusal::None) {
        ::close(fd);
        fd = -1;
        if (err != 0) errno = err;
        return r;
    }
    size = static_cast<std::uint64_t>(st.st_size);
    return r;
}

// Reads up to `len` bytes at `off`: the count read (short at the end of the file), or -errno.
std::int64_t read_at(int fd, std::uint8_t* dst, std::uint64_t off, std::size_t len) {
    std::size_t done = 0;
    while (done < len) {
        const ssize_t n = ::pread(fd, dst + done, len - done, static_cast<off_t>(off + done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return -errno;
        if (n == 0) break;
        done += static_cast<std::size_t>(n);
    }
    return static_cast<std::int64_t>(done);
}

// Files from this size on are read in pieces side by side: copying a large file out of the page
// cache is otherwise the one long step of its load that runs on a single core.
constexpr std::size_t kParallelReadBytes = std::size_t{8} << 20;
constexpr std::size_t kReadPiece = std::size_t{2} << 20;

// Fills dst[0, want) from the start of the file: the count read (short when the file ends
// sooner), or -errno.
std::int64_t read_front(int fd, std::uint8_t* dst, std::size_t want) {
    const unsigned procs = available_processors();
    // Each piece's pages are made present in one call before the read, not a fault per page in it.
    if (want < kParallelReadBytes || procs < 2) {
        populate_for_write(dst, want);
        return read_at(fd, dst, 0, want);
    }
    const std::size_t pieces = std::min<std::size_t>(procs, (want + kReadPiece - 1) / kReadPiece);
    const std::size_t piece = (want + pieces - 1) / pieces;
    std::vector<std::int64_t> got(pieces, 0);
    run_pieces(pieces, [&](std::size_t k) {
        const std::size_t off = std::min(want, k * piece);
        const std::size_t len = std::min(piece, want - off);
        populate_for_write(dst + off, len);
        got[k] = read_at(fd, dst + off, off, len);
    });
    for (std::int64_t g : got)
        if (g < 0) return g;
    for (std::size_t k = 0; k < pieces; ++k) {
        const std::size_t off = std::min(want, k * piece);
        if (static_cast<std::size_t>(got[k]) == std::min(piece, want - off)) continue;
        // The file shrank meanwhile: what follows the first short piece is read again in order,
        // up to where the file now ends.
        const std::int64_t rest = read_at(fd, dst + off, off, want - off);
        return rest < 0 ? rest : static_cast<std::int64_t>(off) + rest;
    }
    return static_cast<std::int64_t>(want);
}

// After Missing or Unreadable, errno holds the cause, for a caller that names it. The container
// is sized to the file at once and read into; a file that shrank meanwhile leaves it at what was
// read, one that grew is read on up to the limit.
template <class Container>
FileRefusal read_regular(const std::filesystem::path& path, std::uint64_t max_bytes, Container& out) {
    out.clear();
    int fd = -1;
    std::uint64_t size = 0;
    FileRefusal r = open_regular(path, max_bytes, fd, size);
    if (r != FileRefusal::None) return r;
    FdCloser closer{fd};
    int err = 0;
    out.resize(static_cast<std::size_t>(size));
    auto* data = reinterpret_cast<std::uint8_t*>(out.data());
    const std::int64_t n = read_front(fd, data, out.size());
    if (n < 0) {
        err = static_cast<int>(-n);
        r = FileRefusal::Unreadable;
    } else if (static_cast<std::uint64_t>(n) < size) {
        out.resize(static_cast<std::size_t>(n));
    } else {
        // Reads on past the size seen, to notice a file that grew past the limit.
        std::uint8_t more[4096];
        std::uint64_t got = size;
        for (;;) {
            const std::int64_t m = read_at(fd, more, got, sizeof more);
            if (m < 0) {
                err = static_cast<int>(-m);
                r = FileRefusal::Unreadable;
                break;
            }
            if (m == 0) break;
            if (got + static_cast<std::uint64_t>(m) > max_bytes) {
                r = FileRefusal::TooLarge;
                break;
            }
            out.insert(out.end(), more, more + m);
            got += static_cast<std::uint64_t>(m);
        }
    }
    closer.close();
    if (r != FileRefusal::None) Container().swap(out);
    if (err != 0) errno = err;
    return r;
}

// The bounded read with the system's description of a failure: a folder is named as such, any
// other file that is not regular (a FIFO, a device) is refused before a byte is read.
Error refusal_error(FileRefusal refusal, const std::filesystem::path& path, std::uint64_t max_bytes) {
    switch (refusal) {
        case FileRefusal::None: break;
        case FileRefusal::Missing:
        case FileRefusal::Unreadable: return fail(system_error_text(errno));
        case FileRefusal::NotRegular: {
            std::error_code ec;
            if (std::filesystem::is_directory(path, ec)) return fail(system_error_text(EISDIR));
            return fail(not_regular_text());
        }
        case FileRefusal::TooLarge: return fail(trf("plus de {} Mo", "over {} MB", max_bytes >> 20));
    }
    return fail(system_error_text(EIO));
}

template <class Container>
Result<Container> read_whole(const std::filesystem::path& path, std::uint64_t max_bytes) {
    Container out;
    const FileRefusal r = read_regular(path, max_bytes, out);
    if (r == FileRefusal::None) return out;
    return refusal_error(r, path, max_bytes);
}

}  // namespace

Result<OpenedFile> open_regular_for_read(const std::filesystem::path& path) {
    OpenedFile f;
    const FileRefusal r = open_regular(path, kAnyFileSize, f.fd, f.size);
    if (r == FileRefusal::None) return f;
    return refusal_error(r, path, kAnyFileSize);
}

FileRefusal read_regular_file(const std::filesystem::path& path, std::uint64_t max_bytes, std::vector<std::uint8_t>& out) {
    return read_regular(path, max_bytes, out);
}

FileRefusal read_regular_file(const std::filesystem::path& path, std::uint64_t max_bytes, std::string& out) {
    return read_regular(path, max_bytes, out);
}

FileRefusal read_regular_file(const std::filesystem::path& path, std::uint64_t max_bytes, ByteBuffer& out) {
    return read_regular(path, max_bytes, out);
}

FileRefusal read_regular_file_pieces(const std::filesystem::path& path, std::uint64_t max_bytes, const PieceTaker& take,
                                     std::size_t piece_bytes) {
    int fd = -1;
    std::uint64_t size = 0;
    FileRefusal r = open_regular(path, max_bytes, fd, size);
    if (r != FileRefusal::None) return r;
    FdCloser closer{fd};
    int err = 0;
    // A file smaller than a piece takes a buffer of its size and a byte to find its end: a small
    // file (a material library, a short OBJ) would otherwise pay for a whole piece each read.
    std::vector<std::uint8_t> buf(static_cast<std::size_t>(
        std::clamp<std::uint64_t>(size + 1, 1, std::max<std::size_t>(piece_bytes, 1))));
    std::size_t have = 0;
    std::uint64_t offset = 0, total = 0;
    for (;;) {
        // A full buffer nothing was taken from: what it holds needs more room, at most the rest
        // of the file as it was seen (and a byte to find its end).
        if (have == buf.size()) {
            const std::uint64_t rest = size > offset ? size - offset : 0;
            std::size_t grown = 2 * buf.size();
            if (rest >= buf.size() && rest < grown) grown = static_cast<std::size_t>(rest) + 1;
            buf.resize(grown);
        }
        const ssize_t n = ::read(fd, buf.data() + have, buf.size() - have);
        if (n < 0) {
            if (errno == EINTR) continue;
            err = errno;
            r = FileRefusal::Unreadable;
            break;
        }
        total += static_cast<std::uint64_t>(n);
        if (total > max_bytes) {
            r = FileRefusal::TooLarge;
            break;
        }
        have += static_cast<std::size_t>(n);
        const bool last = n == 0;
        if (!last && have < buf.size()) continue;
        const auto used = take(FilePiece{std::span<const std::uint8_t>(buf.data(), have), offset, size, last});
        if (!used || last) break;
        const std::size_t u = std::min(*used, have);
        std::memmove(buf.data(), buf.data() + u, have - u);
        have -= u;
        offset += u;
    }
    closer.close();
    if (err != 0) errno = err;
    return r;
}

std::string file_refusal_text(FileRefusal refusal, std::uint64_t max_bytes) {
    switch (refusal) {
        case FileRefusal::None: break;
        case FileRefusal::Missing:
        case FileRefusal::Unreadable:
            return trf("Ouverture impossible : {}", "Cannot open file: {}", system_error_text(errno));
        case FileRefusal::NotRegular:
            return tr("Ouverture impossible : ce n'est pas un fichier ordinaire.", "Cannot open file: not a regular file.");
        case FileRefusal::TooLarge:
            return trf("Fichier trop volumineux (plus de {} Mo).", "File too large (over {} MB).", max_bytes >> 20);
    }
    return {};
}

Result<std::vector<std::uint8_t>> read_file_bytes(const std::filesystem::path& path, std::uint64_t max_bytes) {
    return read_whole<std::vector<std::uint8_t>>(path, max_bytes);
}

Result<std::string> read_file_text(const std::filesystem::path& path, std::uint64_t max_bytes) {
    return read_whole<std::string>(path, max_bytes);
}

Result<ByteBuffer> read_file_buffer(const std::filesystem::path& path, std::uint64_t max_bytes) {
    return read_whole<ByteBuffer>(path, max_bytes);
}

namespace {

// Where a save to `path` lands: through any symbolic links, to the file they point to.
Result<std::filesystem::path> save_target(const std::filesystem::path& path) {
    std::filesystem::path target = path;
    for (int hops = 0;; ++hops) {
        struct stat st {};
        if (::lstat(target.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) break;
        if (hops == 40) return fail(system_error_text(ELOOP));
        std::error_code ec;
        const std::filesystem::path link = std::filesystem::read_symlink(target, ec);
        if (ec) return fail(system_error_text(ec.value()));
        target = link.is_absolute() ? link : target.parent_path() / link;
    }
    return target;
}

// The start of a temporary's name, before its six random characters: "." + NAME + tag, or, when
// that would make a name longer than the folder allows, the beginning of NAME (cut between
// characters) and a hash of the whole of it, so that the temporary fits whenever the target does
// and the clean-up of this target still finds it and only it.
std::string temp_prefix(const std::filesystem::path& dir, const std::string& name, std::string_view tag) {
    long longest = ::pathconf(dir.c_str(), _PC_NAME_MAX);
    if (longest <= 0) longest = NAME_MAX;
    const auto room = static_cast<std::size_t>(longest);
    std::string prefix = "." + name + std::string(tag);
    if (prefix.size() + 6 <= room) return prefix;
    std::uint32_t hash = 2166136261u;  // FNV-1a
    for (unsigned char c : name) hash = (hash ^ c) * 16777619u;
    const std::string mark = fmt::format("~{:08x}", hash);
    const std::size_t fixed = 1 + mark.size() + tag.size() + 6;
    std::size_t keep = room > fixed ? std::min(room - fixed, name.size()) : 0;
    while (keep > 0 && (static_cast<unsigned char>(name[keep]) & 0xC0) == 0x80) --keep;
    return "." + name.substr(0, keep) + mark + std::string(tag);
}

void remove_stale_temps(const std::filesystem::path& dir, const std::string& prefix) {
    const auto now = std::chrono::system_clock::now();
    std::error_code ec;
    for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.size() != prefix.size() + 6 || !name.starts_with(prefix)) continue;
        struct stat st {};
        if (::lstat(it->path().c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        const auto modified = std::chrono::system_clock::from_time_t(st.st_mtime);
        if (now - modified > std::chrono::seconds(kStaleSaveSeconds)) ::unlink(it->path().c_str());
    }
}

}  // namespace

Result<SaveTemp> create_save_temp(const std::filesystem::path& path, std::string_view tag) {
    auto target = save_target(path);
    if (!target) return std::move(target).take_error();
    SaveTemp out;
    out.target = std::move(target.value());
    struct stat st {};
    const bool exists = ::stat(out.target.c_str(), &st) == 0;
    // Renaming over a device, a pipe or a folder would replace it, not write into it.
    if (exists && !S_ISREG(st.st_mode))
        return fail(not_regular_text());
    std::filesystem::path dir = out.target.parent_path();
    if (dir.empty()) dir = ".";
    const std::string prefix = temp_prefix(dir, out.target.filename().string(), tag);
    remove_stale_temps(dir, prefix);
    std::string tmpl = (dir / (prefix + "XXXXXX")).string();
    out.fd = ::mkostemp(tmpl.data(), O_CLOEXEC);
    if (out.fd < 0) return fail(system_error_text(errno));
    out.temp = tmpl;
    // Keep the permissions of the file replaced, or those a newly created file would get
    // (mkostemp makes it 0600).
    mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(out.fd, exists ? st.st_mode & 07777 : 0666 & ~mask);
    return out;
}

Status write_file_atomic(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
    AtomicFileWriter out;
    if (Status st = out.open(path); !st) return st;
    if (Status st = out.write(bytes); !st) return st;
    return out.commit();
}

Status write_file_atomic(const std::filesystem::path& path, std::string_view text) {
    return write_file_atomic(path, std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

std::uint64_t read_memory_budget(std::uint64_t file_size) {
    constexpr std::uint64_t kFloor = std::uint64_t{640} << 20;
    constexpr std::uint64_t kPerFileByte = 32;
    return std::max(kFloor, file_size * kPerFileByte);
}

}  // namespace lum
