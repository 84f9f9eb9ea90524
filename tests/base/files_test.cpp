#include "base/files.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <optional>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

#include "support/lang_guard.h"
#include "support/temp_dir.h"

namespace lum {
namespace {

namespace fs = std::filesystem;

std::string text_of(const fs::path& p) {
    auto t = read_file_text(p);
    return t ? *t : "<unreadable>";
}

// Saving through a link writes the file it points to (however many links and relative hops)
// and keeps every link; a dangling link gets its file created.
TEST(AtomicSave, ThroughSymbolicLinksWritesTheTargetAndKeepsTheLink) {
    test::TempDir dir;
    fs::create_directory(dir.file("data"));
    const fs::path real = dir.write("data/real.cvx", "old");
    fs::create_symlink("data/real.cvx", dir.file("link.cvx"));
    fs::create_symlink("link.cvx", dir.file("chain.cvx"));
    fs::create_symlink("data/new.cvx", dir.file("dangling.cvx"));
    const fs::perms mode = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read;
    fs::permissions(real, mode);

    for (const char* name : {"link.cvx", "chain.cvx"}) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(write_file_atomic(dir.file(name), std::string_view(name)).ok());
        EXPECT_TRUE(fs::is_symlink(dir.file(name)));
        EXPECT_EQ(text_of(real), name);
        EXPECT_EQ(fs::status(real).permissions(), mode);
    }
    ASSERT_TRUE(write_file_atomic(dir.file("dangling.cvx"), std::string_view("fresh")).ok());
    EXPECT_TRUE(fs::is_symlink(dir.file("dangling.cvx")));
    EXPECT_EQ(text_of(dir.file("data/new.cvx")), "fresh");
    // Nothing else is left in either folder.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.file("data")), fs::directory_iterator()), 2);
}

// A folder, a pipe or a device at the path is refused and left as it was.
TEST(AtomicSave, RefusesWhatIsNotARegularFile) {
    test::TempDir dir;
    fs::create_directory(dir.file("folder.cvx"));
    ASSERT_EQ(::mkfifo(dir.file("pipe.cvx").c_str(), 0600), 0);
    fs::create_symlink(dir.file("pipe.cvx"), dir.file("to_pipe.cvx"));
    test::LangGuard en(Lang::En);
    for (const fs::path& p : {dir.file("folder.cvx"), dir.file("pipe.cvx"), dir.file("to_pipe.cvx"), fs::path("/dev/null")}) {
        SCOPED_TRACE(p.string());
        const fs::file_status before = fs::symlink_status(p);
        Status st = write_file_atomic(p, std::string_view("x"));
        ASSERT_FALSE(st.ok());
        EXPECT_EQ(st.error(), "not a regular file");
        EXPECT_EQ(fs::symlink_status(p).type(), before.type());
    }
    EXPECT_TRUE(fs::is_fifo(dir.file("pipe.cvx")));
    EXPECT_TRUE(fs::is_character_file("/dev/null"));
    test::LangGuard fr(Lang::Fr);
    EXPECT_EQ(write_file_atomic(dir.file("folder.cvx"), std::string_view("x")).error(), "ce n'est pas un fichier ordinaire");
}

// A save removes the leftovers of killed saves of the same file once they are ten minutes old,
// and nothing else.
TEST(AtomicSave, RemovesItsOwnStaleTemporaries) {
    test::TempDir dir;
    const auto aged = [&](const char* name, std::chrono::seconds age) {
        const fs::path p = dir.write(name, "left over");
        fs::last_write_time(p, fs::file_time_type::clock::now() - age);
        return p;
    };
    using std::chrono::minutes;
    const fs::path stale = aged(".run.cvx.tmp-AbC123", minutes(11));
    const fs::path fresh = aged(".run.cvx.tmp-XyZ789", minutes(9));
    const fs::path other_file = aged(".lap.cvx.tmp-AbC123", minutes(60));
    const fs::path other_pattern = aged(".run.cvx.part-AbC123", minutes(60));
    const fs::path longer = aged(".run.cvx.tmp-AbC1234", minutes(60));
    ASSERT_TRUE(write_file_atomic(dir.file("run.cvx"), std::string_view("saved")).ok());
    EXPECT_FALSE(fs::exists(stale));
    for (const fs::path& kept : {fresh, other_file, other_pattern, longer}) EXPECT_TRUE(fs::exists(kept)) << kept;
    EXPECT_EQ(text_of(dir.file("run.cvx")), "saved");
}

// Any name the folder accepts saves: the temporary beside it fits however long the name, down to
// one cut inside a character of several bytes, and nothing is left over once saved.
TEST(AtomicSave, NamesUpToTheLongestTheFolderTakes) {
    test::TempDir dir;
    const std::string accent = "\xc3\xa9";  // é, two bytes
    struct Case {
        const char* what;
        std::string name;
    };
    const Case cases[] = {
        {"short", "run.cvx"},
        {"243 bytes", std::string(239, 'a') + ".cvx"},
        {"244 bytes", std::string(240, 'b') + ".cvx"},
        {"255 bytes", std::string(251, 'c') + ".cvx"},
        {"255 bytes of two-byte characters", std::string(1, 'd') + [&] {
             std::string s;
             for (int i = 0; i < 125; ++i) s += accent;
             return s;
         }() + ".cvx"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_LE(c.name.size(), 255u);
        const fs::path target = dir.file(c.name);
        for (const char* text : {"first", "second"}) {
            Status st = write_file_atomic(target, std::string_view(text));
            ASSERT_TRUE(st.ok()) << st.error();
            EXPECT_EQ(text_of(target), text);
        }
        auto temp = create_save_temp(target, ".tmp-");
        ASSERT_TRUE(temp.ok()) << temp.error();
        ::close(temp->fd);
        EXPECT_LE(temp->temp.filename().string().size(), 255u);
        fs::remove(temp->temp);
    }
    std::size_t files = 0;
    for (const auto& e : fs::directory_iterator(dir.path())) files += e.is_regular_file();
    EXPECT_EQ(files, std::size(cases));
}

// The temporary of a killed save under a long name is found and removed by the next save of the
// same file, and that of another long name sharing its beginning is left alone.
TEST(AtomicSave, RemovesStaleTemporariesOfLongNames) {
    test::TempDir dir;
    const std::string common(240, 'r');
    const fs::path target = dir.file(common + "-one.cvx"), neighbour = dir.file(common + "-two.cvx");
    auto killed = [&](const fs::path& of) {
        auto temp = create_save_temp(of, ".tmp-");
        EXPECT_TRUE(temp.ok()) << temp.error();
        if (!temp.ok()) return fs::path{};
        ::close(temp->fd);
        fs::last_write_time(temp->temp, fs::file_time_type::clock::now() - std::chrono::minutes(11));
        return temp->temp;
    };
    const fs::path own = killed(target), other = killed(neighbour);
    ASSERT_TRUE(fs::exists(own));
    ASSERT_TRUE(fs::exists(other));
    ASSERT_TRUE(write_file_atomic(target, std::string_view("saved")).ok());
    EXPECT_FALSE(fs::exists(own));
    EXPECT_TRUE(fs::exists(other));
    EXPECT_EQ(text_of(target), "saved");
}

// A reader that takes whole lines only, as the text readers do: every byte is handed over once
// and in order whatever the piece size, a line longer than a piece grows the buffer, the last
// piece comes once and last.
TEST(PieceRead, WholeLinesAcrossPiecesOfAnySize) {
    test::TempDir dir;
    std::string text;
    for (int i = 0; i < 400; ++i) text += "line " + std::to_string(i) + std::string(static_cast<std::size_t>(i % 23), 'x') + "\n";
    text += std::string(5000, 'L') + "\n";  // longer than most pieces below
    text += "no newline at the end";
    const fs::path path = dir.write("lines.txt", text);
    for (std::size_t piece : {std::size_t{1}, std::size_t{7}, std::size_t{64}, std::size_t{4096}, std::size_t{1} << 20}) {
        SCOPED_TRACE(piece);
        std::string got;
        int lasts = 0;
        bool after_last = false;
        const FileRefusal r = read_regular_file_pieces(
            path, 1 << 20,
            [&](const FilePiece& p) -> std::optional<std::size_t> {
                after_last = after_last || lasts > 0;
                lasts += p.last;
                EXPECT_EQ(p.offset, got.size());
                EXPECT_EQ(p.file_size, text.size());
                const std::string_view s(reinterpret_cast<const char*>(p.bytes.data()), p.bytes.size());
                const std::size_t take = p.last ? s.size() : s.rfind('\n') + 1;  // npos + 1 is 0
                got.append(s.substr(0, take));
                return take;
            },
            piece);
        EXPECT_EQ(r, FileRefusal::None);
        EXPECT_EQ(lasts, 1);
        EXPECT_FALSE(after_last);
        EXPECT_EQ(got, text);
    }
}

// A file smaller than a piece (an empty one too) comes whole, once and last, from a buffer of its
// own size rather than of a whole piece.
TEST(PieceRead, SmallFilesComeWholeInOneLastPiece) {
    test::TempDir dir;
    for (const std::string& text : {std::string(), std::string("v 0 0 0\n"), std::string(4095, 'a')}) {
        SCOPED_TRACE(text.size());
        const fs::path path = dir.write("small.txt", text);
        int calls = 0;
        const FileRefusal r = read_regular_file_pieces(path, 1 << 20, [&](const FilePiece& p) -> std::optional<std::size_t> {
            ++calls;
            EXPECT_TRUE(p.last);
            EXPECT_EQ(p.offset, 0u);
            EXPECT_EQ(std::string_view(reinterpret_cast<const char*>(p.bytes.data()), p.bytes.size()), text);
            return p.bytes.size();
        });
        EXPECT_EQ(r, FileRefusal::None);
        EXPECT_EQ(calls, 1);
    }
}

// A taker that stops ends the read at once; what read_regular_file refuses is refused before a
// byte is read, so a FIFO never blocks.
TEST(PieceRead, StopsAndRefusals) {
    test::TempDir dir;
    const fs::path path = dir.write("data.bin", std::string(10000, 'a'));
    int calls = 0;
    auto once = [&](const FilePiece&) -> std::optional<std::size_t> {
        ++calls;
        return std::nullopt;
    };
    EXPECT_EQ(read_regular_file_pieces(path, 1 << 20, once, 100), FileRefusal::None);
    EXPECT_EQ(calls, 1);
    ASSERT_EQ(::mkfifo(dir.file("pipe").c_str(), 0600), 0);
    fs::create_directory(dir.file("folder"));
    const std::pair<fs::path, FileRefusal> cases[] = {
        {dir.file("pipe"), FileRefusal::NotRegular},
        {dir.file("folder"), FileRefusal::NotRegular},
        {"/dev/zero", FileRefusal::NotRegular},
        {dir.file("absent"), FileRefusal::Missing},
        {path, FileRefusal::TooLarge},
    };
    calls = 0;
    for (const auto& [p, refusal] : cases) EXPECT_EQ(read_regular_file_pieces(p, 9999, once), refusal) << p;
    EXPECT_EQ(calls, 0);
}


// The whole-file reads serve the profile's settings and the files the user picks: a FIFO nobody
// writes to, a device that never ends, a folder or a file over the size is refused at once with
// its reason, before a byte is read; a regular file within the size is read whole.
TEST(WholeRead, RefusesWhatIsNotARegularFileWithoutBlocking) {
    test::TempDir dir;
    ASSERT_EQ(::mkfifo(dir.file("pipe.json").c_str(), 0600), 0);
    fs::create_symlink("/dev/zero", dir.file("zero.json"));
    fs::create_directory(dir.file("folder.json"));
    const fs::path file = dir.write("ok.json", "{}\n");
    const fs::path big = dir.write("big.json", "{}");
    fs::resize_file(big, (1u << 20) + 1);  // sparse: its size counts, not its bytes
    struct Case {
        fs::path path;
        std::uint64_t max_bytes;
        std::string expected;  // the text, or the error
    };
    const Case cases[] = {
        {dir.file("pipe.json"), kAnyFileSize, "error: not a regular file"},
        {dir.file("zero.json"), kAnyFileSize, "error: not a regular file"},
        {"/dev/null", kAnyFileSize, "error: not a regular file"},
        {dir.file("folder.json"), kAnyFileSize, "error: Is a directory"},
        {dir.file("absent.json"), kAnyFileSize, "error: No such file or directory"},
        {big, 1u << 20, "error: over 1 MB"},
        {file, 3, "{}\n"},
        {file, kAnyFileSize, "{}\n"},
    };
    test::LangGuard en(Lang::En);
    auto outcome = [](const auto& r) {
        return r.ok() ? std::string(r->begin(), r->end()) : "error: " + r.error();
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.string());
        auto text = std::async(std::launch::async, [&] { return outcome(read_file_text(c.path, c.max_bytes)); });
        ASSERT_EQ(text.wait_for(std::chrono::seconds(20)), std::future_status::ready) << "the read blocked";
        EXPECT_EQ(text.get(), c.expected);
        EXPECT_EQ(outcome(read_file_bytes(c.path, c.max_bytes)), c.expected);
        EXPECT_EQ(outcome(read_file_buffer(c.path, c.max_bytes)), c.expected);
    }
    EXPECT_EQ(read_file_text(dir.file("pipe.json"), 9u << 20).error(), "not a regular file");
    test::LangGuard fr(Lang::Fr);
    EXPECT_EQ(read_file_text(file, std::uint64_t{5} << 20).value(), "{}\n");
    EXPECT_EQ(read_file_text(dir.file("pipe.json")).error(), "ce n'est pas un fichier ordinaire");
    EXPECT_EQ(read_file_text(big, 1u << 20).error(), "plus de 1 Mo");
}

// A large file is read in pieces side by side into a buffer that is not filled first: every byte
// lands where it belongs, and the size bound holds to the byte.
TEST(WholeRead, LargeFilesReadInPiecesByteForByte) {
    test::TempDir dir;
    std::string bytes((9u << 20) + 12345, '\0');
    std::uint32_t x = 12345;
    for (char& c : bytes) c = static_cast<char>((x = x * 1103515245u + 12345u) >> 24);
    const fs::path path = dir.write("large.bin", bytes);
    const fs::path empty = dir.write("empty.bin", "");
    auto buffer = read_file_buffer(path, bytes.size());
    ASSERT_TRUE(buffer.ok()) << buffer.error();
    EXPECT_TRUE(std::string(buffer->begin(), buffer->end()) == bytes);
    auto vec = read_file_bytes(path);
    ASSERT_TRUE(vec.ok());
    EXPECT_TRUE(std::string(vec->begin(), vec->end()) == bytes);
    test::LangGuard en(Lang::En);
    EXPECT_EQ(read_file_buffer(path, bytes.size() - 1).error(), "over 9 MB");
    ASSERT_TRUE(read_file_buffer(empty).ok());
    EXPECT_TRUE(read_file_buffer(empty)->empty());
}

}  // namespace
}  // namespace lum
