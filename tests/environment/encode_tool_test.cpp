// lumorant-encode, run as outside checks run it.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "base/files.h"
#include "support/synthetic_video.h"
#include "support/temp_dir.h"

// These tests run the encoder binary as a separate process and judge it by its exit code, the JSON
// line on its standard output and the files it leaves in a temporary directory. Two of them go
// through a shell with run_tool, which folds the exit code into the captured text. The kill test
// spawns the binary directly, so that the pid it signals is the encoder's own and the test holds
// the writing end of its input. Each test is skipped when the binary is not built.
extern char** environ;

namespace lum {
namespace {

using test::run_capture;
using test::shell_quote;

const std::filesystem::path kTool = test::binary_dir() / "lumorant-encode";

// Frames are joined with no header or separator, so the byte count alone tells a reader how many
// there are.
std::vector<std::uint8_t> raw_frames(std::uint64_t w, std::uint64_t h, int n) {
    std::vector<std::uint8_t> out;
    for (int k = 0; k < n; ++k) {
        VideoFrame f = test::synthetic_frame(w, h, k);
        out.insert(out.end(), f.rgb.begin(), f.rgb.end());
    }
    return out;
}

struct ToolRun {
    // Stays -1 when the command could not be captured, which matches no expected code.
    int exit_code = -1;
    std::string out;
};

ToolRun run_tool(const std::string& args) {
    ToolRun r;
    // The arguments go in unquoted so that a case can carry its own "<" redirection; paths must
    // therefore be quoted by the caller. The echo reports the tool's status on the same stream as
    // its output.
    const std::string cmd = shell_quote(kTool) + " " + args + " 2>/dev/null; echo \"rc=$?\"";
    auto text = run_capture(cmd);
    if (!text) return r;
    // Searching from the end finds the echoed status even if the tool itself printed "rc=".
    const auto at = text->rfind("rc=");
    r.exit_code = std::stoi(text->substr(at + 3));
    r.out = text->substr(0, at);
    return r;
}

TEST(EncodeTool, PrintsTheFrameCountOrTheError) {
    if (!std::filesystem::exists(kTool)) GTEST_SKIP() << "lumorant-encode is not built";
    test::TempDir dir;
    const auto raw = dir.write("in.rgb", raw_frames(64, 48, 10));
    const auto out = dir.file("out.mp4");
    struct Case {
        std::string args;
        int exit_code;
        std::string printed;
    };
    // At 3 bytes a pixel the input holds 10 × 64 × 48 × 3 = 92160 bytes; read as 16 × 30 frames of
    // 1440 bytes, that is exactly 64 frames.
    const Case cases[] = {
        {shell_quote(raw) + " 64 48 " + shell_quote(out), 0, "{\"frames\":10}\n"},
        {"- 64 48 " + shell_quote(out) + " < " + shell_quote(raw), 0, "{\"frames\":10}\n"},
        // Frames of 16 × 30 read from the same bytes: well formed, encoded too.
        {shell_quote(raw) + " 16 30 " + shell_quote(out), 0, "{\"frames\":64}\n"},
        {"- 64 48 " + shell_quote(dir.file("none.mp4")) + " < /dev/null", 1, "{\"error\":\"No frame recorded.\"}\n"},
        {"- 64 48 " + shell_quote(dir.file("none.mp4")) + " --lang fr < /dev/null", 1,
         "{\"error\":\"Aucune frame enregistrée.\"}\n"},
        // The encoder halves both sides for colour: odd ones are refused before any frame is read.
        {shell_quote(raw) + " 15 48 " + shell_quote(dir.file("none.mp4")), 1,
         "{\"error\":\"Width and height must be even (15 × 48).\"}\n"},
        {shell_quote(raw) + " 64 47 " + shell_quote(dir.file("none.mp4")) + " --lang fr", 1,
         "{\"error\":\"Largeur et hauteur doivent être paires (64 × 47).\"}\n"},
        {shell_quote(raw) + " 0 48 " + shell_quote(dir.file("none.mp4")), 1, "{\"error\":\"Invalid width or height.\"}\n"},
        {shell_quote(raw) + " 99999999 99999999 " + shell_quote(dir.file("none.mp4")), 1,
         "{\"error\":\"Invalid width or height.\"}\n"},
        {shell_quote(dir.file("missing.rgb")) + " 64 48 " + shell_quote(dir.file("none.mp4")), 1,
         "{\"error\":\"Reading " + dir.file("missing.rgb").string() + ": No such file or directory\"}\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        ToolRun r = run_tool(c.args);
        EXPECT_EQ(r.exit_code, c.exit_code);
        EXPECT_EQ(r.out, c.printed);
    }
    // Every failing case names this same path, so one check after the loop covers them all.
    EXPECT_FALSE(std::filesystem::exists(dir.file("none.mp4")));
}

// An error reported by the tool never costs the file already at the output path, and the next
// run clears what a killed run left behind.
TEST(EncodeTool, AReportedErrorKeepsTheOldFile) {
    if (!std::filesystem::exists(kTool)) GTEST_SKIP() << "lumorant-encode is not built";
    test::TempDir dir;
    const auto out = dir.write("out.mp4", "the old video");
    auto frames = raw_frames(64, 48, 3);
    frames.resize(frames.size() + 100);  // the input ends inside a fourth frame
    const auto raw = dir.write("in.rgb", frames);
    const auto leftover = dir.write(".out.mp4.part-Kill3d", "killed");
    std::filesystem::last_write_time(leftover, std::filesystem::file_time_type::clock::now() - std::chrono::minutes(20));
    ToolRun r = run_tool(shell_quote(raw) + " 64 48 " + shell_quote(out));
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "{\"error\":\"The input ends inside a frame (100 bytes left over).\"}\n");
    auto kept = read_file_text(out);
    ASSERT_TRUE(kept.ok());
    EXPECT_EQ(*kept, "the old video");
    std::size_t entries = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
        ++entries;
        EXPECT_EQ(e.path().filename().string().rfind(".out.mp4.part-", 0), std::string::npos) << e.path();
    }
    // Only in.rgb and out.mp4 remain: the planted leftover and any temporary file of this run must
    // both be gone.
    EXPECT_EQ(entries, 2u);
}

TEST(EncodeTool, AKilledEncoderLeavesNothingAtTheOutputPath) {
    if (!std::filesystem::exists(kTool)) GTEST_SKIP() << "lumorant-encode is not built";
    // With the signal ignored, writing to a dead encoder returns -1 and the assertion on the byte
    // count reports it.
    std::signal(SIGPIPE, SIG_IGN);  // a tool that died early must fail the test, not end it
    test::TempDir dir;
    const auto out = dir.file("out.mp4");
    int pipe_fds[2];
    ASSERT_EQ(::pipe(pipe_fds), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[0], 0);
    // A child that kept its copy of the writing end could never see its input end.
    posix_spawn_file_actions_addclose(&actions, pipe_fds[1]);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    const std::string tool = kTool.string(), out_s = out.string();
    // The pointers borrow from tool and out_s, which must outlive the spawn call; the null ends
    // the list.
    std::vector<char*> argv = {const_cast<char*>(tool.c_str()), const_cast<char*>("-"), const_cast<char*>("64"),
                               const_cast<char*>("48"), const_cast<char*>(out_s.c_str()), nullptr};
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, tool.c_str(), &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe_fds[0]);

    // Feed frames until the encoder has its temporary file, then kill it midway.
    const std::vector<std::uint8_t> frames = raw_frames(64, 48, 30);
    bool started = false;
    // Each round writes 276480 bytes, and the blocking write returns once the encoder has taken
    // all but what the pipe holds.
    for (int round = 0; round < 200 && !started; ++round) {
        const ssize_t n = ::write(pipe_fds[1], frames.data(), frames.size());
        ASSERT_EQ(n, static_cast<ssize_t>(frames.size()));
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        for (const auto& e : std::filesystem::directory_iterator(dir.path()))
            if (e.path().filename().string().rfind(".out.mp4.part-", 0) == 0) started = true;
    }
    // Without a temporary file seen first, a missing output would prove nothing.
    ASSERT_TRUE(started);
    ASSERT_EQ(::kill(pid, SIGKILL), 0);
    int status = 0;
    // Waiting before the pipe is closed means the encoder never meets a normal end of input, and
    // that it is gone when the output path is checked.
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ::close(pipe_fds[1]);
    EXPECT_TRUE(WIFSIGNALED(status));
    EXPECT_FALSE(std::filesystem::exists(out));
}

}  // namespace
}  // namespace lum
