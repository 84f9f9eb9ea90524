// The start note: a note counts as left by a dead start only once its process is gone.
#include "persistence/start_note.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace lum {
namespace {

std::vector<std::string> names_in(const std::filesystem::path& dir) {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(dir)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

// Another process that takes a note beside `layout`, records `phase` in it, and keeps it until it
// is killed.
struct NoteHolder {
    pid_t pid = -1;
    explicit NoteHolder(const std::filesystem::path& layout, StartPhase phase = StartPhase::Layout,
                        const std::string& file = "/logs/run 7.cvx") {
        int ready[2];
        if (::pipe(ready) != 0) return;
        pid = ::fork();
        if (pid == 0) {
            ::close(ready[0]);
            StartNote note = StartNote::take(layout, StartPhase::Reading, "/logs/a much longer name than the next.csv");
            note.record(phase, file);
            const char said = note.held() ? 'y' : 'n';
            if (::write(ready[1], &said, 1) != 1) ::_exit(2);
            for (;;) ::pause();
        }
        ::close(ready[1]);
        char said = 0;
        if (::read(ready[0], &said, 1) != 1 || said != 'y') pid = -1;
        ::close(ready[0]);
    }
    void kill() {
        if (pid <= 0) return;
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        pid = -1;
    }
    ~NoteHolder() { kill(); }
};

TEST(StartNote, OnlyTheNoteOfAProcessThatIsGoneIsTakenForDead) {
    test::TempDir dir;
    const std::filesystem::path layout = dir.write("layout.json", "{}");
    StartNote own = StartNote::take(layout, StartPhase::Reading, "run.csv");
    ASSERT_TRUE(own.held());
    EXPECT_TRUE(std::filesystem::exists(own.path()));
    EXPECT_TRUE(own.path().filename().string().starts_with("layout.json.start-")) << own.path();

    NoteHolder other(layout);
    ASSERT_GT(other.pid, 0);
    const std::vector<std::string> both = names_in(dir.path());
    ASSERT_EQ(both.size(), 3u);
    // A live start, slow or a second instance, and this process's own note are left alone.
    EXPECT_FALSE(take_dead_start_notes(layout));
    EXPECT_EQ(names_in(dir.path()), both);

    other.kill();  // as an abort, a crash or the memory killer would
    const std::optional<DeadStart> dead = take_dead_start_notes(layout);
    ASSERT_TRUE(dead.has_value());
    EXPECT_EQ(dead->phase, StartPhase::Layout);
    EXPECT_EQ(dead->file, "/logs/run 7.cvx");
    EXPECT_FALSE(take_dead_start_notes(layout)) << "a dead note counts once";
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"layout.json", own.path().filename().string()}));

    const std::filesystem::path was = own.path();
    own.clear();
    EXPECT_FALSE(own.held());
    EXPECT_FALSE(std::filesystem::exists(was));
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"layout.json"});
}

TEST(StartNote, LeftoversAndOtherFilesBesideTheLayout) {
    test::TempDir dir;
    const std::filesystem::path layout = dir.write("layout.json", "{}");
    // A note that never held a lock (its start ended while placing it) goes, unnoticed; the notes
    // of another layout file and the layout's other companions stay.
    dir.write("layout.json.start~a1b2c3", "");
    dir.write("other.json.start-12-abcdef", "12\n");
    dir.write("layout.json.bak", "{");
    EXPECT_FALSE(take_dead_start_notes(layout));
    EXPECT_EQ(names_in(dir.path()),
              (std::vector<std::string>{"layout.json", "layout.json.bak", "other.json.start-12-abcdef"}));

    // A note dropped with its holder goes; a moved one keeps its file.
    {
        StartNote a = StartNote::take(layout, StartPhase::Layout, "");
        StartNote b = std::move(a);
        EXPECT_FALSE(a.held());
        ASSERT_TRUE(b.held());
        EXPECT_TRUE(std::filesystem::exists(b.path()));
    }
    EXPECT_EQ(names_in(dir.path()).size(), 3u);

    // No note where none can be written: the start goes on without one.
    const StartNote none = StartNote::take(dir.path() / "missing" / "layout.json", StartPhase::Reading, "");
    EXPECT_FALSE(none.held());
    EXPECT_FALSE(take_dead_start_notes(dir.path() / "missing" / "layout.json"));
}

// A dead note tells the phase it last recorded and the recording; of several, one that died on the
// layout is told first. A note that says no phase counts as one that died on the layout.
TEST(StartNote, ADeadNoteTellsWhereItsStartStopped) {
    test::TempDir dir;
    const std::filesystem::path layout = dir.write("layout.json", "{}");
    for (StartPhase phase : {StartPhase::Reading, StartPhase::Layout, StartPhase::Extras, StartPhase::FirstFrames}) {
        SCOPED_TRACE(int(phase));
        NoteHolder died(layout, phase, "/data/run\n2.cvx");
        died.kill();
        const std::optional<DeadStart> dead = take_dead_start_notes(layout);
        ASSERT_TRUE(dead.has_value());
        EXPECT_EQ(dead->phase, phase);
        EXPECT_EQ(dead->file, "/data/run\n2.cvx");
    }
    {
        NoteHolder reading(layout, StartPhase::Reading, "a.csv");
        NoteHolder frames(layout, StartPhase::FirstFrames, "b.csv");
        NoteHolder extras(layout, StartPhase::Extras, "c.cvx");
        reading.kill();
        frames.kill();
        extras.kill();
    }
    const std::optional<DeadStart> blamed = take_dead_start_notes(layout);
    ASSERT_TRUE(blamed.has_value());
    EXPECT_EQ(blamed->phase, StartPhase::FirstFrames);
    EXPECT_EQ(blamed->file, "b.csv");
    EXPECT_FALSE(take_dead_start_notes(layout));

    dir.write("layout.json.start-12-abcdef", "12\n");  // an older program's note
    const std::optional<DeadStart> old = take_dead_start_notes(layout);
    ASSERT_TRUE(old.has_value());
    EXPECT_EQ(old->phase, StartPhase::Layout);
}

}  // namespace
}  // namespace lum
