// Every reader of a file the user names refuses what is not a regular file before reading a byte:
// a FIFO nobody writes to would hold the open or the read for ever, a device could feed the read
// without end.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "analysis/glossary.h"
#include "base/files.h"
#include "base/text.h"
#include "environment/mesh.h"
#include "environment/splat.h"
#include "environment/texture_image.h"
#include "importers/read_data_file.h"
#include "model/cvx.h"
#include "model/logger_csv.h"
#include "persistence/settings_files.h"
#include "support/lang_guard.h"
#include "support/temp_dir.h"

namespace lum {
namespace {

namespace fs = std::filesystem;

constexpr auto kNotRegular = "not a regular file";
// What a reader that gives no message answers when it says no.
constexpr auto kRefused = "refused";

template <class T>
std::string why(const Result<T>& r) {
    return r.ok() ? std::string("read") : r.error();
}

struct ReaderCase {
    const char* name;  // the file's name: some readers choose by extension
    // The reader's answer: its message when it gives one, kRefused when it only says no.
    std::function<std::string(const fs::path&)> read;
};

const ReaderCase kReaders[] = {
    {"log.csv", [](const fs::path& p) { return why(read_logger_csv(p)); }},
    {"log.csv", [](const fs::path& p) { return why(read_data_file(p)); }},
    {"save.cvx", [](const fs::path& p) { return why(read_cvx(p)); }},
    {"prefs.json", [](const fs::path& p) { return why(read_settings_file(p)); }},
    {"layout.json", [](const fs::path& p) { return load_layout_file(p) ? std::string("read") : kRefused; }},
    {"glossary.json",
     [](const fs::path& p) {
         Glossary g;
         return import_glossary(g, p).message.value_or("read");
     }},
    {"model.obj", [](const fs::path& p) { return load_obj_mesh(p).ok() ? std::string("read") : kRefused; }},
    {"scene.ply", [](const fs::path& p) { return why(load_splat_scene(p, 1000)); }},
    {"scene.splat", [](const fs::path& p) { return why(load_splat_scene(p, 1000)); }},
    {"photo.png", [](const fs::path& p) { return decode_image_file(p) ? std::string("read") : kRefused; }},
};

// Runs `fn` on a thread of its own: its answer, or nothing when it did not end in time (the
// thread is then left behind, and the FIFO given a writer that comes and goes to end an open
// that waits for one).
std::optional<std::string> answer_in_time(const std::function<std::string()>& fn, const fs::path& fifo) {
    auto answer = std::make_shared<std::promise<std::string>>();
    auto done = answer->get_future();
    std::thread([answer, fn] {
        test::LangGuard en(Lang::En);
        answer->set_value(fn());
    }).detach();
    if (done.wait_for(std::chrono::seconds(20)) == std::future_status::ready) return done.get();
    const int w = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    if (w >= 0) ::close(w);
    return std::nullopt;
}

TEST(OutsideFiles, AFifoOrADeviceIsRefusedByEveryReaderAtOnce) {
    test::TempDir dir;
    for (const auto& c : kReaders) {
        const fs::path fifo = dir.file(std::string("fifo-") + c.name);
        const fs::path device = dir.file(std::string("zero-") + c.name);
        if (!fs::exists(fifo)) {
            ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
            fs::create_symlink("/dev/zero", device);
        }
        for (const fs::path& path : {fifo, device}) {
            const auto got = answer_in_time([&c, path] { return c.read(path); }, fifo);
            ASSERT_TRUE(got.has_value()) << path << ": the read did not end";
            EXPECT_TRUE(*got == kRefused || got->find(kNotRegular) != std::string::npos) << path << ": " << *got;
        }
    }
}

// The shared check itself: a regular file opens with its size, the rest is refused with the
// reason the whole-file readers give.
TEST(OutsideFiles, OpenRegularForReadTellsWhatItRefuses) {
    test::TempDir dir;
    const fs::path file = dir.write("a.bin", std::string(1234, 'x'));
    const fs::path fifo = dir.file("p");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    test::LangGuard en(Lang::En);
    auto opened = open_regular_for_read(file);
    ASSERT_TRUE(opened.ok()) << opened.error();
    EXPECT_EQ(opened->size, 1234u);
    EXPECT_EQ(::close(opened->fd), 0);
    struct {
        fs::path path;
        std::string error;
    } const refused[] = {
        {fifo, kNotRegular},
        {"/dev/zero", kNotRegular},
        {dir.path(), system_error_text(EISDIR)},
        {dir.file("missing"), system_error_text(ENOENT)},
    };
    for (const auto& r : refused) {
        auto got = open_regular_for_read(r.path);
        ASSERT_FALSE(got.ok()) << r.path;
        EXPECT_EQ(got.error(), r.error) << r.path;
        EXPECT_EQ(got.error(), read_file_bytes(r.path).error()) << r.path;
    }
}

}  // namespace
}  // namespace lum
