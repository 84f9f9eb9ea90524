#include "importers/read_data_file.h"

#include <cerrno>
#include <system_error>

#include <unistd.h>

#include "base/byte_cursor.h"
#include "base/files.h"
#include "base/guarded.h"
#include "base/memory_ceiling.h"
#include "base/text.h"
#include "importers/mat.h"
#include "importers/motec.h"
#include "importers/pds.h"
#include "importers/sniff.h"
#include "importers/wintax.h"
#include "model/cvx.h"
#include "model/logger_csv.h"
#include "model/zip.h"

namespace lum {

namespace {

// WinTAX frame counters run at 20 frames per second.
constexpr double kFramesPerSecond = 20.0;

Error open_failure(const std::string& reason) {
    return fail(trf("Ouverture impossible : {}", "Cannot open file: {}", reason));
}

Result<Dataset> read_mat(const std::filesystem::path& path) {
    auto image = read_file_buffer(path);
    if (!image) return open_failure(image.error());
    std::vector<std::string> warnings;
    // The file's pages go back as its elements are read: the variables take their place.
    FrontRelease release(image->data(), image->size());
    auto vars = parse_mat_v5(Bytes(*image), &warnings, 0, 0, [&](std::uint64_t offset) { release(offset); });
    if (!vars) return std::move(vars).take_error();
    return dataset_from_mat(path, std::move(*vars), std::move(warnings));
}

// A single segment archive, or a run stored as a folder whose name ends in .ztx.
Result<Dataset> read_ztx(const std::filesystem::path& path) {
    std::error_code ec;
    if (std::filesystem::is_directory(path, ec)) return read_wintax_run(RunFolder{path}, path);
    auto bytes = read_file_buffer(path);
    if (!bytes) return open_failure(bytes.error());
    const Bytes archive(*bytes);
    auto index = zip_extract_by_name(archive, "index.seu");
    if (!index) return std::move(index).take_error();
    if (!index->has_value())
        return fail(trf("{} absent du {}.", "{} missing from {}.", "index.seu", "cableData.ztx"));
    const Bytes seu(**index);
    auto start = le_at<std::uint32_t>(seu, 4);
    auto end = le_at<std::uint32_t>(seu, 8);
    if (!start || !end || *start >= *end)
        return fail(trf("{} : compteur de trames illisible.", "{}: unreadable frame counter.", "index.seu"));
    const double duration = static_cast<double>(*end - *start) / kFramesPerSecond;

    WintaxSegment seg;
    seg.folder = last_component_utf8(path).value_or("cableData.ztx");
    seg.crono_time = duration;
    seg.lap = 1;
    seg.abs_free_count_start = *start;
    seg.abs_free_count_end = *end;
    seg.present = true;
    WintaxAssembly assembly;
    if (auto st = read_wintax_channel_table(archive, seg, 0.0, assembly); !st) return std::move(st).take_error();
    return dataset_from_wintax(path, std::move(assembly), duration, std::nullopt, {});
}

Error no_mat_in_zip() { return fail(tr("Aucun fichier .mat lisible dans ce zip.", "No readable .mat file in this zip.")); }

// A WinTAX run when any entry is a run header, else a Pi Toolbox export.
Result<Dataset> read_zip(const std::filesystem::path& path) {
    auto bytes = read_file_buffer(path);
    if (!bytes) return open_failure(bytes.error());
    auto no_mat = [] { return no_mat_in_zip(); };
    auto dir = zip_read_directory(Bytes(*bytes));
    if (!dir) return no_mat();
    for (const ZipEntry& e : *dir)
        if (is_run_lap_header(e.name)) return read_wintax_zip_run(std::move(*bytes), path);
    for (const ZipEntry& e : *dir) {
        if (!is_mat_entry_name(e.name)) continue;
        // Only the first .mat entry is read, whatever becomes of it.
        // A .mat member is used as far as its declared size.
        auto entry = zip_read_entry(Bytes(*bytes), e, e.uncompressed_size);
        if (!entry) return std::move(entry).take_error();
        std::vector<std::string> warnings;
        // Budgeted by the archive's size: a member may inflate to far more than the file holds.
        auto vars = parse_mat_v5(Bytes(*entry), &warnings, read_memory_budget(bytes->size()));
        if (!vars) return std::move(vars).take_error();
        return dataset_from_mat(path, std::move(*vars), std::move(warnings));
    }
    return no_mat();
}

// Up to `len` bytes at `offset`; fewer where the file ends.
std::vector<std::uint8_t> read_piece(int fd, std::uint64_t offset, std::uint64_t len) {
    std::vector<std::uint8_t> out(static_cast<std::size_t>(len));
    std::size_t done = 0;
    while (done < out.size()) {
        const ssize_t n = ::pread(fd, out.data() + done, out.size() - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    out.resize(done);
    return out;
}

// What a file's size and identifying bytes tell before the file is read (the readers of these
// formats hold the file whole; a cvx, read a stream at a time, makes a recording no smaller than
// its file). A file that cannot be opened, or a run folder, is left to its reader, which says why.
Status check_before_reading(const std::filesystem::path& path, const std::string& ext) {
    auto opened = open_regular_for_read(path);
    if (!opened) return {};
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{opened->fd};
    const std::uint64_t size = opened->size;
    if (size > memory_ceiling()) return fail(not_enough_memory_to_open());
    if (ext == "ld") return check_motec_header(read_piece(closer.fd, 0, kMotecHeadBytes), size);
    if (ext == "mat") return check_mat_header(read_piece(closer.fd, 0, kMatHeaderBytes));
    if (ext == "zip" || ext == "ztx") {
        const std::uint64_t span = std::min(size, kZipEndSpan);
        Status end = zip_check_end_record(read_piece(closer.fd, size - span, span), size);
        // An archive whose directory cannot be read holds no export, as the reader says it.
        if (!end && ext == "zip") return no_mat_in_zip();
        return end;
    }
    return {};
}

bool read_whole(const std::string& ext) {
    return ext == "ld" || ext == "pds" || ext == "mat" || ext == "ztx" || ext == "zip" || ext == "cvx";
}

Result<Dataset> read_by_extension(const std::filesystem::path& path, const std::string& ext) {
    if (ext == "ld") return read_motec_ld(path);
    if (ext == "pds") return read_pds(path);
    if (ext == "mat") return read_mat(path);
    if (ext == "ztx") return read_ztx(path);
    if (ext == "zip") return read_zip(path);
    if (ext == "cvx") {
        // The stored lap settings and aliases are for the application's own opening path.
        auto cvx = read_cvx(path);
        if (!cvx) return std::move(cvx).take_error();
        return std::move(cvx->dataset);
    }
    // A logger CSV is read in pieces and holds itself to the memory it may take.
    return read_logger_csv(path);
}

}  // namespace

Result<Dataset> read_data_file(const std::filesystem::path& path) {
    return guarded([&]() -> Result<Dataset> {
        const std::string ext = data_file_extension(path);
        if (read_whole(ext))
            if (Status st = check_before_reading(path, ext); !st) return std::move(st).take_error();
        return read_by_extension(path, ext);
    });
}

Result<CvxContents> read_cvx_recording(const std::filesystem::path& path) {
    return guarded([&]() -> Result<CvxContents> {
        if (Status st = check_before_reading(path, "cvx"); !st) return std::move(st).take_error();
        return read_cvx(path);
    });
}

}  // namespace lum
