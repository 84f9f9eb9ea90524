// A start that dies on the profile layout costs that one start: the next one sets the layout
// aside and starts from the default. A start that died on something else keeps the layout and
// names the recording; one that is only slow (or a second instance) sets nothing aside.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include <fmt/format.h>

#include "app/app.h"
#include "base/files.h"
#include "model/cvx.h"
#include "persistence/settings_files.h"
#include "platform/gui_harness.h"
#include "support/gnss_net.h"
#include "support/temp_dir.h"

extern char** environ;

namespace lum {
namespace {

// The program's start in a process of its own (start-then-die): it applies the profile layout,
// prints "started", then aborts, at once or when its input closes ("--wait"); or aborts as it
// applies the recording's own extras ("--die-in-extras").
struct OtherStart {
    pid_t pid = -1;
    int input = -1;  // the write end of its standard input
    int status = 0;

    OtherStart(const std::filesystem::path& recording, const char* mode) {
        int in[2], out[2];
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        const std::string program = (test::binary_dir() / "tests" / "start-then-die").string();
        std::string path = recording.string(), option = mode ? mode : "";
        char* argv[] = {const_cast<char*>(program.c_str()), path.data(), mode ? option.data() : nullptr, nullptr};
        if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ) != 0) pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        ::close(out[1]);
        input = in[1];
        // Once it says so, it holds the layout applied.
        std::string said;
        char c = 0;
        while (pid > 0 && ::read(out[0], &c, 1) == 1 && c != '\n') said += c;
        ::close(out[0]);
        if (said != "started") end();
    }
    // Closes its input and waits for it to end.
    void end() {
        if (input >= 0) ::close(input);
        input = -1;
        if (pid > 0) ::waitpid(pid, &status, 0);
        pid = -1;
    }
    void kill() {
        if (pid > 0) ::kill(pid, SIGKILL);
        end();
    }
    ~OtherStart() { kill(); }
};

// A start of the program in this process, on the profile as it is.
struct Start {
    test::GuiHarness h;
    std::unique_ptr<AppState> app;
    test::GuiHarness::Body body;
    explicit Start(const std::filesystem::path& recording) : app(app_creator(recording)) {
        body = [this] { update_frame(*app); };
    }
};

std::vector<std::filesystem::path> notes_in(const std::filesystem::path& dir) {
    std::vector<std::filesystem::path> out;
    for (const auto& e : std::filesystem::directory_iterator(dir))
        if (e.path().filename().string().starts_with(".corvex_viewer_layout.json.start")) out.push_back(e.path());
    return out;
}

class DyingStart : public ::testing::Test {
protected:
    test::TempDir dir;
    test::EnvGuard profile{"USERPROFILE", dir.path().string()};
    std::filesystem::path recording;
    std::string layout_text;

    void SetUp() override {
        std::string csv = "time,rpm,speed\n";
        for (int i = 0; i < 50; ++i) csv += fmt::format("2024-05-01 00:00:{:02}.000,{},{}\n", i, 1000 + i, i);
        recording = dir.write("run.csv", csv);
        // The profile's layout: one window on rpm.
        LayoutConfig layout;
        TabConfig tab;
        tab.name = "Engine";
        WindowConfig w;
        w.title = "rpm";
        CurveConfig c;
        c.channel = "rpm";
        w.curves.push_back(c);
        tab.windows.push_back(w);
        layout.tabs.push_back(tab);
        ASSERT_TRUE(save_layout_file(layout, layout_path()).ok());
        Prefs prefs;
        prefs.lang = Lang::En;
        save_prefs(prefs);
        layout_text = read_file_text(layout_path()).value();
    }
};

TEST_F(DyingStart, TheStartAfterOneThatDiedSetsTheLayoutAsideAndTheOneAfterIsNormal) {
    {
        OtherStart died(recording, nullptr);
        died.end();
        ASSERT_TRUE(WIFSIGNALED(died.status) && WTERMSIG(died.status) == SIGABRT) << died.status;
    }
    ASSERT_EQ(notes_in(dir.path()).size(), 1u) << "the dead start's note";
    EXPECT_EQ(read_file_text(layout_path()).value(), layout_text) << "dying changed nothing on disk";

    {
        Start t(recording);
        ASSERT_TRUE(t.app->dataset);
        EXPECT_EQ(t.app->status_message.value_or(""),
                  "Layout not applied (the previous start stopped while applying it): kept as "
                  ".corvex_viewer_layout.json.bak. Default layout.");
        EXPECT_EQ(read_file_text(layout_backup_path(layout_path(), 0)).value(), layout_text);
        EXPECT_TRUE(t.app->windows.empty()) << "the default layout";
        ASSERT_EQ(t.app->panels.size(), 1u);
        EXPECT_EQ(t.app->panels[0].name, "Panel 1");
        // The frames the loop draws at start, then those the program asks for with no input.
        t.h.frames(3, t.body);
        for (int i = 0; i < 20 && t.h.repaint_delay() == 0.0; ++i) t.h.frame(t.body);
        EXPECT_TRUE(t.h.has_text_containing("Layout not applied (the previous start"));
        EXPECT_TRUE(notes_in(dir.path()).empty()) << "cleared once the frames were drawn";
        // The default layout is the profile's now, as after an unreadable one.
        EXPECT_TRUE(std::filesystem::exists(layout_path()));
    }
    Start next(recording);
    EXPECT_FALSE(next.app->status_message) << *next.app->status_message;
    EXPECT_FALSE(std::filesystem::exists(layout_backup_path(layout_path(), 1)));
}

TEST_F(DyingStart, AStartStillUnderWaySetsNothingAsideUntilItsProcessIsGone) {
    OtherStart slow(recording, "--wait");
    ASSERT_GT(slow.pid, 0);
    {
        Start second(recording);
        EXPECT_FALSE(second.app->status_message) << *second.app->status_message;
        ASSERT_EQ(second.app->windows.size(), 1u) << "the profile layout applied";
        EXPECT_EQ(second.app->panels[0].name, "Engine");
    }
    EXPECT_EQ(read_file_text(layout_path()).value(), layout_text);
    slow.kill();  // killed while it still had not drawn a frame
    Start after(recording);
    EXPECT_TRUE(after.app->status_message.value_or("").starts_with("Layout not applied (the previous start"));
    EXPECT_TRUE(after.app->windows.empty());
}

// A start that dies after the layout was applied, on what the recording's own file brings (a cvx
// file's aliases and laps), leaves the layout byte for byte: the next start applies it and names
// the file.
TEST_F(DyingStart, AStartThatDiedOnTheRecordingsExtrasKeepsTheLayoutAndNamesTheFile) {
    Dataset ds;
    ds.time = {0.0, 1.0, 2.0};
    for (const char* name : {"rpm", "speed"}) {
        Channel c;
        c.name = name;
        c.values = {1.0, 2.0, 3.0};
        ds.channels.push_back(c);
    }
    const std::filesystem::path cvx = dir.file("run 12.cvx");
    ASSERT_TRUE(write_cvx(cvx, ds, LapConfig{}, {{"gps_speed", {{"speed", 1.0, 0.0}}}}).ok());
    {
        OtherStart died(cvx, "--die-in-extras");
        died.end();
        ASSERT_TRUE(WIFSIGNALED(died.status) && WTERMSIG(died.status) == SIGABRT) << died.status;
    }
    ASSERT_EQ(notes_in(dir.path()).size(), 1u) << "the dead start's note";

    Start next(recording);
    EXPECT_EQ(next.app->status_message.value_or(""), "The previous start stopped while opening run 12.cvx: layout kept.");
    EXPECT_EQ(read_file_text(layout_path()).value(), layout_text) << "the layout, byte for byte";
    EXPECT_FALSE(std::filesystem::exists(layout_backup_path(layout_path(), 0)));
    ASSERT_EQ(next.app->windows.size(), 1u) << "the profile layout applied";
    EXPECT_EQ(next.app->panels[0].name, "Engine");

    // In French, from a death while reading the recording.
    Prefs prefs;
    prefs.lang = Lang::Fr;
    save_prefs(prefs);
    {
        OtherStart died(dir.file("missing.csv"), nullptr);
        died.end();
    }
    Start french(recording);
    EXPECT_EQ(french.app->status_message.value_or(""),
              "Le démarrage précédent s'est arrêté en ouvrant missing.csv : disposition gardée.");
    EXPECT_EQ(french.app->panels[0].name, "Engine");
}

}  // namespace
}  // namespace lum
